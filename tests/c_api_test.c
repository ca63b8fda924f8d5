/* The public header used from plain C99: a table, handlers, an error handler
 * and a whole parse.  Exits 0 when everything arrived as expected. */
#include <varnel.h>

#include <stdio.h>
#include <string.h>

/* The handlers and the error hook all write into one struct seen on main's stack, which main
   checks once the parser is cleaned up. The handlers receive it as user_context, the hook reads it
   from the parser. The input file must therefore set the port to 8080 and the name to "hello
   world", and cause exactly one diagnostic, for an unknown option. */
struct seen {
    long port;
    char name[64];
    int diagnostics;
    unsigned long last_code;
};

static const char *on_port(varnel_command *command, void *user_context)
{
    struct seen *seen = user_context;
    seen->port = command->data.number;
    return NULL;
}

static const char *on_name(varnel_command *command, void *user_context)
{
    struct seen *seen = user_context;
    /* The bound cuts a longer text to 63 characters and a terminator. */
    snprintf(seen->name, sizeof seen->name, "%s", command->data.text);
    return NULL;
}

static int on_error(varnel_parser *parser, int severity, unsigned long code, const char *message)
{
    struct seen *seen = parser->user_context;
    (void)severity;
    (void)message;
    seen->diagnostics++;
    seen->last_code = code;
    return 0;
}

int main(int argc, char **argv)
{
    static const varnel_option options[] = {
        {"Port", VARNEL_TYPE_LONG, on_port, NULL, 0},
        {"Name", VARNEL_TYPE_STRING, on_name, NULL, 0},
        VARNEL_LAST_OPTION,
    };
    char buffer[VARNEL_LINE_SIZE];
    struct seen seen = {0, "", 0, 0};
    varnel_parser *parser;
    int ended;

    if (argc != 2)
        return 2;
    parser = varnel_create(argv[1], options, &seen, VARNEL_IGNORE_CASE);
    if (!parser)
        return 1;
    /* Set before the loop, so that diagnostics raised while parsing reach on_error. */
    varnel_callback(parser, VARNEL_HOOK_ERRORS, (varnel_hook)on_error);
    ended = varnel_command_loop(parser);
    /* After the loop has consumed the input, one more read must still report the end with 1. */
    if (varnel_get_next_line(buffer, sizeof buffer, parser) != 1)
        ended = 0;
    varnel_cleanup(parser);

    if (ended != 1 || seen.port != 8080 || strcmp(seen.name, "hello world") != 0 ||
        seen.diagnostics != 1 || seen.last_code != VARNEL_E_UNKNOWN_OPTION) {
        fprintf(stderr, "c api: unexpected result (port %ld, name '%s', %d diagnostics)\n",
                seen.port, seen.name, seen.diagnostics);
        return 1;
    }
    puts("c api: ok");
    return 0;
}
