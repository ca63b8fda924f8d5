/* A small application built on libvarnel: it declares its options, reads
 * its configuration (with the files of conf.d/ included) and prints what it
 * received.  Usage: varnel-example [FILE] (default: app.conf). */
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

static const char *on_listen(varnel_command *command, void *user_context)
{
    struct settings *settings = user_context;
    if (command->data.number <= 0 || command->data.number > 65535)
        return "Listen wants a port number between 1 and 65535";
    settings->port = command->data.number;
    printf("listen on port %ld\n", settings->port);
    return NULL;
}

static const char *on_text(varnel_command *command, void *user_context)
{
    (void)user_context;
    printf("%s: \"%s\"\n", command->name, command->data.text);
    return NULL;
}

static const char *on_debug(varnel_command *command, void *user_context)
{
    struct settings *settings = user_context;
    settings->debug = (int)command->data.number;
    printf("debug %s\n", settings->debug ? "on" : "off");
    return NULL;
}

static const char *on_ratio(varnel_command *command, void *user_context)
{
    struct settings *settings = user_context;
    settings->ratio = command->data.real;
    printf("ratio %g\n", settings->ratio);
    return NULL;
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

static const varnel_option options[] = {
    {"Listen", VARNEL_TYPE_LONG, on_listen, NULL, 0},
    {"Name", VARNEL_TYPE_STRING, on_text, NULL, 0},
    {"DataDir", VARNEL_TYPE_STRING, on_text, NULL, 0},
    {"Banner", VARNEL_TYPE_STRING, on_text, NULL, 0},
    {"LogFile", VARNEL_TYPE_STRING, on_text, NULL, 0},
    {"Debug", VARNEL_TYPE_TOGGLE, on_debug, NULL, 0},
    {"Ratio", VARNEL_TYPE_DOUBLE, on_ratio, NULL, 0},
    {"Plugin", VARNEL_TYPE_LIST, on_plugin, NULL, 0},
    VARNEL_LAST_OPTION,
};

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "app.conf";
    struct settings settings = {0, 0, 0.0, 0};
    varnel_parser *parser = varnel_create(path, options, &settings, VARNEL_IGNORE_CASE);
    if (!parser)
        return EXIT_FAILURE;
    varnel_command_loop(parser);
    varnel_cleanup(parser);
    printf("done: port %ld, debug %d, %d plugins\n", settings.port, settings.debug,
           settings.plugins);
    return EXIT_SUCCESS;
}
