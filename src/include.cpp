// Includes: the built-in Include and IncludePath options, the nested parse of
// an included file, and Include patterns.  The Include handler joins the
// include path and the name, then either parses the one file or splits the
// pattern at its first wildcard and expands it directory level by directory
// level, parsing every file that fits; each file is read by a child parser
// that inherits the including parser's tables, context, flags and hooks.
#include "environment.hpp"
#include "included.hpp"
#include "internal.hpp"
#include "probe.hpp"

#include <dirent.h>
#include <fnmatch.h>
#if __has_include(<stdio_ext.h>)
#include <stdio_ext.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

using namespace varnel;

namespace {

// Files an Include chain of distinct files may stack up below the
// application's file.  A loop (a file or a pattern that is already being
// read further up the chain) is refused at once with the same message.
constexpr int max_include_depth = 64;

// Included files one parse of the application's file may read in all: files
// that include each other several times (a diamond of 41 files, each
// including the next one twice, would take 2^40 parses) end there.
constexpr long max_included_files = 100000;

// The two characters that make an Include name a pattern.
constexpr std::string_view wildcard_characters = "*?";

bool holds_wildcard(std::string_view text)
{
    return text.find_first_of(wildcard_characters) != std::string_view::npos;
}

// An include loop would nest beyond any limit: it gets the limit's message.
void report_nesting_too_deep(varnel_parser *parser)
{
    varnel_warning(parser, VARNEL_SEV_WARNING, VARNEL_E_INCLUDE, "Include nesting too deep (>%d)",
                   max_include_depth);
}

// A file that is lost to the parse of including although it is there: it
// cannot be opened, or there is no memory to read it.
void report_not_included(varnel_parser *including, const char *path, int error)
{
    varnel_warning(including, VARNEL_SEV_WARNING, VARNEL_E_INCLUDE,
                   "Cannot open %s for inclusion: %s", path, std::strerror(error));
}

// What an open stream reads, as far as the include chain needs to know.
enum class stream_kind { unknown, directory, other };

// Learns which file the parser reads (device and inode of its open stream),
// and whether it is a directory; unknown when the stream cannot be examined.
// Out of line: a frame of the nesting keeps no struct stat.
VARNEL_OWN_FRAME stream_kind learn_identity(parser_state *state)
{
    struct stat status;
    if (fstat(fileno(state->parser.file), &status) != 0)
        return stream_kind::unknown;
    state->device = status.st_dev;
    state->inode = status.st_ino;
    state->identity_known = true;
    return S_ISDIR(status.st_mode) ? stream_kind::directory : stream_kind::other;
}

// True when child, whose identity is known, reads a file that including or
// one of the parsers above it is reading: parsing it would start an include
// loop.
bool already_being_read(const parser_state *child, parser_state *including)
{
    for (parser_state *above = including; above; above = above->including)
        if ((above->identity_known || learn_identity(above) != stream_kind::unknown) &&
            above->device == child->device && above->inode == child->inode)
            return true;
    return false;
}

// True when including or one of the parsers above it is expanding pattern:
// expanding it again would parse every file it fits once more at each level.
bool already_being_expanded(const parser_state *including, const char *pattern)
{
    for (const parser_state *above = including; above; above = above->including)
        if (above->expanding_pattern && std::strcmp(above->expanding_pattern, pattern) == 0)
            return true;
    return false;
}

// Under the lint checks: a directory opens as a file but holds no lines; its
// author most likely meant the files in it.  True when the check refuses the
// line (VARNEL_STRICT).  Out of line: a frame of the nesting keeps no struct
// stat.
VARNEL_OWN_FRAME bool lint_directory(varnel_parser *parser, const char *path)
{
    struct stat status;
    if (stat(path, &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    const size_t length = std::strlen(path);
    const char *separator = length > 0 && path[length - 1] == '/' ? "" : "/";
    return lint_notice(parser, VARNEL_E_INCLUDE_DIRECTORY,
                "Include of a directory: '%s' is not a file and nothing is read from it; "
                "to read the files in it, write a pattern such as '%s%s*.conf'",
                path, path, separator);
}

// An included file's stream is its parser's own, which one thread uses at a
// time: the C library need not lock it in setvbuf and fclose.  Where the C
// library cannot be told, the stream locks as usual.
void lock_by_caller(FILE *file)
{
#if defined(FSETLOCKING_BYCALLER)
    __fsetlocking(file, FSETLOCKING_BYCALLER);
#else
    (void)file;
#endif
}

// The buffer an included file's stream reads into, kept with its parser's
// record, so that a directory of small files costs no buffer each (nor the
// stat by which the C library sizes its own).
constexpr size_t included_stream_buffer_size = 4096;

void report_cannot_open(varnel_parser *parser, const char *path);

// True when an open failed for want of descriptors or memory, not because
// the file is missing or may not be read.
bool lacks_resources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// True once the Include line being handled on parser is to end early: the
// parse of one of its files was stopped, or the limit of included files was
// reached.
bool include_halted(varnel_parser *parser)
{
    return state_of(parser)->halt != include_halt::none;
}

// Counts one more included file against the limit of the whole parse (kept
// by top, the application's parser); false (reported once for the Include
// line, which then ends) when it is reached.
bool admit_included_file(varnel_parser *including, parser_state *top)
{
    if (top->included_files < max_included_files) {
        ++top->included_files;
        return true;
    }
    varnel_warning(including, VARNEL_SEV_WARNING, VARNEL_E_INCLUDE,
                   "Too many included files (>%ld)", max_included_files);
    state_of(including)->halt = include_halt::limit;
    return false;
}

// A directory opens like a file, but cannot be read: it is reported at the
// Include line that named it, not on its own parser before its first line.
void report_directory(varnel_parser *including, const char *path)
{
    varnel_warning(including, VARNEL_SEV_ERROR, VARNEL_E_FILE_ACCESS, "Cannot read %s: %s", path,
                   std::strerror(EISDIR));
}

// Owner of an included file's parser, retired to the including parser.
struct parser_retirement {
    varnel_parser *including;
    void operator()(varnel_parser *parser) const { retire_included_parser(parser, including); }
};
using parser_ptr = std::unique_ptr<varnel_parser, parser_retirement>;

// $VN_INCLUDEPATH as it stands when a file is included, which a handler of
// the file before may have changed: what getenv gives, the first entry of
// environ with the name.  Searched here rather than in the environment index:
// the variable is most often not set, and only a search of the whole
// environment tells that.  An entry is compared only when its first byte
// fits, and the name needs no strlen, as getenv's would.
const char *include_path_variable()
{
    constexpr std::string_view entry_head = "VN_INCLUDEPATH=";
    char **entry = environ;
    if (!entry)
        return nullptr;
    for (; *entry; ++entry)
        if ((*entry)[0] == entry_head[0] &&
            std::strncmp(*entry, entry_head.data(), entry_head.size()) == 0)
            return *entry + entry_head.size();
    return nullptr;
}

// Parses path (terminated, its last '/' at last_slash, npos for none) in a
// child parser with the including parser's first application table (all with
// all_tables), context, flags and hooks; false, reported, when the file is
// missing or unreadable (no descriptors or memory: reported, and counted as
// read).  Its buffers are kept with the child's record (the including
// parser's spare child), off the shared stack; a stop asked in the child ends
// the including Include line too.
bool parse_included_file(varnel_command *command, std::string_view path, size_t last_slash,
                         bool all_tables)
{
    varnel_parser *including = command->parser;
    parser_state *including_state = state_of(including);
    // Opened first, in place of a test that it can be read: that would be
    // one system call more for every file.
    FILE *file = std::fopen(path.data(), "r");
    if (!file) {
        const int error = errno;
        if (lacks_resources(error)) {
            report_not_included(including, path.data(), error);
            return true;
        }
        report_cannot_open(including, path.data());
        return false;
    }
    lock_by_caller(file);
    if (lints(including) && lint_directory(including, path.data())) {
        std::fclose(file);
        return true;
    }
    const int depth = including_state->include_depth;
    if (depth >= max_include_depth) {
        std::fclose(file);
        report_nesting_too_deep(including);
        return true;
    }
    parser_state *top = top_of(including_state);
    if (!admit_included_file(including, top)) {
        std::fclose(file);
        return true;
    }
    const parser_ptr owned_child(create_included_parser(file, path, last_slash, including,
                                                        include_path_variable()),
                                 {including});
    varnel_parser *child = owned_child.get();
    if (!child) {
        report_not_included(including, path.data(), ENOMEM);
        return true;
    }
    parser_state *child_state = state_of(child);
    if (!child_state->stream_buffer)
        child_state->stream_buffer = static_cast<char *>(std::malloc(included_stream_buffer_size));
    if (child_state->stream_buffer)
        setvbuf(file, child_state->stream_buffer, _IOFBF, included_stream_buffer_size);
    // A file that cannot be examined is taken as new: the nesting limit
    // still bounds it.
    const stream_kind kind = learn_identity(child_state);
    if (kind != stream_kind::unknown && already_being_read(child_state, including_state)) {
        report_nesting_too_deep(including);
        return true;
    }
    if (kind == stream_kind::directory) {
        report_directory(including, path.data());
        return true;
    }
    if (!child_state->loop_line)
        child_state->loop_line = static_cast<char *>(std::malloc(loop_line_size));
    if (!child_state->loop_line) {
        report_not_included(including, path.data(), ENOMEM);
        return true;
    }
    child_state->include_depth = depth + 1;
    child_state->including = including_state;
    if (all_tables)
        for (int index = 2; const varnel_option *table = including->option_tables[index]; ++index)
            varnel_register_options(child, table);
    child->error_handler = including->error_handler;
    child->context_checker = including->context_checker;
    if (command_loop_with(child, child_state->loop_line) == 0)
        including_state->halt = include_halt::stopped;
    return true;
}

void report_cannot_open(varnel_parser *parser, const char *path)
{
    varnel_warning(parser, VARNEL_SEV_WARNING, VARNEL_E_INCLUDE,
                   "Cannot open %s for inclusion.\nIncludePath is '%s'\n", path,
                   parser->include_path);
}

// A pattern cut at its first wildcard (found false when it holds none, or
// memory ran out), its pieces released with it.
struct wildcard_split {
    explicit wildcard_split(const char *pattern)
        : found(varnel_find_wild_card(pattern, &wildcard, &dir, &prefix, &rest) >= 0)
    {
    }
    ~wildcard_split() { varnel_wild_card_cleanup(dir, prefix); }
    wildcard_split(const wildcard_split &) = delete;
    wildcard_split &operator=(const wildcard_split &) = delete;

    char wildcard = '\0';
    char *dir = nullptr;
    char *prefix = nullptr;
    const char *rest = nullptr;
    const bool found; // last: set once the pieces above are initialized
};

// Under the lint checks, for a pattern that matched nothing: an existing
// directory that holds no match is the drop-in idiom, but one that cannot be
// listed most likely has a mistake in its name.
VARNEL_COLD void lint_unlisted_directory(varnel_parser *parser, const char *pattern,
                                         const char *dir)
{
    const char *listed = *dir ? dir : ".";
    if (DIR *listing = opendir(listed)) {
        closedir(listing);
        return;
    }
    const int error = errno;
    lint_notice(parser, VARNEL_E_INCLUDE_NO_MATCH,
                "Include pattern '%s' matches no file: its directory '%s' cannot be listed "
                "(%s), nothing is included",
                pattern, listed, std::strerror(error));
}

// Expands the pattern path: every file that fits it is parsed.  A pattern
// already being expanded further up the include chain is refused, and a
// failed expansion (a split that memory cannot be had for included) is
// reported on the including parser.
void include_pattern(varnel_command *command, const char *path)
{
    varnel_parser *including = command->parser;
    parser_state *state = state_of(including);
    if (already_being_expanded(state, path)) {
        report_nesting_too_deep(including);
        return;
    }
    int result = -1;
    const size_t matches_before = state->pattern_matches;
    if (const wildcard_split split(path); split.found) {
        const char *outer_pattern = std::exchange(state->expanding_pattern, path);
        result = varnel_handle_wild_card(command, split.wildcard, split.dir, split.prefix,
                                         split.rest);
        state->expanding_pattern = outer_pattern;
        if (result >= 0 && state->pattern_matches == matches_before && lints(including))
            lint_unlisted_directory(including, path, split.dir);
    }
    if (result < 0)
        varnel_warning(including, VARNEL_SEV_WARNING, VARNEL_E_INCLUDE,
                       "Error occured while attempting to process %s for inclusion.\n"
                       "IncludePath is '%s'\n",
                       path, including->include_path);
}

// Parses the file path names, or every file that fits when it is a pattern.
// A name holding a wildcard is always a pattern: were it taken as a file name
// when memory for its split runs out, a file named like the pattern itself
// could be parsed in place of the files that fit it.
void include_path_or_pattern(varnel_command *command, const char *path)
{
    if (holds_wildcard(path))
        include_pattern(command, path);
    else
        parse_included_file(command, path, std::string_view(path).rfind('/'), false);
}

// Include NAME: a relative NAME resolves against the include path (the
// joined path is allocated: the handler's frame stays on the stack while the
// files it includes are parsed).  Failures are reported on the including
// parser.  The handler succeeds unless the error handler stopped the parse of
// an included file: then its message ends the including loops too.
const char *include_option_handler(varnel_command *command, void *)
{
    const char *name = command->data.text;
    if (!name)
        return nullptr; // a bare Include: the missing argument was reported
    if (command->arg_count > 1 && command->data.args[1] && lints(command->parser) &&
        lint_notice(command->parser, VARNEL_E_INCLUDE_NAMES,
                    "Include takes one name: the rest of the line, from '%s' on, is ignored",
                    command->data.args[1]))
        return nullptr;
    varnel_parser *including = command->parser;
    const char *include_path = including->include_path;
    state_of(including)->halt = include_halt::none;
    if (include_path[0] == '\0' || name[0] == '/') {
        include_path_or_pattern(command, name);
    } else {
        // One separator is always counted, also when the include path ends with '/'.
        const size_t base_length = std::strlen(include_path);
        const size_t name_length = std::strlen(name);
        if (base_length + name_length + 1 >= VARNEL_PATH_SIZE) {
            varnel_warning(including, VARNEL_SEV_WARNING, VARNEL_E_INCLUDE,
                           "Absolute filename too long (>%d)", VARNEL_PATH_SIZE);
            return nullptr;
        }
        malloc_ptr<char> joined(static_cast<char *>(std::malloc(VARNEL_PATH_SIZE)));
        if (!joined) {
            report_not_included(including, name, ENOMEM);
            return nullptr;
        }
        std::memcpy(joined.get(), include_path, base_length);
        size_t at = base_length;
        if (include_path[base_length - 1] != '/')
            joined.get()[at++] = '/';
        std::memcpy(joined.get() + at, name, name_length + 1);
        include_path_or_pattern(command, joined.get());
    }
    const include_halt halt = std::exchange(state_of(including)->halt, include_halt::none);
    return halt == include_halt::stopped ? included_parse_stopped : nullptr;
}

// IncludePath DIR: relative Include names of the lines that follow resolve
// against DIR.  $VN_INCLUDEPATH, when set, wins over the file.
const char *include_path_option_handler(varnel_command *command, void *)
{
    if (environment_value(command->parser, "VN_INCLUDEPATH") || !command->data.text)
        return nullptr;
    copy_truncated(command->parser->include_path, VARNEL_PATH_SIZE, command->data.text);
    return nullptr;
}

} // namespace

namespace varnel {

constexpr const char include_name[] = "Include";
constexpr const char include_path_name[] = "IncludePath";

const varnel_option builtin_options[3] = {
    {include_name, VARNEL_TYPE_STRING, include_option_handler, nullptr, 0},
    {include_path_name, VARNEL_TYPE_STRING, include_path_option_handler, nullptr, 0},
    VARNEL_LAST_OPTION,
};

} // namespace varnel

// ---- Wildcard path splitting ----------------------------------------------
// A pattern splits at its first '*' or '?': the directory to list (with its
// '/'), the prefix, the wildcard, and the rest, which points into the pattern.

namespace {

// Length of the directory part: up to and including the last '/' of the text
// before the first wildcard, or 0 when that text holds no '/'.
size_t directory_part_length(std::string_view before_wildcard)
{
    const size_t last_slash = before_wildcard.rfind('/');
    return last_slash == std::string_view::npos ? 0 : last_slash + 1;
}

void copy_piece(char *piece, const char *source, size_t length)
{
    std::memcpy(piece, source, length);
    piece[length] = '\0';
}

} // namespace

int varnel_find_wild_card(const char *path, char *wildcard, char **dir, char **prefix,
                          const char **rest)
{
    const std::string_view pattern(path);
    if (!wildcard || pattern.empty() || !dir || !prefix || !rest)
        return -1;
    const size_t wildcard_index = pattern.find_first_of(wildcard_characters);
    // An index the int result cannot hold is treated as no split at all.
    if (wildcard_index == std::string_view::npos ||
        wildcard_index > static_cast<size_t>(INT_MAX))
        return -1;

    const size_t dir_length = directory_part_length(leading(pattern, wildcard_index));
    const size_t prefix_length = wildcard_index - dir_length;
    // Both pieces are allocated before either is tested: when one of them
    // fails, the other stays in its output for the caller to release.
    *dir = static_cast<char *>(std::malloc(dir_length + 1));
    *prefix = static_cast<char *>(std::malloc(prefix_length + 1));
    if (!*prefix || !*dir)
        return -1;
    copy_piece(*dir, path, dir_length);
    copy_piece(*prefix, path + dir_length, prefix_length);
    *wildcard = path[wildcard_index];
    *rest = path + wildcard_index + 1;
    return static_cast<int>(wildcard_index);
}

int varnel_is_wild_card(int c)
{
    // Only the low 8 bits name the character; 0 is never a wildcard.
    const auto low_byte = static_cast<unsigned char>(c);
    return wildcard_characters.find(static_cast<char>(low_byte)) != std::string_view::npos;
}

void varnel_wild_card_cleanup(char *dir, char *prefix)
{
    std::free(dir);
    std::free(prefix);
}

// ---- Wildcard name matching -----------------------------------------------
// A match gives 1 when the rest holds a further wildcard (a deeper level
// follows), 0 when the name fits the last level, -1 when it does not fit.

namespace {

// True for a directory's links to itself and its parent, which fit no level.
constexpr bool is_directory_link(std::string_view name)
{
    return name == "." || name == "..";
}

} // namespace

int varnel_strcmp_from_back(const char *a, const char *b)
{
    const std::string_view first(a);
    const std::string_view second(b);
    const bool suffix = first.size() >= second.size() ? first.ends_with(second)
                                                       : second.ends_with(first);
    return suffix ? 0 : -1;
}

namespace {

// varnel_star_match on views, for an entry that is no directory link (a
// level's listing holds none); deeper tells whether tail holds a wildcard,
// which a level learns once for all its entries.
int star_fit(std::string_view entry, std::string_view head, std::string_view tail, bool deeper)
{
    if (!begins_with(entry, head))
        return -1;
    if (deeper)
        return 1;
    // The '*' stands for zero or more characters, so prefix and rest must
    // not overlap inside the name.
    if (entry.size() < head.size() + tail.size())
        return -1;
    // Compared in place, not by ends_with, whose memcmp call costs more than
    // the few characters of a pattern's end.
    return same_name(entry.data() + entry.size() - tail.size(), tail.data(), tail.size()) ? 0 : -1;
}

// varnel_question_mark_match on views, for an entry that is no directory
// link.  At the last level every name with the prefix fits, whatever follows
// it: the rest only tells whether a deeper level follows.
int question_mark_fit(std::string_view entry, std::string_view head, bool deeper)
{
    if (!begins_with(entry, head))
        return -1;
    return deeper ? 1 : 0;
}

} // namespace

int varnel_star_match(const char *name, const char *prefix, const char *rest)
{
    return is_directory_link(name) ? -1 : star_fit(name, prefix, rest, holds_wildcard(rest));
}

int varnel_question_mark_match(const char *name, const char *prefix, const char *rest)
{
    return is_directory_link(name) ? -1 : question_mark_fit(name, prefix, holds_wildcard(rest));
}

// ---- Wildcard directory expansion ---------------------------------------------
// A level lists its directory: an entry that fits the last level is parsed, one
// that fits a deeper level becomes a more specific pattern for the next level.
// The levels of an expansion are kept in a block of their own, not in frames
// of a recursion: the stack a pattern takes does not grow with its wildcards.

namespace {

// The longest pattern a level expands; every deeper pattern fits the same.
constexpr size_t max_pattern_length = VARNEL_PATH_SIZE - 1;

// Directory entries the Include patterns of one parse of the application's
// file may list in all, at any depth: what a pattern costs beyond the files
// it parses is bounded too.
constexpr long max_listed_entries = 1000000;

struct directory_closer {
    void operator()(DIR *listing) const { closedir(listing); }
};

// A growing array of trivially copyable items in one malloc'd block, released
// with it.
template <typename T>
class item_block {
public:
    item_block() = default;
    ~item_block() { std::free(items_); }
    item_block(const item_block &) = delete;
    item_block &operator=(const item_block &) = delete;

    // Room for count more items at the end, for the caller to fill; null when
    // memory runs out, and the block is then unchanged.
    T *extend(size_t count)
    {
        if ((!items_ || count > capacity_ - size_) && !grow(count))
            return nullptr;
        T *room = items_ + size_;
        size_ += count;
        return room;
    }

    // Empties the block; its memory is kept for what comes next.
    void clear() { size_ = 0; }

    size_t size() const { return size_; }
    T *begin() { return items_; }
    T *end() { return items_ + size_; }
    const T *begin() const { return items_; }
    const T *end() const { return items_ + size_; }
    const T *data() const { return items_; }
    const T &operator[](size_t index) const { return items_[index]; }

private:
    // Doubles the capacity until count more items fit.
    bool grow(size_t count)
    {
        size_t capacity = capacity_ ? capacity_ : 8;
        while (capacity - size_ < count) {
            if (capacity > SIZE_MAX / 2 / sizeof(T))
                return false;
            capacity *= 2;
        }
        void *grown = std::realloc(items_, capacity * sizeof(T));
        if (!grown)
            return false;
        items_ = static_cast<T *>(grown);
        capacity_ = capacity;
        return true;
    }

    T *items_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Malloc'd copies of strings in a growing array, released with it.
class string_list {
public:
    string_list() = default;
    ~string_list()
    {
        for (char *text : texts_)
            std::free(text);
    }
    string_list(const string_list &) = delete;
    string_list &operator=(const string_list &) = delete;

    // Puts a copy of text at index (at most size()); false when memory runs
    // out, and the list is then unchanged.
    bool insert(size_t index, const char *text)
    {
        char *copy = strdup(text);
        if (!copy)
            return false;
        char **slot = texts_.extend(1);
        if (!slot) {
            std::free(copy);
            return false;
        }
        char **at = texts_.begin() + index;
        std::memmove(at + 1, at, static_cast<size_t>(slot - at) * sizeof(char *));
        *at = copy;
        return true;
    }

    size_t size() const { return texts_.size(); }
    const char *operator[](size_t index) const { return texts_[index]; }

private:
    item_block<char *> texts_;
};

// What a directory entry is, as far as the listing tells without a stat.
enum class entry_kind : unsigned char {
    unknown,           // a link (it may lead to anything), or not told
    file_or_directory, // read as it is
    special,           // a FIFO, a socket or a device
};

entry_kind kind_of(const dirent *entry)
{
#if defined(_DIRENT_HAVE_D_TYPE)
    switch (entry->d_type) {
    case DT_REG:
    case DT_DIR:
        return entry_kind::file_or_directory;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
        return entry_kind::special;
    default:
        break;
    }
#endif
    (void)entry;
    return entry_kind::unknown;
}

// An entry of a sorted listing: its name and what it is.
struct listed_entry {
    std::string_view name;
    entry_kind kind;
};

// The entry names of a directory in byte order (strcmp): the order a
// listing delivers depends on the file system, and which of two included
// files comes first must not.  The names are kept in one block of text, so
// that a listing costs no allocation per name; the names that begin with a
// given text stand together, found by a binary search.
class sorted_listing {
public:
    enum class outcome { listed, cannot_list, too_many, no_memory };

    // Lists dir in place of what the listing held.  Each entry is counted in
    // listed, and the listing ends (too_many) when the count would pass
    // max_listed_entries.  A directory that cannot be opened, or whose
    // listing fails on the way (what was listed is kept), leaves the system's
    // reason in error().
    outcome read(const char *dir, long &listed)
    {
        texts_.clear();
        names_.clear();
        error_ = 0;
        std::unique_ptr<DIR, directory_closer> listing(opendir(dir));
        if (!listing) {
            error_ = errno;
            return outcome::cannot_list;
        }
        for (;;) {
            errno = 0;
            const dirent *entry = readdir(listing.get());
            if (!entry) {
                error_ = errno;
                break;
            }
            const std::string_view entry_name(entry->d_name);
            if (is_directory_link(entry_name))
                continue;
            if (listed >= max_listed_entries)
                return outcome::too_many;
            ++listed;
            if (!add(entry_name, kind_of(entry)))
                return outcome::no_memory;
        }
        std::sort(names_.begin(), names_.end(), name_order{texts_.data()});
        return outcome::listed;
    }

    int error() const { return error_; }

    size_t size() const { return names_.size(); }
    listed_entry operator[](size_t index) const
    {
        const name &entry = names_[index];
        return {text_of(entry), entry.kind};
    }

    // Where the names that begin with head begin: the first name not below it.
    size_t first_from(std::string_view head) const
    {
        return index_of(std::partition_point(names_.begin(), names_.end(), [&](const name &entry) {
            return text_of(entry) < head;
        }));
    }

    // The end of the names that begin with head from the one at index from on,
    // before to at the latest.
    size_t end_of_run(size_t from, size_t to, std::string_view head) const
    {
        return index_of(std::partition_point(names_.begin() + from, names_.begin() + to,
                                             [&](const name &entry) {
                                                 return begins_with(text_of(entry), head);
                                             }));
    }

private:
    struct name {
        uint64_t key;    // order_key of the name
        uint32_t offset; // of its text in texts_, which ends with a terminator
        uint16_t length; // a directory entry's name is short
        entry_kind kind;
    };

    // The first eight bytes of a name (zero-padded) as a number whose order
    // is their byte order: most pairs of names are ordered by comparing two
    // numbers, not by a call of strcmp.
    static uint64_t order_key(std::string_view text)
    {
        uint64_t key = 0;
        // Most names are longer: their key is then one load, not a copy of a
        // length found at run time.
        if (text.size() >= sizeof key)
            std::memcpy(&key, text.data(), sizeof key);
        else
            std::memcpy(&key, text.data(), text.size());
        if constexpr (std::endian::native == std::endian::little)
            key = __builtin_bswap64(key);
        return key;
    }

    // strcmp's order of two names: their keys, then for equal keys (the same
    // first eight bytes, or the same shorter name) the bytes after them.
    struct name_order {
        const char *texts;
        bool operator()(const name &a, const name &b) const
        {
            if (a.key != b.key)
                return a.key < b.key;
            constexpr size_t in_key = sizeof a.key;
            if (a.length <= in_key || b.length <= in_key)
                return a.length < b.length;
            return std::strcmp(texts + a.offset + in_key, texts + b.offset + in_key) < 0;
        }
    };

    std::string_view text_of(const name &entry) const
    {
        return {texts_.data() + entry.offset, entry.length};
    }

    size_t index_of(const name *entry) const
    {
        return static_cast<size_t>(entry - names_.begin());
    }

    // False when memory runs out, or the names outgrow what offset and
    // length can tell.
    bool add(std::string_view entry_name, entry_kind kind)
    {
        const size_t offset = texts_.size();
        if (entry_name.size() > UINT16_MAX || offset > UINT32_MAX - entry_name.size() - 1)
            return false;
        char *text = texts_.extend(entry_name.size() + 1);
        name *entry = text ? names_.extend(1) : nullptr;
        if (!entry)
            return false;
        std::memcpy(text, entry_name.data(), entry_name.size() + 1);
        *entry = {order_key(entry_name), static_cast<uint32_t>(offset),
                  static_cast<uint16_t>(entry_name.size()), kind};
        return true;
    }

    item_block<char> texts_;
    item_block<name> names_;
    int error_ = 0;
};

// The levels an expansion has worked through (directory identity and pattern),
// each worked once: names holding wildcards and '?' levels before ".." reach a
// level again, exponentially often in the length of the pattern.
class pattern_set {
public:
    enum class outcome { added, known, no_memory };

    // Kept sorted, so a lookup is a binary search.
    outcome add(const char *pattern)
    {
        size_t low = 0;
        size_t high = patterns_.size();
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            const int order = std::strcmp(patterns_[middle], pattern);
            if (order == 0)
                return outcome::known;
            if (order < 0)
                low = middle + 1;
            else
                high = middle;
        }
        return patterns_.insert(low, pattern) ? outcome::added : outcome::no_memory;
    }

private:
    string_list patterns_;
};

// Notes a level in the expansion's set under the directory it lists (device
// and inode, so that "r1/../" and "r2/../" are one) and the pattern it tests
// there, its text from the prefix on.  A directory that cannot be examined
// is taken as new: it cannot be listed either, and the depth bound holds
// anyway.  Out of line: no frame under the files a pattern parses keeps a
// struct stat or the key.
VARNEL_OWN_FRAME pattern_set::outcome remember_level(pattern_set &expanded, const char *dir,
                                                     const char *from_prefix)
{
    struct stat status;
    if (stat(dir, &status) != 0)
        return pattern_set::outcome::added;
    // The pattern is at most max_pattern_length characters, and the key holds
    // all of it but the directory part.
    char key[2 * 16 + 2 + VARNEL_PATH_SIZE];
    std::snprintf(key, sizeof key, "%jx:%jx:%s", static_cast<uintmax_t>(status.st_dev),
                  static_cast<uintmax_t>(status.st_ino), from_prefix);
    return expanded.add(key);
}

// True for a FIFO (opening it would wait for a writer), a socket or a
// device: no configuration, so a pattern never reads them.  Examined at path
// when the listing does not tell.  Out of line, like remember_level.
VARNEL_OWN_FRAME bool is_special_at(const char *path)
{
    struct stat status;
    return stat(path, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

bool is_special_file(const char *path, entry_kind kind)
{
    return kind == entry_kind::unknown ? is_special_at(path) : kind == entry_kind::special;
}

std::string_view skip_wildcards(std::string_view text)
{
    const size_t first_other = text.find_first_not_of(wildcard_characters);
    return trailing_from(text, first_other);
}

// The levels a pattern has: its first wildcard and those in the rest.
size_t levels_of(std::string_view rest)
{
    return 1 + static_cast<size_t>(std::count_if(rest.begin(), rest.end(), [](char c) {
               return wildcard_characters.find(c) != std::string_view::npos;
           }));
}

// Under the lint checks: a last level of '?' takes every name that begins
// with its prefix, which a shell glob of the whole pattern being expanded
// would not always take ("conf.d/0?.conf" reads "0notes.txt").
VARNEL_COLD void lint_loose_match(varnel_parser *parser, const char *path)
{
    const char *pattern = state_of(parser)->expanding_pattern;
    if (pattern && fnmatch(pattern, path, FNM_PATHNAME | FNM_NOESCAPE | FNM_PERIOD) != 0)
        lint_notice(parser, VARNEL_E_INCLUDE_LOOSE_MATCH,
                    "Include pattern '%s' reads '%s', which it does not fit as a shell glob: "
                    "a last '?' takes every name that begins as the pattern does",
                    pattern, path);
}

// One directory level of a pattern: the directory it lists (empty or ending
// in '/'), the prefix an entry must begin with, the wildcard and the rest
// after it, and the names of its directory that it has still to test.
struct pattern_level {
    // The pattern of a deeper level, which its pieces look into.
    char pattern[VARNEL_PATH_SIZE];
    // The directory, then the name of the entry being included.
    char path[2 * VARNEL_PATH_SIZE];
    std::string_view dir;
    std::string_view prefix;
    std::string_view rest;    // for '*' without its leading wildcards
    std::string_view literal; // '*' only: what an entry holds after the prefix
    size_t last_slash;        // of dir, and so of every path it builds
    char wildcard;
    bool deeper;              // the rest holds a wildcard
    bool failed;              // something that fits could not be worked through
    // The listing of dir, unless an outer level lists the same directory.
    sorted_listing own_listing;
    // The listing tested (own_listing or an outer level's), null when there
    // is none; its names from next to end begin with the prefix.
    const sorted_listing *listing;
    size_t next;
    size_t end;
};

// The expansion of one pattern, level by level: a level on top of the others
// tests its names in turn, includes those that fit it, and puts a level for
// each deeper pattern on top.  A level that lists the directory of one below
// it tests that level's listing: a directory is listed once, not once for
// every prefix that '?' levels make of its names.  Every file that fits is
// parsed, whatever failed before it; the expansion then fails.
class pattern_expansion {
public:
    // Room for levels levels, as many as the pattern has wildcards: the
    // wildcards an entry's name brings into a deeper pattern are not
    // expanded beyond them, so no name makes the expansion endless.  levels_
    // is null when memory runs out.
    pattern_expansion(varnel_command *command, size_t levels)
        : command_(command),
          levels_(static_cast<pattern_level *>(std::malloc(levels * sizeof(pattern_level)))),
          capacity_(levels_ ? levels : 0)
    {
        std::uninitialized_default_construct_n(levels_, capacity_);
    }
    ~pattern_expansion()
    {
        std::destroy_n(levels_, capacity_);
        std::free(levels_);
    }
    pattern_expansion(const pattern_expansion &) = delete;
    pattern_expansion &operator=(const pattern_expansion &) = delete;

    // 0, or -1 when anything failed (reported on the way out); ends early
    // when the Include line is halted (a stopped parse, a limit reached).
    int run(char wildcard, std::string_view dir, std::string_view prefix, std::string_view rest)
    {
        if (!levels_)
            return -1;
        enter(wildcard, dir, prefix, rest);
        while (depth_ > 0) {
            pattern_level &level = levels_[depth_ - 1];
            if (level.next == level.end || include_halted(command_->parser)) {
                leave();
                continue;
            }
            const listed_entry entry = (*level.listing)[level.next++];
            const int fit = fit_of(level, entry.name);
            if (fit == 0)
                include_entry(level, entry);
            else if (fit > 0)
                descend(level, entry.name);
        }
        return failed_ ? -1 : 0;
    }

private:
    // Puts a level on top; one that cannot be listed has no names to test.
    void enter(char wildcard, std::string_view dir, std::string_view prefix,
               std::string_view rest)
    {
        pattern_level &level = levels_[depth_++];
        level.failed = dir.size() + prefix.size() + 1 + rest.size() > max_pattern_length;
        level.dir = dir;
        level.prefix = prefix;
        level.wildcard = wildcard;
        // A '*' level treats "**" and "*?" as one '*'; the literal is the text
        // an entry must hold after the prefix, up to the next wildcard.
        level.rest = wildcard == '*' ? skip_wildcards(rest) : rest;
        level.literal = leading(level.rest, level.rest.find_first_of(wildcard_characters));
        level.deeper = holds_wildcard(level.rest);
        level.last_slash = dir.rfind('/');
        level.listing = nullptr;
        level.next = level.end = 0;
        if (level.failed)
            return;
        // Every entry's path begins with the directory: copied once.
        std::memcpy(level.path, dir.data(), dir.size());
        level.path[dir.size()] = '\0';
        level.listing = listing_for(level);
        if (level.listing) {
            level.next = level.listing->first_from(prefix);
            level.end = level.listing->end_of_run(level.next, level.listing->size(), prefix);
        }
    }

    // The top level's listing: the one of a level below it that lists the
    // same directory, or its own.  A directory that does not exist holds
    // nothing to include; one that cannot be listed is reported.
    const sorted_listing *listing_for(pattern_level &level)
    {
        for (size_t below = 0; below + 1 < depth_; ++below)
            if (levels_[below].listing && levels_[below].dir == level.dir)
                return levels_[below].listing;
        parser_state *top = top_of(state_of(command_->parser));
        const sorted_listing::outcome listed =
            level.own_listing.read(level.path, top->listed_entries);
        if (const int error = level.own_listing.error();
            error != 0 && error != ENOENT && error != ENOTDIR)
            varnel_warning(command_->parser, VARNEL_SEV_WARNING, VARNEL_E_INCLUDE,
                           "Cannot list %s for inclusion: %s",
                           level.dir.empty() ? "." : level.path, std::strerror(error));
        switch (listed) {
        case sorted_listing::outcome::listed:
            return &level.own_listing;
        case sorted_listing::outcome::cannot_list:
            break;
        case sorted_listing::outcome::too_many:
            varnel_warning(command_->parser, VARNEL_SEV_WARNING, VARNEL_E_INCLUDE,
                           "Too many directory entries listed (>%ld)", max_listed_entries);
            state_of(command_->parser)->halt = include_halt::limit;
            break;
        case sorted_listing::outcome::no_memory:
            level.failed = true;
            break;
        }
        return nullptr;
    }

    // Takes the top level away; its failure fails the level below, which
    // reports it with the failed level's pattern.
    void leave()
    {
        const pattern_level &level = levels_[--depth_];
        if (!level.failed)
            return;
        if (depth_ == 0) {
            failed_ = true;
            return;
        }
        varnel_warning(command_->parser, VARNEL_SEV_WARNING, VARNEL_E_INCLUDE,
                       "Error occured while processing wildcard %c\nFilename is '%s'\n",
                       level.wildcard, level.pattern);
        levels_[depth_ - 1].failed = true;
    }

    // As in shells and glob, a name that begins with '.' fits a level only
    // when the level's text does: a name that fits begins with the prefix,
    // so only a level whose text begins with its wildcard needs the test.
    static int fit_of(const pattern_level &level, std::string_view entry)
    {
        if (entry[0] == '.' && level.prefix.empty())
            return -1;
        return level.wildcard == '*' ? star_fit(entry, level.prefix, level.rest, level.deeper)
                                     : question_mark_fit(entry, level.prefix, level.deeper);
    }

    void include_entry(pattern_level &level, listed_entry entry)
    {
        const std::string_view name = entry.name;
        const size_t length = level.dir.size() + name.size();
        if (length >= sizeof level.path) {
            level.failed = true;
            return;
        }
        std::memcpy(level.path + level.dir.size(), name.data(), name.size());
        level.path[length] = '\0';
        ++state_of(command_->parser)->pattern_matches;
        if (is_special_file(level.path, entry.kind)) {
            varnel_warning(command_->parser, VARNEL_SEV_WARNING, VARNEL_E_INCLUDE,
                           "Skipped %s for inclusion: not a file", level.path);
            return;
        }
        if (level.wildcard == '?' && lints(command_->parser))
            lint_loose_match(command_->parser, level.path);
        if (!parse_included_file(command_, {level.path, length}, level.last_slash,
                                 level.wildcard == '?'))
            level.failed = true;
    }

    // Puts the level of the deeper pattern the entry makes on top: the
    // entry's text in place of this level's wildcard, then the rest of the
    // pattern; for '*' up to the first occurrence of the literal after the
    // prefix, for '?' exactly one character.  A level the expansion has
    // worked through already is not entered again.
    void descend(pattern_level &level, std::string_view entry)
    {
        std::string_view piece;
        std::string_view remainder = level.rest;
        if (level.wildcard == '*') {
            const size_t found = entry.find(level.literal, level.prefix.size());
            if (found == std::string_view::npos)
                return;
            piece = leading(entry, found + level.literal.size());
            remainder.remove_prefix(level.literal.size());
        } else {
            piece = leading(entry, level.prefix.size() + 1);
        }
        // The names after this one that begin with the piece make the same
        // deeper pattern.
        if (piece.size() > level.prefix.size())
            level.next = level.listing->end_of_run(level.next, level.end, piece);
        if (depth_ == capacity_)
            return;
        if (level.dir.size() + piece.size() + remainder.size() > max_pattern_length) {
            level.failed = true;
            return;
        }
        pattern_level &deeper = levels_[depth_];
        char *end = std::copy(level.dir.begin(), level.dir.end(), deeper.pattern);
        end = std::copy(piece.begin(), piece.end(), end);
        end = std::copy(remainder.begin(), remainder.end(), end);
        *end = '\0';
        const std::string_view pattern(deeper.pattern, static_cast<size_t>(end - deeper.pattern));
        const size_t wildcard_index = pattern.find_first_of(wildcard_characters);
        const size_t dir_length = directory_part_length(leading(pattern, wildcard_index));
        std::memcpy(deeper.path, deeper.pattern, dir_length);
        deeper.path[dir_length] = '\0';
        switch (remember_level(expanded_, deeper.path, deeper.pattern + dir_length)) {
        case pattern_set::outcome::known:
            return;
        case pattern_set::outcome::no_memory:
            level.failed = true;
            return;
        case pattern_set::outcome::added:
            break;
        }
        enter(pattern[wildcard_index], leading(pattern, dir_length),
              leading(trailing_from(pattern, dir_length), wildcard_index - dir_length),
              trailing_from(pattern, wildcard_index + 1));
    }

    varnel_command *command_;
    pattern_level *levels_;
    size_t capacity_;
    size_t depth_ = 0;   // levels on the stack
    bool failed_ = false; // the first level failed
    pattern_set expanded_;
};

// A whole expansion, from its first level.
int expand_whole_pattern(varnel_command *command, int wildcard, const char *dir,
                         const char *prefix, const char *rest)
{
    state_of(command->parser)->halt = include_halt::none;
    if (wildcard != '*' && wildcard != '?')
        return -1;
    return pattern_expansion(command, levels_of(rest))
        .run(static_cast<char>(wildcard), dir, prefix, rest);
}

} // namespace

int varnel_handle_wild_card(varnel_command *command, int wildcard, const char *dir,
                            const char *prefix, const char *rest)
{
    return expand_whole_pattern(command, wildcard, dir, prefix, rest);
}

int varnel_handle_star(varnel_command *command, const char *dir, const char *prefix,
                       const char *rest)
{
    return expand_whole_pattern(command, '*', dir, prefix, rest);
}

int varnel_handle_question_mark(varnel_command *command, const char *dir, const char *prefix,
                                const char *rest)
{
    return expand_whole_pattern(command, '?', dir, prefix, rest);
}
