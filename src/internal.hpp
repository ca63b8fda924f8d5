// What every source file of libvarnel needs and nobody else sees: the hot
// path's attributes and the byte scans, the parser's private record, the
// lint and blank helpers, the string pieces, the parse loop's entry and
// what it takes from line input.
#ifndef VARNEL_INTERNAL_HPP
#define VARNEL_INTERNAL_HPP

#include "varnel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <sys/types.h>

// The hot path's attributes, spelled once.  Each use says why it is there;
// what the uses save is recorded in bench/figures.md, which
// bench/figures.sh makes again (configuring with -DVARNEL_PLAIN_HOT_PATH=ON
// removes them all at once).  An attribute that saves nothing measurable is
// not used.
#if defined(VARNEL_PLAIN_HOT_PATH)
#define VARNEL_ALWAYS_INLINE inline
#define VARNEL_NOINLINE
#else
#define VARNEL_ALWAYS_INLINE [[gnu::always_inline]] inline
#define VARNEL_NOINLINE [[gnu::noinline]]
#endif
// A path no ordinary parse takes (lint notices, refused lines): kept out of
// the hot functions' code and frames.
#define VARNEL_COLD [[gnu::cold, gnu::noinline]]
// Out of line for its frame, not for speed: its stack buffers (an argument, a
// struct stat) stay out of the frames of a chain of included files, which all
// share one stack.  Never dropped, whatever VARNEL_PLAIN_HOT_PATH says.
#define VARNEL_OWN_FRAME [[gnu::noinline]]

// The byte scans of the hot loops, which use the attributes above.
#include "scan.hpp"

