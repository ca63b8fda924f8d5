// Parser core: the life of a parser (create, from a path or from a stream the
// application lends, tables, hooks, cleanup), its default include path, and
// varnel_warning, through which every diagnostic of the library passes and
// is counted.
#include "environment.hpp"
#include "included.hpp"
#include "internal.hpp"
#include "origins.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <strings.h>
#include <unistd.h>
#include <utility>

using namespace varnel;

namespace {

// The directory part of path, whose last '/' is at last_slash: the text
// before it, or the slash itself for the root, cut to VARNEL_PATH_SIZE - 1
// characters.
std::string_view directory_of(const char *path, size_t last_slash)
{
    return {path, std::min<size_t>(last_slash == 0 ? 1 : last_slash, VARNEL_PATH_SIZE - 1)};
}

// Copies text, at most VARNEL_PATH_SIZE - 1 characters, to buffer, terminated.
void put_path(char *buffer, std::string_view text)
{
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
}

} // namespace

bool varnel::directory_part(const char *path, char *directory)
{
    const char *last_slash = std::strrchr(path, '/');
    if (!last_slash)
        return false;
    put_path(directory, directory_of(path, static_cast<size_t>(last_slash - path)));
    return true;
}

void varnel::current_directory(char *current)
{
    if (!getcwd(current, VARNEL_PATH_SIZE))
        std::memset(current, 0, VARNEL_PATH_SIZE);
}

char *varnel::new_path_buffer()
{
    return static_cast<char *>(std::calloc(1, VARNEL_PATH_SIZE));
}

