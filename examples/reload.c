/* A daemon's configuration, read on start and again on every SIGHUP.  Each
 * reading goes into a fresh record, through a table of the library's
 * ready-made handlers bound to that record's fields: built-in defaults
 * first, then the file, then the overrides of the command line.  The fresh
 * record replaces the one in force only when nothing was reported (an
 * unknown option included) and the required options are set; otherwise the
 * one in force stays exactly as it was, and the reports say why.  After
 * every reading the configuration in force is printed as lines that read
 * back as it is.  SIGTERM or SIGINT ends the program.
 * Usage: varnel-example-reload [-o 'OPTION VALUE']... FILE */
#define _POSIX_C_SOURCE 200809L /* sigaction */
#include <varnel.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *const log_levels[] = {"error", "warning", "info", "debug", NULL};

/* Lines that come before the file: what it need not say. */
static const char defaults[] = "Timeout 30s\n"
                               "LogLevel info\n";

static const char *const required[] = {"Listen", "ServerName", NULL};

struct config {
    long listen;                /* Listen PORT */
    char *server_name;          /* ServerName NAME, or a here-document */
    char **allowed_hosts;       /* AllowHost HOST..., on any number of lines */
    size_t allowed_host_count;
    unsigned long long timeout; /* Timeout DURATION, in milliseconds */
    int log_level;              /* LogLevel: an index into log_levels */
};

/* What the command line gave: the file, and the words before it, each -o
 * and its text (one or more lines of configuration). */
struct arguments {
    const char *path;
    char *const *words;
    int word_count;
};

static volatile sig_atomic_t reload_asked;
static volatile sig_atomic_t end_asked;

static void on_signal(int number)
{
    if (number == SIGHUP)
        reload_asked = 1;
    else
        end_asked = 1;
}

static void release(struct config *config)
{
    free(config->server_name);
    varnel_free_list(config->allowed_hosts);
}

/* Reads the configuration into fresh, which starts zeroed; returns how
 * many problems were reported (0: it may be applied). */
static unsigned long read_config(const struct arguments *arguments, struct config *fresh)
{
    varnel_long_binding listen = {&fresh->listen, 1, 65535};
    varnel_string_binding server_name = {&fresh->server_name};
    varnel_list_binding allowed_hosts = {&fresh->allowed_hosts, &fresh->allowed_host_count};
    varnel_unsigned_binding timeout = {&fresh->timeout, 3600000};
    varnel_choice_binding log_level = {&fresh->log_level, log_levels};
    const varnel_option options[] = {
        {"Listen", VARNEL_TYPE_LIST, varnel_store_long, &listen, 0},
        {"ServerName", VARNEL_TYPE_STRING, varnel_store_string, &server_name, 0},
        {"AllowHost", VARNEL_TYPE_LIST, varnel_store_list, &allowed_hosts, 0},
        {"Timeout", VARNEL_TYPE_LIST, varnel_store_duration, &timeout, 0},
        {"LogLevel", VARNEL_TYPE_LIST, varnel_store_choice, &log_level, 0},
        VARNEL_LAST_OPTION,
    };
    unsigned long problems;
    int i;
    varnel_parser *parser =
        varnel_create(arguments->path, options, NULL, VARNEL_SUGGEST_OPTIONS);
    if (!parser)
        return 1; /* reported on stderr, or no memory */
    varnel_parse_text(parser, defaults, "<defaults>");
    varnel_command_loop(parser);
    for (i = 0; i + 1 < arguments->word_count; i += 2)
        varnel_parse_text(parser, arguments->words[i + 1], "-o");
    varnel_require_options(parser, required);
    /* Every report counts, the text's and the required options' too. */
    problems = varnel_diagnostic_count(parser, VARNEL_SEV_INFO);
    varnel_cleanup(parser);
    return problems;
}

/* Prints an option and its values as a configuration line, each value
 * quoted where it needs it; a value that holds a line feed, which no
 * argument can carry, as a here-document. */
static void print_option(const char *name, char *const *values, size_t count)
{
    size_t i;
    printf("%s", name);
    for (i = 0; i < count; i++) {
        char *quoted = varnel_quote_arg(values[i]);
        if (quoted)
            printf(" %s", quoted);
        else if (strchr(values[i], '\n'))
            printf(" <<EOF\n%s\nEOF", values[i]);
        free(quoted);
    }
    printf("\n");
}

static void print_config(const struct config *config)
{
    char *name = config->server_name;
    printf("Listen %ld\n", config->listen);
    print_option("ServerName", &name, 1);
    if (config->allowed_host_count > 0)
        print_option("AllowHost", config->allowed_hosts, config->allowed_host_count);
    printf("Timeout %llums\n", config->timeout);
    printf("LogLevel %s\n\n", log_levels[config->log_level]);
}

/* Reads the configuration and applies it when it is clean; 1 when it was
 * applied. */
static int reload(const struct arguments *arguments, struct config *in_force)
{
    struct config fresh;
    unsigned long problems;
    memset(&fresh, 0, sizeof fresh);
    problems = read_config(arguments, &fresh);
    if (problems > 0) {
        release(&fresh);
        printf("# %s: %lu problem%s, the configuration in force is kept\n", arguments->path,
               problems, problems == 1 ? "" : "s");
        return 0;
    }
    release(in_force);
    *in_force = fresh;
    printf("# %s: applied\n", arguments->path);
    return 1;
}

static int read_arguments(int argc, char **argv, struct arguments *arguments)
{
    int i = 1;
    while (i + 2 < argc && strcmp(argv[i], "-o") == 0)
        i += 2;
    arguments->path = argv[i];
    arguments->words = argv + 1;
    arguments->word_count = i - 1;
    return i + 1 == argc;
}

int main(int argc, char **argv)
{
    struct arguments arguments;
    struct config in_force;
    struct sigaction action;
    sigset_t blocked, waiting;
    if (!read_arguments(argc, argv, &arguments)) {
        fprintf(stderr, "usage: %s [-o 'OPTION VALUE']... FILE\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    memset(&in_force, 0, sizeof in_force);
    /* Without SA_RESTART a signal interrupts a read; the library tries it
     * again, so a signal during a reading loses no line. */
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGHUP, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGHUP);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);

    if (!reload(&arguments, &in_force))
        return EXIT_FAILURE; /* nothing in force to keep */
    print_config(&in_force);
    /* The signals wait while blocked, so that none comes between the test
     * of the flags and the wait. */
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    while (!end_asked) {
        if (!reload_asked) {
            sigsuspend(&waiting);
            continue;
        }
        reload_asked = 0;
        sigprocmask(SIG_SETMASK, &waiting, NULL);
        reload(&arguments, &in_force);
        print_config(&in_force);
        sigprocmask(SIG_BLOCK, &blocked, NULL);
    }
    release(&in_force);
    return EXIT_SUCCESS;
}
