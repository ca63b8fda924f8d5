/*
 * varnel.h - libvarnel, a reader of line-oriented configuration files.
 *
 * An application declares the options it understands in tables of
 * varnel_option, opens a file with varnel_create() and runs one of the parse
 * loops.  For every line the library cuts the option name, finds the option,
 * splits the rest of the line into arguments (quotes, escapes, comments,
 * ${VAR} substitution, here-documents), converts the first argument by the
 * option's type and calls the option's handler with a varnel_command.
 *
 * Everything the library hands out comes from malloc() and is released by
 * the caller with free(), unless a function says otherwise.  Nothing is
 * thread-safe beyond this: one parser is used by one thread at a time;
 * different parsers may run on different threads at once.
 *
 * This header is valid C99 and C++.
 */
#ifndef VARNEL_H
#define VARNEL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* The version of this header and of the library it comes with.  The shared
 * library is libvarnel.so.VARNEL_VERSION_MAJOR: a new minor version only
 * adds operations, a new patch version changes none. */
#define VARNEL_VERSION_MAJOR 1
#define VARNEL_VERSION_MINOR 2
#define VARNEL_VERSION_PATCH 0

#if defined(__GNUC__) || defined(__clang__)
#define VARNEL_API __attribute__((visibility("default")))
/* The result is a new allocation: dropping it leaks. */
#define VARNEL_MUST_FREE __attribute__((warn_unused_result))
#define VARNEL_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define VARNEL_API
#define VARNEL_MUST_FREE
#define VARNEL_PRINTF(fmt, first)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Size limits ------------------------------------------------------ */

enum {
    /* Bytes of one logical line: a line holds at most 4095 characters. */
    VARNEL_LINE_SIZE = 4096,
    /* Characters of an option name: a line whose name is longer is reported
     * and not handled. */
    VARNEL_NAME_SIZE = 32,
    /* Bytes of one argument: an argument holds at most 4063 characters
     * before substitution, 4064 after. */
    VARNEL_VALUE_SIZE = 4064,
    /* Slots of varnel_command.data.args: 15 arguments and one remainder
     * (at least as many under VARNEL_ALL_ARGUMENTS, which has no limit). */
    VARNEL_ARG_SLOTS = 16,
    /* Bytes of the include path and of the get_path()/get_cwd() results. */
    VARNEL_PATH_SIZE = 256
};

/* ---- Argument types (varnel_option.type) -------------------------------- */

enum {
    /* First argument read as on/off into data.number (1 or 0). */
    VARNEL_TYPE_TOGGLE = 0,
    /* First argument read as "%li" reads it into data.number. */
    VARNEL_TYPE_LONG = 1,
    /* First argument copied into data.text; "<<MARK" takes a here-document. */
    VARNEL_TYPE_STRING = 2,
    /* Arguments only, no conversion. */
    VARNEL_TYPE_LIST = 3,
    /* Arguments only; command.name is the name as written in the line.  As the
     * type of the terminator of the table given to varnel_create(), with a
     * handler, the terminator receives every unknown option (catch-all). */
    VARNEL_TYPE_ANY_NAME = 4,
    /* The whole argument text, untouched, in data.text, and the arguments. */
    VARNEL_TYPE_RAW = 5,
    /* Arguments only, as VARNEL_TYPE_LIST. */
    VARNEL_TYPE_OTHER = 6,
    /* First argument read by strtod() into data.real. */
    VARNEL_TYPE_DOUBLE = 7
};
/* Any other type code behaves like VARNEL_TYPE_LIST. */

/* ---- Flags (the flags argument of varnel_create) ------------------------ */

/* Option names match regardless of case (strncasecmp). */
#define VARNEL_IGNORE_CASE 0x1UL
/* Arguments are not passed through ${VAR} substitution. */
#define VARNEL_NO_ENV_EXPANSION 0x2UL
/* A '#' inside the argument text does not start a comment. */
#define VARNEL_NO_TRAILING_COMMENTS 0x4UL
/* When the context checker rejects an option, later tables are searched for
 * another option of the same name. */
#define VARNEL_SHARED_NAMES 0x8UL
/* Also report, as VARNEL_SEV_NOTICE, what is legal but usually a mistake (a
 * quote left open, a '#' inside a word, a needless backslash, an unset
 * ${NAME}, a toggle written "true", a number written "010", ...), each once
 * where it occurs, saying what was found and how it was read; each kind has
 * a code of its own (VARNEL_E_OPEN_QUOTE to VARNEL_E_HERE_DOCUMENT below).
 * Nothing is read differently. */
#define VARNEL_LINT 0x10UL
/* The report of an unknown option ends with the closest known name, when
 * one is close enough: "Unknown Config-Option: 'Lisen' (did you mean
 * 'Listen'?)" (see varnel_suggest_option).  The work of one parse's
 * suggestions is bounded: past the bound, unknown options are reported
 * without one, and a report (VARNEL_SEV_INFO, VARNEL_E_UNKNOWN_OPTION) says
 * so once. */