namespace {

// Slots of a new table array: ten tables and the null slot after them.
constexpr int initial_table_slots = 11;

// The buffer the stream of a file varnel_create opens reads into: a read of
// the kernel for every 64 KiB rather than every 4 KiB (a bench line is 3 ns
// faster), and no fstat by which the C library would size its own.
constexpr size_t top_level_stream_buffer_size = 64 * 1024;

// The relative directory made absolute against the current directory, into
// include_path.  Out of line: its buffer would give the frame of every include
// path a stack guard.
VARNEL_NOINLINE void put_absolute_path(char *include_path, std::string_view directory)
{
    char current[VARNEL_PATH_SIZE];
    current_directory(current);
    if (current[0] == '\0') {
        // The current directory is unknown: keep the relative directory, so
        // that Include resolves the way opening the file did.
        put_path(include_path, directory);
        return;
    }
    // Cut to VARNEL_PATH_SIZE - 1 characters when longer; only a formatting
    // error, which "%s" cannot give, would leave it undefined.
    if (std::snprintf(include_path, VARNEL_PATH_SIZE, "%s/%.*s", current,
                      static_cast<int>(directory.size()), directory.data()) < 0)
        include_path[0] = '\0';
}

// The include path of a new parser: from_environment ($VN_INCLUDEPATH) when
// set (even empty), else the directory of path (whose last '/' is at
// last_slash, npos for none), made absolute against the current directory.
// Worked out in buffers of its own, so that no shortage of memory can leave
// relative Include names to resolve against the wrong directory.
void derive_include_path(char *include_path, const char *path, size_t last_slash,
                         const char *from_environment)
{
    include_path[0] = '\0';
    if (from_environment) {
        copy_truncated(include_path, VARNEL_PATH_SIZE, from_environment);
        return;
    }
    if (last_slash == std::string_view::npos)
        return;
    const std::string_view directory = directory_of(path, last_slash);
    if (directory[0] == '/')
        put_path(include_path, directory);
    else
        put_absolute_path(include_path, directory);
}

// The index of severity in diagnostic_counts: 0 to 7.
size_t severity_slot(int severity)
{
    return static_cast<size_t>(std::clamp(severity, 0, severity_levels - 1));
}

// Counts a diagnostic on parser and on every parser whose Include led to it.
void count_diagnostic(varnel_parser *parser, int severity)
{
    const size_t slot = severity_slot(severity);
    for (parser_state *state = state_of(parser); state; state = state->including)
        ++state->diagnostic_counts[slot];
}

// A zeroed parser record holding the context, the flags and the name
// comparison; null when memory runs out.  A spare record (cleared but for
// its buffers, see clear_for_next_file) is taken in place of a new one.
parser_state *new_parser_state(void *user_context, unsigned long flags,
                               parser_state *spare = nullptr)
{
    parser_state *state =
        spare ? spare : static_cast<parser_state *>(std::calloc(1, sizeof(parser_state)));
    if (!state)
        return nullptr;
    state->origins = &empty_origins;
    varnel_parser *parser = &state->parser;
    parser->user_context = user_context;
    parser->flags = flags;
    parser->compare_names = (flags & VARNEL_IGNORE_CASE) ? strncasecmp : strncmp;
    return state;
}

// Copies name, terminated, to the parser's file name buffer, which is
// replaced when name does not fit it; false when memory for that runs out.
// A new buffer holds a path at least: the next name a spare record takes is
// most often no longer.
bool put_file_name(parser_state *state, std::string_view name)
{
    varnel_parser *parser = &state->parser;
    if (name.size() >= state->file_name_size) {
        const size_t size = std::max<size_t>(name.size() + 1, VARNEL_PATH_SIZE);
        std::free(std::exchange(parser->file_name, nullptr));
        state->file_name_size = 0;
        parser->file_name = static_cast<char *>(std::malloc(size));
        if (!parser->file_name)
            return false;
        state->file_name_size = size;
    }
    std::memcpy(parser->file_name, name.data(), name.size());
    parser->file_name[name.size()] = '\0';
    return true;
}

// Completes a parser whose stream is set: its table array, its copy of name
// (terminated) and its include path, derived from name (whose last '/' is at
// last_slash) and include_path_variable (the value of $VN_INCLUDEPATH).  A
// spare record's array and include path buffer are kept.  When an allocation
// fails the parser is released (its stream closed unless borrowed) and null
// comes back.
varnel_parser *complete_parser(varnel_parser *parser, std::string_view name, size_t last_slash,
                               const varnel_option *options, const char *include_path_variable)
{
    // A spare record's array has initial_table_slots slots or more.
    if (!parser->option_tables)
        parser->option_tables = static_cast<const varnel_option **>(
            std::calloc(initial_table_slots, sizeof(const varnel_option *)));
    if (!put_file_name(state_of(parser), name)) {
        varnel_cleanup(parser);
        return nullptr;
    }
    // Not cleared: what derive_include_path leaves is always terminated.
    if (!parser->include_path)
        parser->include_path = static_cast<char *>(std::malloc(VARNEL_PATH_SIZE));
    if (!parser->option_tables || !parser->include_path) {
        varnel_cleanup(parser);
        return nullptr;
    }
    parser->option_tables[0] = builtin_options;
    parser->option_tables[1] = options;
    parser->option_tables[2] = nullptr;
    parser->option_table_count = 2;
    derive_include_path(parser->include_path, name.data(), last_slash, include_path_variable);
    return parser;
}

// Writes text to stderr with every control character (below 0x20, and 0x7F)
// escaped as \n, \r, \t or \xHH, so that configuration bytes in a file name
// or a message can neither drive the terminal nor forge a diagnostic line.
// The message's own final newline stays one.
void write_escaped(const char *text, bool keep_final_newline)
{
    for (const char *at = text; *at; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte >= 0x20 && byte != 0x7F) {
            putc_unlocked(byte, stderr);
        } else if (byte == '\n' && keep_final_newline && at[1] == '\0') {
            putc_unlocked('\n', stderr);
        } else if (byte == '\n' || byte == '\r' || byte == '\t') {
            putc_unlocked('\\', stderr);
            putc_unlocked(byte == '\n' ? 'n' : byte == '\r' ? 'r' : 't', stderr);
        } else {
            std::fprintf(stderr, "\\x%02x", byte);
        }
    }
}

// "<file_name>:<line_number>: <message>\n" on stderr, escaped.  One lock
// around the writes keeps a diagnostic in one piece when other threads write
// to stderr too.
void write_diagnostic(const varnel_parser *parser, const char *message)
{
    flockfile(stderr);
    write_escaped(parser->file_name, false);
    std::fprintf(stderr, ":%ld: ", parser->line_number);
    write_escaped(message, true);
    putc_unlocked('\n', stderr);
    funlockfile(stderr);
}

} // namespace

varnel_parser *varnel::create_parser(const char *path, const varnel_option *options,
                                     void *user_context, unsigned long flags, int *open_error)
{
    *open_error = 0;
    parser_state *state = new_parser_state(user_context, flags);
    if (!state)
        return nullptr;
    state->parser.file = std::fopen(path, "r");
    if (!state->parser.file) {
        *open_error = errno;
        std::free(state);
        return nullptr;
    }
    state->stream_buffer = static_cast<char *>(std::malloc(top_level_stream_buffer_size));
    if (!state->stream_buffer) {
        std::fclose(state->parser.file);
        std::free(state);
        return nullptr;
    }
    setvbuf(state->parser.file, state->stream_buffer, _IOFBF, top_level_stream_buffer_size);
    return complete_parser(&state->parser, path, std::string_view(path).rfind('/'), options,
                           std::getenv("VN_INCLUDEPATH"));
}