namespace varnel {

// Severities run from 0 (the gravest) to 7, as syslog priorities do.
constexpr int severity_levels = 8;

// The reusable buffer of a parser's line commands (dispatch.cpp).
struct command_block;
// The hashed names of the environment (environment.hpp).
struct environment_index;
// The hashed names of a parser's option tables (dispatch.cpp).
struct name_index;
// Where the options of a parse were set (origins.hpp).
struct origin_cache;
struct origin_store;

// Why the Include line being handled on a parser ends before all its files
// are read.
enum class include_halt : unsigned char {
    none,
    // The error handler stopped the parse of an included file: the Include
    // line ends the loops of this parser too.
    stopped,
    // The limit of included files was reached (reported): the parse goes on.
    limit,
};

// The state of a parser that the public record does not show.  varnel_create
// allocates this record; the public parser is its first member, so a
// varnel_parser * handed out by the library converts back to it.  The
// record of an included file is taken again for the next one: a field that
// the next file must find as a new record has it is cleared by
// clear_for_next_file (core.cpp), field by field; a new field fails the
// build there until it is.
struct parser_state {
    varnel_parser parser;
    // Set for a parser made by varnel_create_stream: the stream belongs to
    // the application, so varnel_cleanup leaves it open.
    bool borrowed_stream;
    // Number of files between this one and the file the application opened:
    // 0 for the application's parser, one more for each nested Include.
    int include_depth;
    // The parser whose Include line made this one; null for a parser the
    // application made.  The chain up to the application's parser is what an
    // include loop is tested against.
    parser_state *including;
    // The device and inode of the file this parser reads, learnt from the
    // open stream when an include chain first needs them (identity_known).
    bool identity_known;
    dev_t device;
    ino_t inode;
    // The pattern (the joined path) this parser's Include handler is
    // expanding right now, or null.
    const char *expanding_pattern;
    // Set while an Include line of this parser is to end early; cleared by
    // the Include handler, which tells the loop of a stopped parse.
    include_halt halt;
    // Of the application's parser: the files its parse has included so far,
    // and the directory entries its Include patterns have listed, at any
    // depth.
    long included_files;
    long listed_entries;
    // Set by varnel_get_next_line when the line it delivered filled the line
    // buffer without reaching a newline: a piece of a longer physical line,
    // unless the input ends right there.
    bool line_cut;
    // The last three characters of that piece: the end of its physical line
    // (a backslash, CR, LF, and the character before the backslash) may begin
    // inside it, and discard_rest_of_line needs them for the continuation test.
    char cut_tail[3];
    // The slot array and texts of the current line's command, allocated at
    // the first line and reused; null before, or without memory (lines then
    // allocate as varnel_set_command does).  Released by varnel_cleanup.
    command_block *line_block;
    // True while a line's command lives in line_block: a line handled from
    // inside a handler on the same parser builds its command elsewhere.
    bool line_block_busy;
    // Diagnostics reported on this parser and the parsers nested under it,
    // by severity.
    unsigned long diagnostic_counts[severity_levels];
    // Set while a later candidate of a line (VARNEL_SHARED_NAMES) tokenizes
    // the text again: its lint notices were given for the first candidate.
    bool lint_muted;
    // Set when a check of VARNEL_STRICT refused the line being read: its
    // handler is not called.  Cleared as each line of a loop begins.
    bool line_refused;
    // The '#' that a comment line pulled in by a continuation brought into
    // the line being read: told as the continuation, not as a glued comment.
    const char *continued_hash;
    // Files that Include patterns of this parser's lines have matched so
    // far, so that a pattern matching none can be told under VARNEL_LINT.
    size_t pattern_matches;
    // The ${NAME} index, made with the first line's command block; parsers of
    // included files use the application parser's.  Released by varnel_cleanup.
    environment_index *environment;
    // The option name index, made with the first line's command block and again
    // when the tables change; parsers of included files search the application
    // parser's, whose tables begin with theirs.  Released by varnel_cleanup.
    name_index *names;
    // Of the application's parser: the work its parse has spent on
    // suggestions for unknown names, and whether it was told that they ran
    // out (dispatch.cpp).
    size_t suggestion_work;
    bool suggestions_ended;
    // The buffer its stream reads into, of a parser that opened its file
    // (null: the C library's own), and the line buffer of an included file's
    // loop, off the shared stack.  An included file's are kept with the
    // record for the next included file (see retire_included_parser), as
    // its line block, file name, include path and table array are.  Released
    // by varnel_cleanup, after the stream is closed.
    char *stream_buffer;
    char *loop_line;
    // Bytes of the buffer at parser.file_name: a copy of a longer name takes
    // a new one, a shorter name is copied into it (the record of an included
    // file keeps it for the next one's name).
    size_t file_name_size;
    // The record of the last included file's parser, closed and emptied but
    // for its buffers, for the next one's (see retire_included_parser).
    // Released by varnel_cleanup.
    parser_state *spare_child;
    // The cache that this parser's accepted lines find their origins in:
    // the store's once the parser joined it at its first accepted line
    // (then the store owns the file name of an included file's parser:
    // origins point at it), empty_origins before.
    origin_cache *origins;
    // Of the application's parser: the origins of its whole parse, made at
    // the first accepted line of any of its files.  Released by
    // varnel_cleanup.
    origin_store *own_origins;
};

static_assert(offsetof(parser_state, parser) == 0,
              "the public parser must start the private record");

inline parser_state *state_of(varnel_parser *parser)
{
    return reinterpret_cast<parser_state *>(parser);
}

// The parser the application made, at the top of state's include chain.
inline parser_state *top_of(parser_state *state)
{
    while (state->including)
        state = state->including;
    return state;
}

// The flags under which the lint checks run: for notices, for the errors of
// the strict kinds, or both.
constexpr unsigned long checked_flags = VARNEL_LINT | VARNEL_STRICT;

// True when the lint checks of parser are to run now.
inline bool lints(varnel_parser *parser)
{
    return (parser->flags & checked_flags) && !state_of(parser)->lint_muted;
}

// Reports what a lint check found, of the kind code (VARNEL_E_OPEN_QUOTE
// ...), when lints(parser): under VARNEL_STRICT a strict kind as an error
// that refuses the line (line_refused is set, and true is returned), other
// kinds under VARNEL_LINT as a notice.  Its callers sit on paths that are
// rare in any file, so a parse without the flags pays nothing for it.
VARNEL_COLD bool lint_notice(varnel_parser *parser, unsigned long code, const char *format, ...)
    VARNEL_PRINTF(3, 4);

// A blank in the POSIX locale: space, \t, \n, \v, \f, \r.  Tested directly so
// that neither the application's locale nor a negative char can change it.
constexpr bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// is_blank for every byte, looked up where blanks are skipped: a load and a
// test instead of two comparisons.
inline constexpr auto blank_bytes = [] {
    std::array<bool, 256> blanks{};
    for (int c = 0; c < 256; ++c)
        blanks[c] = is_blank(static_cast<char>(c));
    return blanks;
}();

inline char *skip_blanks(char *text)
{
    while (blank_bytes[static_cast<unsigned char>(*text)])
        ++text;
    return text;
}

// The length of text without the blanks that end it (its line ending), as a
// message shows a piece of a line.
inline int shown_length(const char *text)
{
    size_t length = strnlen(text, VARNEL_LINE_SIZE);
    while (length > 0 && blank_bytes[static_cast<unsigned char>(text[length - 1])])
        --length;
    return static_cast<int>(length);
}

// varnel_create without its message on stderr: null when path cannot be
// opened (*open_error then holds the errno of the failed open) or memory
// runs out (*open_error 0).
varnel_parser *create_parser(const char *path, const varnel_option *options, void *user_context,
                             unsigned long flags, int *open_error);

// varnel_command_loop over lines read into line, a buffer of loop_line_size
// bytes: also the loop of an included file, whose line must not live on the
// stack.
int command_loop_with(varnel_parser *parser, char *line);

// The line buffer of a parse loop: a line and the bytes cleared behind it.
constexpr size_t loop_line_size = VARNEL_LINE_SIZE + line_read_ahead;

// The message of an Include line whose included file's parse the error
// handler stopped: varnel_command_loop ends on it without reporting it, and
// varnel_command_loop_until_error returns it.
extern const char included_parse_stopped[];

// Copies src into dest of size bytes, cut to size - 1 characters.
inline void copy_truncated(char *dest, size_t size, const char *src)
{
    size_t length = std::strlen(src);
    if (length >= size)
        length = size - 1;
    std::memcpy(dest, src, length);
    dest[length] = '\0';
}

// A new malloc'd copy of text, terminated; null when memory runs out.
[[nodiscard]] inline char *duplicate(std::string_view text)
{
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// Pieces of a string_view without its substr, which throws out_of_range and
// so would tie the library to the C++ runtime: a position past the end is
// taken as the end.
constexpr std::string_view leading(std::string_view text, size_t count)
{
    return {text.data(), std::min(count, text.size())};
}
constexpr std::string_view trailing_from(std::string_view text, size_t position)
{
    position = std::min(position, text.size());
    return {text.data() + position, text.size() - position};
}
constexpr bool begins_with(std::string_view text, std::string_view prefix)
{
    return leading(text, prefix.size()) == prefix;
}

// Owner of a malloc'd block, released with free.
struct free_deleter {
    void operator()(void *block) const { std::free(block); }
};
template <typename T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

// The option name of the line being handled on this thread, as written in
// the line and cut to VARNEL_NAME_SIZE characters (dispatch.cpp).
extern thread_local char current_option_name[VARNEL_NAME_SIZE + 1];

// The pieces of get_path and get_cwd, names without prefix that a program may
// define itself: the library calls only these, and a static link leaves the
// public ones out (an archive member each: get_path.cpp, get_cwd.cpp).

// The directory part of path, terminated, into the VARNEL_PATH_SIZE bytes
// at directory; false when path holds no '/'.
bool directory_part(const char *path, char *directory);
// The current directory into the VARNEL_PATH_SIZE bytes at current: empty
// when it is unknown or longer.
void current_directory(char *current);
// A new zero-filled buffer of VARNEL_PATH_SIZE bytes, or null.
char *new_path_buffer();

// The library's own option table: Include and IncludePath, then the
// terminator.  It is option_tables[0] of every parser.
extern const varnel_option builtin_options[3];

// next_line's result at the end of the input.
constexpr size_t no_line = static_cast<size_t>(-1);

// The part of line_was_cut that peeks at the input.
bool input_goes_on_after_cut(varnel_parser *parser);

// For the parse loops: true when the last line delivered filled the buffer
// without a newline and more than a line feed follows (a lone line feed is
// taken: the 4095-character line is whole).  Otherwise the peeked byte stays
// in the input, and line_number and at_eof are unchanged.
inline bool line_was_cut(varnel_parser *parser)
{
    return state_of(parser)->line_cut && input_goes_on_after_cut(parser);
}

// discard_rest_of_line for a line a here-document might begin: what the
// logical line holds from line + from on (line, of VARNEL_LINE_SIZE bytes,
// holds its piece delivered last, of length bytes) is kept at the start of
// line without its leading blanks and continuations, cut and terminated to
// fit.  Returns false when it did not fit.
bool keep_rest_of_line(varnel_parser *parser, char *line, size_t from, size_t length);

// Drops the rest of the physical line delivered last, uncounted, and the
// continuation lines of its logical line, counted.  A file that ends where a
// continuation was expected ends the parse as varnel_get_next_line does.
// Does nothing after a complete line.
void discard_rest_of_line(varnel_parser *parser);

} // namespace varnel

#endif