#define VARNEL_SUGGEST_OPTIONS 0x20UL
/* Every argument of a line is delivered, each as its own string, however
 * many there are: arg_count and data.args grow as needed (data.args keeps at
 * least VARNEL_ARG_SLOTS slots, and the slot after the last argument is NULL),
 * no untokenized rest is appended, and an empty quoted argument ("" or '')
 * is an empty string in its place.  Without it a line gives at most 15
 * arguments and then its untouched rest as one more, and an empty quoted
 * argument ends the splitting there.  Recommended for new applications. */
#define VARNEL_ALL_ARGUMENTS 0x40UL
/* Every line is read as it looks, or refused: each kind of notice below
 * marked "strict" is reported at VARNEL_SEV_ERROR, with its code and the
 * message VARNEL_LINT gives, and its line is refused (its handler is not
 * called, an Include line is not carried out, the line sets nothing).
 * Everything else is read as without the flag; the kinds not marked strict
 * are reported only under VARNEL_LINT, which may be given too.  A strict
 * kind is reported once, as the error.  The error handler's answer to these
 * errors does not stop the loops. */
#define VARNEL_STRICT 0x80UL
/* Other bits change nothing; they stay in flags and reach nested parsers. */

/* ---- Hook kinds (varnel_callback) --------------------------------------- */

enum {
    VARNEL_HOOK_ERRORS = 1,  /* installs the error handler */
    VARNEL_HOOK_CONTEXT = 2  /* installs the context checker */
};

/* ---- Severities, numbered like syslog priorities ------------------------ */

enum {
    VARNEL_SEV_EMERGENCY = 0, /* not used by the library */
    VARNEL_SEV_ERROR = 3,     /* a message of a handler or the checker,
                                 a line refused under VARNEL_STRICT */
    VARNEL_SEV_WARNING = 4,   /* malformed text, missing argument, include */
    VARNEL_SEV_NOTICE = 5,    /* legal but likely a mistake (VARNEL_LINT) */
    VARNEL_SEV_INFO = 6       /* an unknown option */
};

/* ---- Error codes --------------------------------------------------------- */

enum {
    VARNEL_E_CALLBACK = 0,         /* message of a handler or the checker */
    VARNEL_E_SYNTAX = 1,           /* unbalanced '{', unterminated here-doc,
                                      over-long line or option name */
    VARNEL_E_UNKNOWN_OPTION = 2,   /* no table knows the option name */
    VARNEL_E_MISSING_ARGUMENT = 3, /* the option needs an argument */
    VARNEL_E_INCLUDE = 4,          /* an Include cannot be carried out */
    VARNEL_E_FILE_ACCESS = 5,      /* the file cannot be examined */
    VARNEL_E_SUSPICIOUS = 6,       /* legal but likely a mistake, of no kind
                                      below (an option set again) */
    /* The kinds of lint notice (VARNEL_LINT), and of error (VARNEL_STRICT)
     * for those marked strict. */
    VARNEL_E_OPEN_QUOTE = 7,           /* strict: a quote never closed */
    VARNEL_E_HASH_IN_WORD = 8,         /* strict: '#' inside a word or right
                                          after a closing quote cuts it */
    VARNEL_E_BLANKS_AFTER_BACKSLASH = 9, /* strict: blanks after a final
                                            backslash, no continuation */
    VARNEL_E_NEEDLESS_BACKSLASH = 10,  /* a backslash that means nothing */
    VARNEL_E_CONTROL_CHARACTER = 11,   /* strict: a NUL byte or a lone CR */
    VARNEL_E_EMPTY_QUOTES = 12,        /* strict: an empty quoted argument
                                          ends the arguments */
    VARNEL_E_TOO_MANY_ARGUMENTS = 13,  /* strict: more than 15 arguments */
    VARNEL_E_CONTINUATION = 14,        /* strict: a final backslash continues
                                          into a comment line, an empty line
                                          or the end of the file */
    VARNEL_E_TOGGLE_VALUE = 15,        /* strict: a toggle not on/off, yes/no
                                          or 1/0 */
    VARNEL_E_NUMBER_VALUE = 16,        /* strict: a number read in part or
                                          differently (8080abc, 010) */
    VARNEL_E_QUOTED_REFERENCE = 17,    /* "${" inside single quotes */
    VARNEL_E_UNSET_VARIABLE = 18,      /* ${NAME} unset and no default */
    VARNEL_E_INCLUDE_NAMES = 19,       /* strict: Include of several names */
    VARNEL_E_INCLUDE_DIRECTORY = 20,   /* strict: Include of a directory */
    VARNEL_E_INCLUDE_NO_MATCH = 21,    /* a pattern whose directory cannot be
                                          listed */
    VARNEL_E_INCLUDE_LOOSE_MATCH = 22, /* a '?' reads a name the pattern does
                                          not fit as a shell glob */
    VARNEL_E_HERE_DOCUMENT = 23        /* a here-document marker that looks
                                          other than it works */
};

/* ---- Records ----------------------------------------------------------- */

typedef struct varnel_parser varnel_parser;
typedef struct varnel_option varnel_option;
typedef struct varnel_command varnel_command;

/* Called for each accepted line of an option.  Returns NULL for success or a
 * message, which the parse loops report; the library never frees it, so it
 * must stay valid after the call (a constant or static text). */