varnel_parser *varnel::create_included_parser(FILE *file, std::string_view path, size_t last_slash,
                                              varnel_parser *including,
                                              const char *include_path_variable)
{
    parser_state *state = new_parser_state(including->user_context, including->flags,
                                           std::exchange(state_of(including)->spare_child, nullptr));
    if (!state) {
        std::fclose(file);
        return nullptr;
    }
    state->parser.file = file;
    return complete_parser(&state->parser, path, last_slash, including->option_tables[1],
                           include_path_variable);
}

varnel_parser *varnel_create(const char *path, const varnel_option *options,
                             void *user_context, unsigned long flags)
{
    int open_error = 0;
    varnel_parser *parser = create_parser(path, options, user_context, flags, &open_error);
    if (parser)
        return parser;
    // errno tells the application why, whatever writing the message does to it.
    if (open_error) {
        std::fprintf(stderr, "Error opening configuration file '%s'\n", path);
        errno = open_error;
    } else {
        errno = ENOMEM;
    }
    return nullptr;
}

varnel_parser *varnel_create_stream(FILE *stream, const char *name, const varnel_option *options,
                                    void *user_context, unsigned long flags)
{
    if (!stream || !name)
        return nullptr;
    parser_state *state = new_parser_state(user_context, flags);
    if (!state)
        return nullptr;
    state->parser.file = stream;
    state->borrowed_stream = true;
    return complete_parser(&state->parser, name, std::string_view(name).rfind('/'), options,
                           std::getenv("VN_INCLUDEPATH"));
}

namespace {

// Closes and releases what parser holds for the file it reads: its stream
// (unless borrowed) and the indexes an application's parser makes.
void release_file_contents(varnel_parser *parser)
{
    if (parser->file && !state_of(parser)->borrowed_stream)
        std::fclose(parser->file);
    // Tested first: an included file's parser has neither (it uses the
    // application parser's), and a call of free costs more than the test.
    if (state_of(parser)->environment)
        release_environment_index(state_of(parser)->environment);
    if (state_of(parser)->names)
        std::free(state_of(parser)->names);
}

// Clears what a closed included file's record holds of that file, field by
// field rather than by zeroing the whole record (cheaper for each
// included file): the next file finds it as a new record but for its
// buffers (table array, file name, include path, line block, stream buffer,
// loop line), the fields the next file's creation sets (context, flags,
// comparison, table count), those read only once set again (the identity
// behind identity_known, the tail behind line_cut), and own_origins, which
// only an application's parser has.
void clear_for_next_file(parser_state *state)
{
    varnel_parser &parser = state->parser;
    parser.file = nullptr;
    parser.at_eof = 0;
    parser.file_size = 0;
    parser.line_number = 0;
    parser.error_handler = nullptr;
    parser.context_checker = nullptr;
    state->borrowed_stream = false;
    state->include_depth = 0;
    state->including = nullptr;
    state->identity_known = false;
    state->expanding_pattern = nullptr;
    state->halt = include_halt::none;
    state->included_files = 0;
    state->listed_entries = 0;
    state->line_cut = false;
    state->line_block_busy = false;
    std::fill(std::begin(state->diagnostic_counts), std::end(state->diagnostic_counts), 0);
    state->lint_muted = false;
    state->line_refused = false;
    state->continued_hash = nullptr;
    state->pattern_matches = 0;
    state->environment = nullptr;
    state->names = nullptr;
    state->suggestion_work = 0;
    state->suggestions_ended = false;
    state->spare_child = nullptr;
    state->origins = &empty_origins;
}

#if defined(__linux__) && defined(__LP64__)
// A field added to the record changes its size: the build stops here until
// clear_for_next_file clears it (or keeps it, saying why) and the size below
// is brought up to date.
static_assert(sizeof(parser_state) == 368, "a new field of parser_state: see clear_for_next_file");
#endif

} // namespace

void varnel::retire_included_parser(varnel_parser *parser, varnel_parser *including)
{
    if (!parser)
        return;
    leave_origins(state_of(parser));
    parser_state *&spare = state_of(including)->spare_child;
    if (spare) {
        varnel_cleanup(parser);
        return;
    }
    release_file_contents(parser);
    parser_state *state = state_of(parser);
    // The spare record its own included files left is released: a retired
    // record holds no more than its own buffers.
    if (state->spare_child)
        varnel_cleanup(&state->spare_child->parser);
    clear_for_next_file(state);
    spare = state;
}

