/* Reads the configuration file named by its argument through the installed
 * C header, built with the flags pkg-config gives, and prints what it
 * received. */
#include <varnel.h>

#include <stdio.h>
#include <string.h>

struct seen {
    long port;
    char name[64];
};

static const char *on_port(varnel_command *command, void *user_context)
{
    ((struct seen *)user_context)->port = command->data.number;
    return NULL;
}

static const char *on_name(varnel_command *command, void *user_context)
{
    struct seen *seen = user_context;
    snprintf(seen->name, sizeof seen->name, "%s", command->data.text);
    return NULL;
}

int main(int argc, char **argv)
{
    static const varnel_option options[] = {
        {"Port", VARNEL_TYPE_LONG, on_port, NULL, 0},
        {"Name", VARNEL_TYPE_STRING, on_name, NULL, 0},
        VARNEL_LAST_OPTION,
    };
    struct seen seen = {0, ""};
    varnel_parser *parser;
    int ended;

    if (argc != 2)
        return 2;
    parser = varnel_create(argv[1], options, &seen, 0);
    if (!parser)
        return 1;
    ended = varnel_command_loop(parser);
    varnel_cleanup(parser);
    if (ended != 1)
        return 1;
    printf("varnel %d.%d.%d: port %ld, name %s\n", VARNEL_VERSION_MAJOR, VARNEL_VERSION_MINOR,
           VARNEL_VERSION_PATCH, seen.port, seen.name);
    return 0;
}