typedef const char *(*varnel_handler)(varnel_command *command, void *user_context);

/* Receives every diagnostic while installed.  message is valid only during
 * the call.  A nonzero answer stops varnel_command_loop() when it answers one
 * of the reports that loop makes itself: a line's message (of a handler or
 * the checker) and an over-long line, in the file of the loop or in any file
 * it includes; every enclosing loop then ends too.  The answer to any other
 * diagnostic (an unknown option, a missing argument, an include that cannot
 * be carried out, a read error, ...) only comes back to whoever called
 * varnel_warning(); varnel_command_loop_until_error() heeds none but those of
 * the files it includes. */
typedef int (*varnel_error_handler)(varnel_parser *parser, int severity,
                                    unsigned long code, const char *message);

/* May veto a command before its handler runs: NULL accepts, a message rejects
 * (and becomes the line's message; the library never frees it). */
typedef const char *(*varnel_context_checker)(varnel_command *command,
                                              unsigned long context);

/* The function argument of varnel_callback(): a varnel_error_handler or a
 * varnel_context_checker, cast to this type. */
typedef void (*varnel_hook)(void);

/* One entry of an option table.  A table ends with an entry whose name is
 * the empty string (see VARNEL_LAST_OPTION). */
struct varnel_option {
    /* The name as written at the start of lines; compared in at most its
     * first VARNEL_NAME_SIZE characters.  "" ends the table. */
    const char *name;
    /* One of VARNEL_TYPE_*. */
    int type;
    /* Called for each line of this option; NULL makes it unknown. */
    varnel_handler handler;
    /* For the application alone; the library never reads it. */
    void *info;
    /* Handed unchanged to the context checker. */
    unsigned long context;
};

/* A table terminator: { "", 0, NULL, NULL, 0 }. */
#define VARNEL_LAST_OPTION { "", 0, NULL, NULL, 0 }

/* What a handler receives for one line.  Its texts are valid only during the
 * handler (and the context checker before it); copy what you keep. */
struct varnel_command {
    /* The option's name; for VARNEL_TYPE_ANY_NAME the name as written in the
     * line (a buffer of the library, valid until the next line). */
    const char *name;
    /* The table entry being applied. */
    const varnel_option *option;
    /* The parser of the line: for an included file, the nested parser. */
    varnel_parser *parser;
    /* Copy of the parser's user_context. */
    void *user_context;
    /* Number of texts in data.args, 0 to 16, or any number under
     * VARNEL_ALL_ARGUMENTS; 1 after a here-document, whose slots are all
     * NULL. */
    int arg_count;
    struct {
        /* VARNEL_TYPE_TOGGLE: 0 or 1; VARNEL_TYPE_LONG: the integer. */
        long number;
        /* VARNEL_TYPE_STRING: the first argument or the here-document body;
         * VARNEL_TYPE_RAW: the whole argument text; otherwise NULL. */
        char *text;
        /* VARNEL_ARG_SLOTS slots, more when VARNEL_ALL_ARGUMENTS needs them
         * (then the slot at arg_count is one); those from arg_count on are
         * NULL. */
        char **args;
        /* VARNEL_TYPE_DOUBLE: the value. */
        double real;
    } data;
};

/* One configuration file being parsed.  Made by varnel_create() or
 * varnel_create_stream(), released by varnel_cleanup(); handlers may read
 * every field. */
struct varnel_parser {
    /* The configuration file, opened with mode "r", or the stream lent to
     * varnel_create_stream(). */
    FILE *file;
    /* 1 once the input has ended; every later read reports the end. */
    unsigned char at_eof;
    /* Size of the file, learnt at the first here-document; stays 0 for a
     * pipe or a stream without a descriptor. */
    uint64_t file_size;
    /* The application's context, never looked into. */
    void *user_context;
    /* The tables searched, in order; a NULL slot after the last.  Slot 0 holds
     * the built-in Include/IncludePath table, slot 1 the table given to
     * varnel_create(), then the registered tables. */
    const varnel_option **option_tables;
    /* Number of tables in option_tables. */
    int option_table_count;
    /* Copy of the path given to varnel_create(), or of the name given to
     * varnel_create_stream(). */
    char *file_name;
    /* Reads from the file so far: the number of the last physical line. */
    long line_number;
    /* The flags given to varnel_create(), all bits kept. */
    unsigned long flags;
    /* VARNEL_PATH_SIZE bytes: the directory relative Include names are
     * resolved against; may be empty. */
    char *include_path;
    /* Receives diagnostics while set; otherwise they go to stderr. */
    varnel_error_handler error_handler;
    /* May veto commands while set. */
    varnel_context_checker context_checker;
    /* strncmp, or strncasecmp under VARNEL_IGNORE_CASE. */
    int (*compare_names)(const char *a, const char *b, size_t n);
};

/* ---- Parser lifecycle ---------------------------------------------------- */