void varnel_cleanup(varnel_parser *parser)
{
    if (!parser)
        return;
    release_file_contents(parser);
    parser_state *state = state_of(parser);
    std::free(parser->file_name);
    std::free(parser->include_path);
    std::free(state->line_block);
    std::free(state->stream_buffer);
    std::free(state->loop_line);
    if (state->spare_child)
        varnel_cleanup(&state->spare_child->parser);
    release_origins(state);
    std::free(parser->option_tables);
    std::free(state);
}

int varnel_register_options(varnel_parser *parser, const varnel_option *options)
{
    int count = parser->option_tables ? parser->option_table_count : 0;
    if (count > INT_MAX - initial_table_slots)
        return 0;
    if (!parser->option_tables || count % 10 == 0) {
        size_t slots = static_cast<size_t>(count) + initial_table_slots;
        void *grown = std::realloc(parser->option_tables, slots * sizeof(const varnel_option *));
        if (!grown)
            return 0;
        parser->option_tables = static_cast<const varnel_option **>(grown);
    }
    parser->option_tables[count] = options;
    parser->option_tables[count + 1] = nullptr;
    parser->option_table_count = count + 1;
    return 1;
}

void varnel_callback(varnel_parser *parser, int kind, varnel_hook function)
{
    // The hook arrives as a generic function pointer and is stored back under
    // its real type, the one it is called through.
    if (kind == VARNEL_HOOK_ERRORS)
        parser->error_handler = reinterpret_cast<varnel_error_handler>(function);
    else if (kind == VARNEL_HOOK_CONTEXT)
        parser->context_checker = reinterpret_cast<varnel_context_checker>(function);
}

int varnel_warning(varnel_parser *parser, int severity, unsigned long code,
                   const char *format, ...)
{
    count_diagnostic(parser, severity);
    va_list arguments;
    va_start(arguments, format);
    char message[VARNEL_LINE_SIZE];
    const int length = std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    if (length < 0)
        message[0] = '\0';
    if (parser->error_handler)
        return parser->error_handler(parser, severity, code, message);
    if (length < static_cast<int>(sizeof message)) {
        write_diagnostic(parser, message);
        return 0;
    }
    // Standard error gets the whole message: formatted once more into a buffer
    // of its size, or cut when that cannot be had.
    malloc_ptr<char> whole(static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1)));
    if (whole) {
        va_start(arguments, format);
        std::vsnprintf(whole.get(), static_cast<size_t>(length) + 1, format, arguments);
        va_end(arguments);
    }
    write_diagnostic(parser, whole ? whole.get() : message);
    return 0;
}

unsigned long varnel_diagnostic_count(const varnel_parser *parser, int severity)
{
    const auto *state = reinterpret_cast<const parser_state *>(parser);
    unsigned long total = 0;
    for (size_t slot = 0; slot <= severity_slot(severity); ++slot)
        total += state->diagnostic_counts[slot];
    return total;
}

namespace {

// The kinds of lint notice whose lines VARNEL_STRICT refuses: those that read
// a line otherwise than it looks.
bool is_strict_kind(unsigned long code)
{
    switch (code) {
    case VARNEL_E_OPEN_QUOTE:
    case VARNEL_E_HASH_IN_WORD:
    case VARNEL_E_BLANKS_AFTER_BACKSLASH:
    case VARNEL_E_CONTROL_CHARACTER:
    case VARNEL_E_EMPTY_QUOTES:
    case VARNEL_E_TOO_MANY_ARGUMENTS:
    case VARNEL_E_CONTINUATION:
    case VARNEL_E_TOGGLE_VALUE:
    case VARNEL_E_NUMBER_VALUE:
    case VARNEL_E_INCLUDE_NAMES:
    case VARNEL_E_INCLUDE_DIRECTORY:
        return true;
    default:
        return false;
    }
}

} // namespace

bool varnel::lint_notice(varnel_parser *parser, unsigned long code, const char *format, ...)
{
    if (!lints(parser))
        return false;
    const bool refuses = (parser->flags & VARNEL_STRICT) && is_strict_kind(code);
    if (!refuses && !(parser->flags & VARNEL_LINT))
        return false;
    char message[VARNEL_LINE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    if (std::vsnprintf(message, sizeof message, format, arguments) < 0)
        message[0] = '\0';
    va_end(arguments);
    if (refuses)
        state_of(parser)->line_refused = true;
    varnel_warning(parser, refuses ? VARNEL_SEV_ERROR : VARNEL_SEV_NOTICE, code, "%s", message);
    return refuses;
}
