/* A program that defines get_path (OWN_GET_PATH) or get_cwd (OWN_GET_CWD)
 * for itself, as a program may: those two names carry no prefix.  It must
 * link, statically too, and both functions must work: its own, and the
 * library's other one and include path, which never call the program's.
 * Run in the directory holding own_path/; exits 0 when all is well. */
#define _POSIX_C_SOURCE 200809L
#include <varnel.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char own_text[] = "the program's own";

#if defined(OWN_GET_PATH)
char *get_path(const char *path)
{
    (void)path;
    return strdup(own_text);
}
#elif defined(OWN_GET_CWD)
char *get_cwd(void)
{
    return strdup(own_text);
}
#else
#error "define OWN_GET_PATH or OWN_GET_CWD"
#endif

static const char *on_value(varnel_command *command, void *user_context)
{
    *(long *)user_context = command->data.number;
    return NULL;
}

static int expect_text(const char *what, char *got, const char *expected)
{
    int same = got && strcmp(got, expected) == 0;
    if (!same)
        fprintf(stderr, "%s: got '%s', expected '%s'\n", what, got ? got : "(null)", expected);
    free(got);
    return same;
}

int main(void)
{
    static const varnel_option options[] = {
        {"Value", VARNEL_TYPE_LONG, on_value, NULL, 0},
        VARNEL_LAST_OPTION,
    };
    char cwd[VARNEL_PATH_SIZE];
    char include_path[2 * VARNEL_PATH_SIZE];
    long value = 0;
    int ok = 1;
    varnel_parser *parser;

    if (!getcwd(cwd, sizeof cwd))
        return 1;
    unsetenv("VN_INCLUDEPATH");
#if defined(OWN_GET_PATH)
    ok &= expect_text("own get_path", get_path("a/b/c"), own_text);
    ok &= expect_text("library's get_cwd", get_cwd(), cwd);
#else
    ok &= expect_text("own get_cwd", get_cwd(), own_text);
    ok &= expect_text("library's get_path", get_path("a/b/c"), "a/b");
#endif

    /* The include path of a relative path with a directory part is made of
     * both pieces; the Include line resolves against it. */
    parser = varnel_create("own_path/main.conf", options, &value, 0);
    if (!parser)
        return 1;
    snprintf(include_path, sizeof include_path, "%s/own_path", cwd);
    ok &= expect_text("include path", strdup(parser->include_path), include_path);
    ok &= varnel_command_loop(parser) == 1;
    varnel_cleanup(parser);
    if (value != 42) {
        fprintf(stderr, "Value from the included file: got %ld, expected 42\n", value);
        ok = 0;
    }
    return ok ? 0 : 1;
}