/* Opens path (mode "r") and makes a parser for it with options as its first
 * application table (may be NULL: then only Include and IncludePath are
 * known).  The include path comes from $VN_INCLUDEPATH when set (even
 * empty), otherwise from the directory of path: empty for a path without
 * '/', a relative directory made absolute against the current directory
 * (kept relative when that cannot be learnt), cut to 255 characters.
 * Returns NULL when the file cannot be opened (then "Error opening
 * configuration file '<path>'" is written to stderr, and errno is left as
 * the failed open set it) or memory runs out (errno ENOMEM).  A file that
 * opens but cannot be read (a directory) gives a parser, whose first read
 * reports the error.  Release with varnel_cleanup().  options, user_context and the hooks must
 * outlive the parser. */
VARNEL_API VARNEL_MUST_FREE varnel_parser *varnel_create(const char *path,
                                                         const varnel_option *options,
                                                         void *user_context,
                                                         unsigned long flags);

/* Makes a parser that reads stream, from where it stands, exactly as
 * varnel_create() makes one for a file: name becomes file_name (diagnostics
 * carry it) and the include path is derived from name as varnel_create()
 * derives it from a path, so a name without '/' gives an empty include path
 * and relative Include names resolve against the current directory.  The
 * stream is borrowed: the parser reads it but never closes it, not even in
 * varnel_cleanup(), and it must stay open until then.  Returns NULL when
 * stream or name is NULL or memory runs out; nothing is reported.  Release
 * with varnel_cleanup(). */
VARNEL_API VARNEL_MUST_FREE varnel_parser *varnel_create_stream(FILE *stream, const char *name,
                                                                const varnel_option *options,
                                                                void *user_context,
                                                                unsigned long flags);

/* Closes the file (unless the parser came from varnel_create_stream()) and
 * releases the parser.  The tables, the user context and the hooks are not
 * touched.  NULL does nothing. */
VARNEL_API void varnel_cleanup(varnel_parser *parser);

/* Appends a table, searched after the earlier ones from the next line on.
 * Returns 1, or 0 when memory ran out (the parser is then unchanged).  The
 * table is not copied: it and its names must outlive the parser.  A NULL
 * table ends the list: tables after it are never searched.  A file included
 * by name or by a '*' pattern knows only the first application table; one
 * included by a '?' pattern knows them all. */
VARNEL_API int varnel_register_options(varnel_parser *parser, const varnel_option *options);

/* Installs (or, with NULL, removes) a hook: kind VARNEL_HOOK_ERRORS takes a
 * varnel_error_handler, VARNEL_HOOK_CONTEXT a varnel_context_checker, each
 * cast to varnel_hook.  Other kinds change nothing. */
VARNEL_API void varnel_callback(varnel_parser *parser, int kind, varnel_hook function);

/* The directory part of path ("/etc/app" for "/etc/app/x.conf", "/" for
 * "/x.conf"), cut to 255 characters, in a new zero-filled buffer of
 * VARNEL_PATH_SIZE bytes.  NULL when path holds no '/' or memory runs out. */
VARNEL_API VARNEL_MUST_FREE char *get_path(const char *path);

/* The current directory in a new zero-filled buffer of VARNEL_PATH_SIZE
 * bytes; empty when it is longer than 255 characters or cannot be learnt.
 * NULL when memory runs out. */
VARNEL_API VARNEL_MUST_FREE char *get_cwd(void);

/* ---- Diagnostics -------------------------------------------------------- */

/* Reports a diagnostic.  With an error handler installed, the message
 * (formatted with printf conventions, cut to 4095 characters) goes to it with
 * severity and code, unchanged, and its answer is returned.  Otherwise
 * "<file_name>:<line_number>: <message>\n" is written to stderr in one
 * piece, whole (severity and code are not shown), and 0 is returned; there
 * every control character of the file name and the message (bytes below
 * 0x20, and 0x7F) is written escaped, as \n, \r, \t or \xHH, except the
 * message's own final newline.  Allocates only to write a message of more
 * than 4095 characters to stderr (cut to them when memory is short).  Pass a
 * handler's own text as the argument of "%s", never as format. */
VARNEL_API int varnel_warning(varnel_parser *parser, int severity, unsigned long code,
                              const char *format, ...) VARNEL_PRINTF(4, 5);

/* How many diagnostics with a severity at or below severity (0 is the
 * gravest) were reported through varnel_warning() on parser and on every
 * parser nested under it (the files it included, counted as they were
 * reported), with or without an error handler.  A severity below 0 counts
 * as 0, one above 7 as 7.  After the loop,
 * varnel_diagnostic_count(parser, VARNEL_SEV_WARNING) tells whether anything
 * graver than a lint notice or an unknown option was found.  The two messages that bypass
 * varnel_warning() (see varnel_create() and varnel_get_next_line()) are not
 * counted. */
VARNEL_API unsigned long varnel_diagnostic_count(const varnel_parser *parser, int severity);

/* ---- Line input --------------------------------------------------------- */

