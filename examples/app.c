/* A small application built on libvarnel: it declares its options, reads
 * its configuration (with the files of conf.d/ included) and prints what it
 * received.  Three options are bound straight to a field, with their
 * bounds, and read whole (8080abc is refused, not read as 8080); lines the
 * library would read otherwise than they look are refused too
 * (VARNEL_STRICT), and any diagnostic refuses the configuration (exit
 * status 1).
 * Usage: varnel-example [FILE] (default: app.conf). */
#include <varnel.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct settings {
    long port;
    int debug;
    double ratio;
    int plugins;
};

/* data.text is NULL when the line has no argument: the library has
 * reported that already. */
static const char *on_text(varnel_command *command, void *user_context)
{
    const char *message = varnel_expect_args(command, 1, 1);
    (void)user_context;
    if (!command->data.text)
        return NULL;
    if (!message)
        printf("%s: \"%s\"\n", command->name, command->data.text);
    return message;
}

static const char *on_plugin(varnel_command *command, void *user_context)
{
    struct settings *settings = user_context;
    int i;
    settings->plugins++;
    printf("plugin (from %s:%ld):", command->parser->file_name, command->parser->line_number);
    for (i = 0; i < command->arg_count; i++)
        printf(" [%s]", command->data.args[i]);
    printf("\n");
    return NULL;
}

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "app.conf";
    struct settings settings = {0, 0, 0.0, 0};
    varnel_long_binding port = {&settings.port, 1, 65535};
    varnel_bool_binding debug = {&settings.debug};
    varnel_double_binding ratio = {&settings.ratio, 0.0, 1.0};
    const varnel_option options[] = {
        {"Listen", VARNEL_TYPE_LIST, varnel_store_long, &port, 0},
        {"Name", VARNEL_TYPE_STRING, on_text, NULL, 0},
        {"DataDir", VARNEL_TYPE_STRING, on_text, NULL, 0},
        {"Banner", VARNEL_TYPE_STRING, on_text, NULL, 0},
        {"LogFile", VARNEL_TYPE_STRING, on_text, NULL, 0},
        {"Debug", VARNEL_TYPE_LIST, varnel_store_bool, &debug, 0},
        {"Ratio", VARNEL_TYPE_LIST, varnel_store_double, &ratio, 0},
        {"Plugin", VARNEL_TYPE_LIST, on_plugin, NULL, 0},
        VARNEL_LAST_OPTION,
    };
    unsigned long problems;
    varnel_parser *parser =
        varnel_create(path, options, &settings,
                      VARNEL_IGNORE_CASE | VARNEL_SUGGEST_OPTIONS | VARNEL_ALL_ARGUMENTS |
                          VARNEL_STRICT);
    if (!parser)
        return EXIT_FAILURE;
    varnel_command_loop(parser);
    /* Up to VARNEL_SEV_INFO: an unknown option is severity 6, which a count
     * up to VARNEL_SEV_WARNING would let through. */
    problems = varnel_diagnostic_count(parser, VARNEL_SEV_INFO);
    varnel_cleanup(parser);
    /* A refused configuration is not used, not even to print it. */
    if (problems > 0) {
        fprintf(stderr, "%s: %lu problems\n", path, problems);
        return EXIT_FAILURE;
    }
    printf("listen on port %ld, debug %s, ratio %g\n", settings.port,
           settings.debug ? "on" : "off", settings.ratio);
    printf("done: port %ld, debug %d, %d plugins\n", settings.port, settings.debug,
           settings.plugins);
    return EXIT_SUCCESS;
}
