/* Reads the configuration file named by its argument through the installed
 * C header and prints what it received.  Built with a C compiler alone,
 * through find_package, through pkg-config and by naming the library file. */
#include <varnel.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    long port = 0;
    char *name = NULL;
    /* Operations of version VARNEL_1.1 (varnel_store_long) and VARNEL_1.2
     * (varnel_store_string, varnel_require_options): handlers and checks of
     * the library's. */
    varnel_long_binding port_binding = {&port, 1, 65535};
    varnel_string_binding name_binding = {&name};
    const varnel_option options[] = {
        {"Port", VARNEL_TYPE_LIST, varnel_store_long, &port_binding, 0},
        {"Name", VARNEL_TYPE_STRING, varnel_store_string, &name_binding, 0},
        VARNEL_LAST_OPTION,
    };
    static const char *const required[] = {"Port", "Name", NULL};
    varnel_parser *parser;
    int ended;
    unsigned long problems;

    if (argc != 2)
        return 2;
    parser = varnel_create(argv[1], options, NULL, 0);
    if (!parser)
        return 1;
    ended = varnel_command_loop(parser);
    varnel_require_options(parser, required);
    problems = varnel_diagnostic_count(parser, VARNEL_SEV_INFO);
    varnel_cleanup(parser);
    if (ended != 1 || problems != 0) {
        free(name);
        return 1;
    }
    printf("varnel %d.%d.%d: port %ld, name %s\n", VARNEL_VERSION_MAJOR, VARNEL_VERSION_MINOR,
           VARNEL_VERSION_PATCH, port, name);
    free(name);
    return 0;
}