/* Reads the next logical line into buffer, which must hold VARNEL_LINE_SIZE
 * bytes (size is not consulted).  Lines ending in a backslash are joined with
 * the next; the line ending of the last physical line stays.  A UTF-8
 * byte-order mark that begins the input is skipped (line 1 stays line 1):
 * of a stream from varnel_create_stream(), when the stream stood at offset 0
 * (or cannot tell its position, as a pipe) at the first read.
 * A physical line of more than 4095 characters comes in pieces, one per
 * call (so does the line feed of one of exactly 4095).  A read that a
 * signal interrupts is tried again.  Returns 0 when a line is in buffer, 1 at
 * the end of the input (also when it ends where a continuation line was
 * expected: then "[varnel] Parse error. Unexpected end of file at line N in
 * file F" is written to stderr) and after a read error, which is reported
 * once: "Cannot read <file_name>: <reason>", VARNEL_SEV_ERROR,
 * VARNEL_E_FILE_ACCESS. */
VARNEL_API int varnel_get_next_line(char *buffer, unsigned long size, varnel_parser *parser);

/* The continuation test on a line of length characters: returns 1 and
 * replaces the final backslash (before LF or CR LF) by the terminator when
 * the line continues.  Returns 0 otherwise; a line ending in an escaped
 * backslash then loses one backslash and its line ending. */
VARNEL_API int varnel_continue_line(char *line, unsigned long length);

/* Collects a here-document from the lines after the current one, up to a line
 * that begins with the marker (marker_text without its last character, the
 * line's LF, and without a CR before that LF).  The body's lines are joined
 * by LF alone: the CR of a CR LF line ending goes, a CR elsewhere in a line
 * stays.  Returns the body, without its final newline, as a new string;
 * NULL when memory runs out (the body is read all the same).  The body
 * buffer starts at the size fstat() gives for the open stream (a regular
 * file), small otherwise, and grows as needed.  An unterminated body is
 * reported and returned. */
VARNEL_API VARNEL_MUST_FREE char *varnel_get_here_document(varnel_parser *parser,
                                                           const char *marker_text);

/* ---- Tokenizing --------------------------------------------------------- */

/* Cuts the next argument from the text at *cursor: blanks separate, quotes
 * group and are removed, a backslash makes the next character literal (a
 * '$' after it begins no ${NAME}), an unquoted '#' ends the text (a
 * terminator is written there) unless VARNEL_NO_TRAILING_COMMENTS is set; a
 * '#' right at *cursor always does.  The argument goes through the
 * substitution of varnel_substitute_env() unless VARNEL_NO_ENV_EXPANSION is
 * set.  Advances *cursor past what was consumed and returns a new string, or
 * NULL when no argument was collected (end of text, comment, empty quotes)
 * or memory ran out.  VARNEL_ALL_ARGUMENTS does not change it.  After NULL,
 * an empty quoted argument is told from the end by the cursor: it moved, and
 * the character before it is a quote; call again to go on.  The text ends
 * when the cursor stands on its terminator or a '#' otherwise; on a blank
 * (after more than 4064 blanks) the next call goes on too. */
VARNEL_API VARNEL_MUST_FREE char *varnel_read_arg(varnel_parser *parser, char **cursor);

/* Replaces every ${NAME} and ${NAME:-default} in text from the environment.
 * Takes over text (it is freed) and returns a new string of at most 4064
 * characters; an unbalanced '{' is reported and the rest dropped.  NULL only
 * when memory runs out.  text is a finished argument: a backslash in it is
 * an ordinary character and keeps no '$' from beginning a reference. */
VARNEL_API VARNEL_MUST_FREE char *varnel_substitute_env(varnel_parser *parser, char *text);

/* ---- Commands and dispatch ---------------------------------------------- */

/* Fills command for option and the argument text args (modifiable) of the
 * current line: here-document, raw text, up to 16 arguments (every argument
 * under VARNEL_ALL_ARGUMENTS) and the
 * conversion by type (data.number and data.real are written only by their
 * conversions: zero the record first).  For a VARNEL_TYPE_STRING option
 * whose args begin, after blanks, with "<<", the rest of args is the marker
 * text: the body is read from the parser's file, the lines after the one
 * read last, as by varnel_get_here_document() (args is tokenized instead
 * when no body can be had).  A VARNEL_TYPE_ANY_NAME command gets as name the
 * option name of the line handled last on this thread by
 * varnel_handle_command() or a parse loop ("" when that line held none), in
 * a buffer that the next such line overwrites.  When memory runs out
 * data.args may be NULL.  Release what it holds with varnel_free_command(). */
VARNEL_API void varnel_set_command(varnel_parser *parser, const varnel_option *option,
                                   char *args, varnel_command *command);

/* Releases data.text, the arguments and the slot array of command (not the
 * record itself). */
VARNEL_API void varnel_free_command(varnel_command *command);

/* Handles one logical line (modifiable): finds the option, builds the
 * command, asks the context checker and calls the handler.  Returns the
 * handler's message or the checker's rejection, or NULL (success, an ignored
 * line, or an unknown option, which is reported).  A line whose option name
 * is longer than VARNEL_NAME_SIZE characters is not handled: "Option name
 * too long (>32 characters): '<its first 32>'" is reported (severity
 * VARNEL_SEV_ERROR, code VARNEL_E_SYNTAX) and NULL returned.  An Include
 * line whose included file the error handler stopped returns "Parse stopped
 * by the error handler in an included file". */
VARNEL_API const char *varnel_handle_command(varnel_parser *parser, char *line);

/* The option that matches the name of the line handled last on this thread,
 * or the catch-all terminator of the last table, or NULL. */
