/* Reads the configuration file named by its argument through the installed
 * C header and prints what it received.  Built with a C compiler alone,
 * through find_package, through pkg-config and by naming the library file. */
#include <varnel.h>

#include <stdio.h>
#include <string.h>

struct seen {
    long port;
    char name[64];
};

static const char *on_name(varnel_command *command, void *user_context)
{
    struct seen *seen = user_context;
    snprintf(seen->name, sizeof seen->name, "%s", command->data.text);
    return NULL;
}

int main(int argc, char **argv)
{
    struct seen seen = {0, ""};
    /* An operation of version VARNEL_1.1: a handler of the library's. */
    varnel_long_binding port = {&seen.port, 1, 65535};
    const varnel_option options[] = {
        {"Port", VARNEL_TYPE_LIST, varnel_store_long, &port, 0},
        {"Name", VARNEL_TYPE_STRING, on_name, NULL, 0},
        VARNEL_LAST_OPTION,
    };
    varnel_parser *parser;
    int ended;
    unsigned long problems;

    if (argc != 2)
        return 2;
    parser = varnel_create(argv[1], options, &seen, 0);
    if (!parser)
        return 1;
    ended = varnel_command_loop(parser);
    problems = varnel_diagnostic_count(parser, VARNEL_SEV_INFO);
    varnel_cleanup(parser);
    if (ended != 1 || problems != 0)
        return 1;
    printf("varnel %d.%d.%d: port %ld, name %s\n", VARNEL_VERSION_MAJOR, VARNEL_VERSION_MINOR,
           VARNEL_VERSION_PATCH, seen.port, seen.name);
    return 0;
}