VARNEL_API const varnel_option *varnel_find_command(varnel_parser *parser);

/* Calls the handler of command->option with command and the parser's
 * user_context, and returns its result.  The option must have a handler. */
VARNEL_API const char *varnel_invoke_command(varnel_parser *parser, varnel_command *command);

/* Parses the file to its end, reporting every message of a handler or the
 * checker (severity VARNEL_SEV_ERROR, code VARNEL_E_CALLBACK, verbatim).  A
 * physical line with more than 4095 characters before its line feed is not
 * handled: "Line too long (>4095 characters)" is reported and the line
 * skipped (with the body of a here-document it begins).  Returns 1 at the
 * end of the input, 0 when the error handler answered one of these reports
 * nonzero, here or in a file this one includes (a later call goes on with
 * the next line). */
VARNEL_API int varnel_command_loop(varnel_parser *parser);

/* Parses until a line gives a message and returns it unreported; NULL at the
 * end of the input.  Over-long lines are reported and skipped as by
 * varnel_command_loop(), whatever the error handler answers.  Included files
 * are parsed as by varnel_command_loop(): when the error handler stops one,
 * its Include line gives the message "Parse stopped by the error handler in
 * an included file".  A later call goes on with the next line. */
VARNEL_API const char *varnel_command_loop_until_error(varnel_parser *parser);

/* The known option name closest to name: of the entries with a handler in
 * all of the parser's tables (Include and IncludePath included), the first
 * at the smallest edit distance (insertions, deletions, substitutions and
 * transpositions of neighbours, letters compared without case, both names
 * in their first VARNEL_NAME_SIZE characters), when that distance is at most
 * max(1, length of name / 3).  Returns the table's own name, valid as long
 * as the table, or NULL when no name is that close. */
VARNEL_API const char *varnel_suggest_option(const varnel_parser *parser, const char *name);

/* ---- Typed argument values ---------------------------------------------- */

/* Each operation reads argument index of command (0 is data.args[0]) and
 * writes *value only when the whole text is valid and within the bounds.
 * It returns NULL on success, or a message a handler can return as it is,
 * naming the option as written in the line, the argument's position
 * (counted from 1) and text, and what was expected:
 *
 *     Option 'Port', argument 1 'lots': expected an integer from 1 to 65535
 *
 * An argument that is not there (index below 0 or from arg_count on, or the
 * empty slot of a here-document) gives such a message too.  The message is
 * kept in storage of the calling thread until that thread calls one of
 * these operations again.  They work on a command of any type; the
 * library's own conversion of the first argument (data.number, data.real)
 * is not consulted. */

/* An optional sign and decimal digits, or 0x and hexadecimal digits (no
 * octal: 010 is ten), in [min, max]; a value beyond the range of long is
 * refused. */
VARNEL_API const char *varnel_arg_long(const varnel_command *command, int index, long min,
                                       long max, long *value);

/* A decimal number ("1.5", "-2e3", "1e-310"), read the same whatever
 * LC_NUMERIC says, whose value is finite and in [min, max]; -0 gives 0, and a
 * number too small for a double ("1e-400") gives 0 too. */
VARNEL_API const char *varnel_arg_double(const varnel_command *command, int index, double min,
                                         double max, double *value);

/* on/off, yes/no, true/false or 1/0, in any case: *value 1 or 0. */
VARNEL_API const char *varnel_arg_bool(const varnel_command *command, int index, int *value);

/* One of choices, an array ended by NULL: *value is the index of the match.
 * Compared without case under VARNEL_IGNORE_CASE.  The message lists the
 * choices. */
VARNEL_API const char *varnel_arg_choice(const varnel_command *command, int index,
                                         const char *const *choices, int *value);

/* A number of bytes: decimal digits with an optional suffix k, m, g or t
 * (either case; powers of 1024), at most max. */
VARNEL_API const char *varnel_arg_size(const varnel_command *command, int index,
                                       unsigned long long max, unsigned long long *value);

/* A duration: decimal digits with a unit ms, s, m, h or d (either case; a
 * bare number is seconds), in milliseconds, at most max_ms. */
VARNEL_API const char *varnel_arg_duration(const varnel_command *command, int index,
                                           unsigned long long max_ms, unsigned long long *ms);

/* NULL when arg_count is in [min, max] (max -1: no upper bound), else a
 * message as above ("Option 'User': expected 1 argument, found 2").  Note
 * that the 16th slot holds the untouched rest of a longer line. */
VARNEL_API const char *varnel_expect_args(const varnel_command *command, int min, int max);

/* ---- Ready-made handlers --------------------------------------------------
 *
 * Each stores one typed value into the variable that the binding record in
 * the option's info points at, so a table entry alone declares a checked
 * option.  A handler accepts exactly one argument and reads it as the
 * varnel_arg_* operation of its kind does; on any failure the variable keeps
 * its value and the message is the line's.  Give these options the type
 * VARNEL_TYPE_LIST (the library's own conversion is not needed):
 *
 *     static long port = 8080;
 *     static varnel_long_binding port_binding = {&port, 1, 65535};
 *     static const varnel_option options[] = {
 *         {"Port", VARNEL_TYPE_LIST, varnel_store_long, &port_binding, 0},
 *         VARNEL_LAST_OPTION,
 *     };
 */

typedef struct varnel_long_binding {
    long *variable;
    long min;
    long max;
} varnel_long_binding;

typedef struct varnel_double_binding {
    double *variable;
    double min;
    double max;
} varnel_double_binding;

typedef struct varnel_bool_binding {
    int *variable; /* 1 or 0 */
} varnel_bool_binding;

typedef struct varnel_choice_binding {
    int *variable; /* the index of the choice */
    const char *const *choices; /* ended by NULL */
} varnel_choice_binding;

/* For varnel_store_size (bytes) and varnel_store_duration (milliseconds). */
typedef struct varnel_unsigned_binding {
    unsigned long long *variable;
    unsigned long long max;
} varnel_unsigned_binding;

/* info: a varnel_long_binding. */
VARNEL_API const char *varnel_store_long(varnel_command *command, void *user_context);
/* info: a varnel_double_binding. */
VARNEL_API const char *varnel_store_double(varnel_command *command, void *user_context);
/* info: a varnel_bool_binding. */
VARNEL_API const char *varnel_store_bool(varnel_command *command, void *user_context);
/* info: a varnel_choice_binding. */
VARNEL_API const char *varnel_store_choice(varnel_command *command, void *user_context);
/* info: a varnel_unsigned_binding; max in bytes. */
VARNEL_API const char *varnel_store_size(varnel_command *command, void *user_context);
/* info: a varnel_unsigned_binding; max in milliseconds. */
VARNEL_API const char *varnel_store_duration(varnel_command *command, void *user_context);

/* ---- Origins, required options, text, strings and lists ------------------
 *
 * Where the options of a parse were set, which required ones were not,
 * configuration held in memory (built-in defaults before the file,
 * command-line overrides after it), values written back so that they read
 * back exactly, and ready-made handlers for strings and lists.
 *
 * A line counts as setting its option when it is accepted: its handler (and
 * the context checker before it) returned NULL.  A line whose handler or
 * checker answered with a message, an unknown option and an ignored line set
 * nothing.  A line taken by the catch-all counts under the name it wrote;
 * with VARNEL_SHARED_NAMES, a line counts under its name whichever table's
 * entry accepted it.  Lines handled through varnel_handle_command() count
 * too.  When memory runs out while a line is recorded, that line is not
 * counted.
 *
 * Under VARNEL_LINT, a ready-made handler of one value (every varnel_store_*
 * but varnel_store_list) that stores into an option already set reports, at
 * the replacing line, "Option '<name>' set again: this value replaces the
 * one from <file>:<line>" (VARNEL_SEV_NOTICE, VARNEL_E_SUSPICIOUS).
 * Without the flag the last value wins silently. */

/* How many lines of the parse so far named the option name and were
 * accepted, counting every file it included and every text of
 * varnel_parse_text(); names compare as the parser compares them (in their
 * first VARNEL_NAME_SIZE characters, without case under VARNEL_IGNORE_CASE).
 * Asked of any parser of an include chain, it answers for the whole parse.
 * When file and line are not NULL, they get where the last such line was:
 * its file name (a copy that stays valid until varnel_cleanup() of the
 * application's parser) and the line number its diagnostics carry (its last
 * physical line; for a here-document, the line of the closing marker).  0,
 * with a NULL file and line 0, when no such line was accepted, or when
 * parser or name is NULL. */
VARNEL_API long varnel_times_set(const varnel_parser *parser, const char *name,
                                 const char **file, long *line);

/* Reports, for each name of names (ended by NULL) that no accepted line of
 * the parse set (see varnel_times_set()), in the order given, "Option
 * '<name>' is required but not set" (VARNEL_SEV_ERROR,
 * VARNEL_E_MISSING_ARGUMENT) on parser, with its file name and line number;
 * the reports count in varnel_diagnostic_count().  Returns how many names
 * were missing; 0 for a NULL names. */
VARNEL_API int varnel_require_options(varnel_parser *parser, const char *const *names);

/* Parses the lines of text (each ending with LF, the last one possibly with
 * the end of the text) as if they followed in the file of parser: with its
 * tables, flags, context, handlers, context checker, error handler and name
 * comparison.  Diagnostics and origins name origin and the line number
 * within the text; a text that is not valid as configuration gets the
 * diagnostics a file would, counted on parser.  Include resolves relative
 * names against the include path parser has when the call begins (an
 * IncludePath line of the text holds for the rest of the text); a
 * here-document takes its body from the text.  The text is read only, never
 * changed.  Returns as varnel_command_loop() does: 1 at the end of the text,
 * 0 when the error handler answered a report of the loop nonzero (here or in
 * a file the text includes).  Returns 1 for an empty text, and -1 when
 * parser, text or origin is NULL (nothing is reported) or memory to read
 * the text cannot be had ("Cannot read <origin>: <reason>",
 * VARNEL_SEV_ERROR, VARNEL_E_FILE_ACCESS, on parser). */
VARNEL_API int varnel_parse_text(varnel_parser *parser, const char *text, const char *origin);

/* A new string that varnel_read_arg() reads back, under the default flags,
 * as exactly value and as one argument: value itself when nothing in it
 * needs quoting, otherwise value in double quotes with a backslash before
 * each '"', '\' and the '$' of each "${" (blanks, quotes, '#', a backslash,
 * "${" or a leading "<<" need quoting).  It may be up to twice as long as
 * value, plus 2: a line holds at most 4095 characters.  NULL when value is
 * NULL, empty or holds a line feed (no single argument can carry either),
 * when it is longer than an argument can be (VARNEL_VALUE_SIZE - 1
 * characters, one less when it needs quoting), or when memory runs out.
 * Release with free(). */
VARNEL_API VARNEL_MUST_FREE char *varnel_quote_arg(const char *value);

/* The binding of varnel_store_string: *value is NULL or a malloc'd string,
 * which the application releases with free(). */
typedef struct varnel_string_binding {
    char **value;
} varnel_string_binding;

/* The binding of varnel_store_list: *values is NULL or a malloc'd array of
 * *count malloc'd strings and a NULL after them, which the application
 * releases with varnel_free_list(). */
typedef struct varnel_list_binding {
    char ***values;
    size_t *count;
} varnel_list_binding;

/* info: a varnel_string_binding.  One argument, or a here-document when the
 * option's type is VARNEL_TYPE_STRING: *value becomes a malloc'd copy of it
 * and the string it held before is freed.  On any failure (no memory
 * included: "Option '<name>': out of memory") *value is left as it was. */
VARNEL_API const char *varnel_store_string(varnel_command *command, void *user_context);

/* info: a varnel_list_binding.  Each line appends its arguments, at least
 * one, to *values (grown with realloc) and adds their number to *count; a
 * here-document is one argument.  On any failure *values and *count hold
 * what they held before.  A list is not single-valued: VARNEL_LINT tells
 * nothing of a list given on several lines. */
VARNEL_API const char *varnel_store_list(varnel_command *command, void *user_context);

/* Frees an array of varnel_store_list() and its strings; NULL does nothing. */
VARNEL_API void varnel_free_list(char **values);

/* ---- Include patterns --------------------------------------------------- */

/* Splits path at its first '*' or '?': *wildcard gets the character, *dir a
 * new string up to and including the last '/' before it (or ""), *prefix a
 * new string between that and the wildcard, *rest points into path just after
 * the wildcard.  Returns the wildcard's index, or -1 (no wildcard, a NULL
 * output, or no memory: then *dir or *prefix may hold a string to free). */
VARNEL_API int varnel_find_wild_card(const char *path, char *wildcard, char **dir,
                                     char **prefix, const char **rest);

/* 1 for '*' or '?', else 0. */
VARNEL_API int varnel_is_wild_card(int c);

/* Frees the two strings of varnel_find_wild_card(); either may be NULL. */
VARNEL_API void varnel_wild_card_cleanup(char *dir, char *prefix);

/* 0 when the shorter of a and b is a suffix of the longer, else -1. */
VARNEL_API int varnel_strcmp_from_back(const char *a, const char *b);

/* Tests a directory entry name against prefix '*' rest: 1 when rest holds a
 * further wildcard and name begins with prefix, 0 when name fits the last
 * level, -1 when it does not fit.  "." and ".." never fit. */
VARNEL_API int varnel_star_match(const char *name, const char *prefix, const char *rest);

/* The same for prefix '?' rest; at the last level every name that begins
 * with prefix fits. */
VARNEL_API int varnel_question_mark_match(const char *name, const char *prefix,
                                          const char *rest);

/* Expands one level of an Include pattern: for '*' as varnel_handle_star(),
 * for '?' as varnel_handle_question_mark(), and returns that result: 0, or
 * -1 on a failure, reported or not as those say.  Any other character gives
 * -1 and nothing is reported. */
VARNEL_API int varnel_handle_wild_card(varnel_command *command, int wildcard,
                                       const char *dir, const char *prefix,
                                       const char *rest);

/* Lists dir (empty or ending in '/') and includes, or expands further, every
 * entry that fits prefix '*' rest, in byte order of the entry names
 * (strcmp); a name that begins with '.' fits only when prefix does, as in a
 * shell (varnel_star_match() itself takes such names).  A file that fits is
 * parsed with the first application table only.  Returns 0 when everything
 * that fits was worked through, also when dir cannot be listed or nothing
 * fits (nothing is reported then).  Returns -1 when something failed: a
 * fitting file that may not be read ("Cannot open ..." is reported; the
 * entries after it are still worked through) or a deeper level that failed
 * (reported with its pattern); a pattern longer than 255 characters or no
 * memory gives -1 unreported.  Diagnostics go to command->parser. */
VARNEL_API int varnel_handle_star(varnel_command *command, const char *dir,
                                  const char *prefix, const char *rest);

/* The same for prefix '?' rest, with the same results; a file that fits is
 * parsed with all the tables of command->parser. */
VARNEL_API int varnel_handle_question_mark(varnel_command *command, const char *dir,
                                           const char *prefix, const char *rest);

#ifdef __cplusplus
}
#endif

#endif /* VARNEL_H */
