// The pieces every fuzz target shares; see harness.hpp.
#include "harness.hpp"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace varnel_fuzz {

namespace {

// Handed to every parser as its user context, so that handlers can check
// that nested parsers pass it on.
int user_context_marker;

// Diagnostics since open_parser, and the period of nonzero answers.
unsigned diagnostics_seen;
unsigned stop_period;

// Handler messages hold conversions, so a message used as a format shows.
const char *const negative_long_message = "negative %s%n value";
const char *const long_list_message = "list of %s%s%s%n";
const char *const catch_all_message = "catch-all rejects %s this line";

void touch_parser(const varnel_parser *parser)
{
    require(parser != nullptr, "command without parser");
    touch(parser->file_name);
    require(touch(parser->include_path) < VARNEL_PATH_SIZE, "include path overruns its buffer");
}

// Tells a here-document by its shape: one argument counted and a text, yet every slot null. An
// ordinary "Text abc" has the same count but abc in slot 0. Needs data.args non-null, which
// touch_command checks first.
bool is_here_document(const varnel_command *command)
{
    if (command->option->type != VARNEL_TYPE_STRING || command->arg_count != 1 ||
        !command->data.text)
        return false;
    for (int slot = 0; slot < VARNEL_ARG_SLOTS; ++slot)
        if (command->data.args[slot])
            return false;
    return true;
}

const char *on_option(varnel_command *command, void *)
{
    touch_command(command);
    if (command->option->type == VARNEL_TYPE_LONG && command->arg_count > 0 &&
        command->data.number < 0)
        return negative_long_message;
    return nullptr;
}

const char *on_list(varnel_command *command, void *)
{
    touch_command(command);
    return command->arg_count >= 3 ? long_list_message : nullptr;
}

// The catch-all reports through the library itself, with the name as an
// argument, and turns down names beginning with 'E'.
const char *on_unknown(varnel_command *command, void *)
{
    touch_command(command);
    varnel_warning(command->parser, VARNEL_SEV_INFO, VARNEL_E_CALLBACK,
                   "catch-all got '%s' with %d arguments", command->name, command->arg_count);
    return command->name[0] == 'E' ? catch_all_message : nullptr;
}

// Context 1 is always rejected, context 2 when the argument count is odd.
const char *check_context(varnel_command *command, unsigned long context)
{
    // The checker runs before the handler, so a command it rejects is inspected here or not at
    // all.
    touch_command(command);
    if (context == 1)
        return "rejected %s: context 1";
    // Long and Raw carry context 2 in options: "Long 1" has one argument and is rejected, "Long 1
    // 2" passes.
    if (context == 2 && command->arg_count % 2 == 1)
        return "rejected %s: odd argument count";
    return nullptr;
}

int on_diagnostic(varnel_parser *parser, int severity, unsigned long code, const char *message)
{
    touch_parser(parser);
    touch(message);
    require(severity == VARNEL_SEV_EMERGENCY || severity == VARNEL_SEV_ERROR ||
                severity == VARNEL_SEV_WARNING || severity == VARNEL_SEV_NOTICE ||
                severity == VARNEL_SEV_INFO,
            "unknown severity");
    require(code <= VARNEL_E_HERE_DOCUMENT, "unknown error code");
    // A notice comes under VARNEL_LINT only, and always with a code of a kind
    // of notice; such a code otherwise comes only as the error of a kind
    // VARNEL_STRICT refuses.
    const bool notice_code = code >= VARNEL_E_SUSPICIOUS;
    require(severity != VARNEL_SEV_NOTICE || (notice_code && (parser->flags & VARNEL_LINT)),
            "a notice without its code, or without VARNEL_LINT");
    // Other severities pass with any code below VARNEL_E_SUSPICIOUS. From there up only an error
    // under VARNEL_STRICT will do: code 7 is then allowed, code 6 never.
    require(severity == VARNEL_SEV_NOTICE || !notice_code ||
                (severity == VARNEL_SEV_ERROR && code != VARNEL_E_SUSPICIOUS &&
                 (parser->flags & VARNEL_STRICT)),
            "a notice's code on a report that is neither a notice nor a strict error");
    ++diagnostics_seen;
    // With a period of 3 the answers run 0, 0, 1, 0, 0, 1. The zero test comes first because it
    // guards the modulo.
    return stop_period != 0 && diagnostics_seen % stop_period == 0;
}

// ---- The fence -----------------------------------------------------------

std::string fence_root;
// One flag, not a count: the end of any fenced_scope lifts the fence, so scopes must not overlap.
bool fence_open;

bool inside_fence(const char *path)
{
    if (!fence_open || fence_root.empty())
        return true;
    char resolved[PATH_MAX];
    // realpath follows symbolic links and '..', so a link inside the root that points out of it is
    // judged by its target. A path that does not exist fails here too, and the wrappers answer
    // ENOENT for both.
    if (!realpath(path, resolved))
        return false;
    const std::string_view real(resolved);
    // The slash keeps siblings out: with root /tmp/a, /tmp/a/x passes and /tmp/ab does not.
    // Equality is tested first, so a path that starts with the root is longer than it here and the
    // index is in range.
    return real == fence_root ||
           (real.starts_with(fence_root) && real[fence_root.size()] == '/');
}

// ---- Scratch directories ----------------------------------------------------

std::vector<std::string> &scratch_dirs()
{
    static std::vector<std::string> dirs;
    return dirs;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    std::remove(path);
    return 0;
}

void remove_scratch_dirs()
{
    // FTW_DEPTH visits a directory after its contents, since remove takes only an empty one;
    // FTW_PHYS has a symbolic link removed itself instead of walking into its target.
    for (const std::string &dir : scratch_dirs())
        nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace

// Names count in their first 32 characters, so a line reaches the longest entry by writing
// AnOptionNameLongerThanThirtyTwoC. The last field is the context that check_context judges.
const varnel_option options[] = {
    {"Toggle", VARNEL_TYPE_TOGGLE, on_option, nullptr, 0},
    {"Long", VARNEL_TYPE_LONG, on_option, nullptr, 2},
    {"Text", VARNEL_TYPE_STRING, on_option, nullptr, 0},
    {"List", VARNEL_TYPE_LIST, on_list, nullptr, 0},
    {"Name", VARNEL_TYPE_ANY_NAME, on_option, nullptr, 0},
    {"Raw", VARNEL_TYPE_RAW, on_option, nullptr, 2},
    {"Other", VARNEL_TYPE_OTHER, on_option, nullptr, 0},
    {"Real", VARNEL_TYPE_DOUBLE, on_option, nullptr, 0},
    {"Odd", 99, on_option, nullptr, 0},
    {"Nohandler", VARNEL_TYPE_LIST, nullptr, nullptr, 0},
    {"Rejected", VARNEL_TYPE_STRING, on_option, nullptr, 1},
    {"AnOptionNameLongerThanThirtyTwoCharacters", VARNEL_TYPE_LIST, on_list, nullptr, 0},
    {"", VARNEL_TYPE_ANY_NAME, on_unknown, nullptr, 0},
};

// Under VARNEL_SHARED_NAMES, "Rejected x" fails in options with context 1 and is then accepted
// here with context 0; "Long 5", odd in count, moves on to the raw entry.
const varnel_option shared_options[] = {
    {"Rejected", VARNEL_TYPE_STRING, on_option, nullptr, 0},
    {"Long", VARNEL_TYPE_RAW, on_option, nullptr, 0},
    {"Text", VARNEL_TYPE_STRING, on_option, nullptr, 2},
    {"Toggle", VARNEL_TYPE_LIST, on_list, nullptr, 1},
    {"Extra", VARNEL_TYPE_TOGGLE, on_option, nullptr, 0},
    // Never the catch-all: only the first application table's terminator is.
    {"", VARNEL_TYPE_ANY_NAME, on_unknown, nullptr, 0},
};

// A function rather than assert, so the condition is evaluated in every build; callers put
// mkdtemp, mkdir and fclose inside it.
void require(bool holds, const char *what)
{
    if (holds)
        return;
    std::fprintf(stderr, "varnel fuzz: broken promise: %s\n", what);
    std::abort();
}

unsigned long flags_of(uint8_t byte)
{
    // VARNEL_SUGGEST_OPTIONS is not in the mask, so its bit is dropped: 0xFF gives 0xDF.
    return byte & (VARNEL_IGNORE_CASE | VARNEL_NO_ENV_EXPANSION | VARNEL_NO_TRAILING_COMMENTS |
                   VARNEL_SHARED_NAMES | VARNEL_LINT | VARNEL_ALL_ARGUMENTS | VARNEL_STRICT);
}

void install_hooks(varnel_parser *parser)
{
    varnel_callback(parser, VARNEL_HOOK_CONTEXT, reinterpret_cast<varnel_hook>(check_context));
    varnel_callback(parser, VARNEL_HOOK_ERRORS, reinterpret_cast<varnel_hook>(on_diagnostic));
}

varnel_parser *open_parser(const std::string &path, unsigned long flags, unsigned stop_every)
{
    varnel_parser *parser = varnel_create(path.c_str(), options, &user_context_marker, flags);
    if (!parser)
        return nullptr;
    require(varnel_register_options(parser, shared_options) == 1, "cannot register a table");
    install_hooks(parser);
    // Both are global, so opening another parser restarts the count and replaces the period for
    // parsers still open.
    diagnostics_seen = 0;
    stop_period = stop_every;
    return parser;
}

size_t touch(const char *text)
{
    if (!text)
        return 0;
    // Being volatile, it makes every byte read count as used, so the compiler cannot drop the
    // loop.
    static volatile unsigned char sink;
    size_t length = 0;
    for (; text[length] != '\0'; ++length)
        sink = sink ^ static_cast<unsigned char>(text[length]);
    return length;
}

void touch_command(const varnel_command *command)
{
    require(command->option != nullptr, "command without option");
    touch_parser(command->parser);
    require(command->user_context == &user_context_marker, "user context lost");
    require(command->name != nullptr, "command without name");
    // A name taken from the line is checked by length; for other types the pointer itself must be
    // the table's, not an equal copy.
    const size_t name_length = touch(command->name);
    if (command->option->type == VARNEL_TYPE_ANY_NAME)
        require(name_length <= VARNEL_NAME_SIZE, "option name longer than 32 characters");
    else
        require(command->name == command->option->name, "name is not the option's");
    // Reading every argument, the slot after the last is null too.
    const bool every = command->parser->flags & VARNEL_ALL_ARGUMENTS;
    require(command->arg_count >= 0 && (every || command->arg_count <= VARNEL_ARG_SLOTS),
            "argument count out of range");
    require(command->data.args != nullptr, "handler called without slots");
    touch(command->data.text);
    // A here-document counts one argument but leaves every slot null, so the slot check below
    // would abort on it. Its body was read through data.text just above.
    if (is_here_document(command))
        return;
    // A short line still has 16 slots read. Under VARNEL_ALL_ARGUMENTS, 20 arguments make 21, the
    // last one null. The + 0 turns the enumerator into an int, so that std::max sees one type.
    const int slots = std::max(VARNEL_ARG_SLOTS + 0, command->arg_count + (every ? 1 : 0));
    for (int slot = 0; slot < slots; ++slot) {
        const char *argument = command->data.args[slot];
        require((argument != nullptr) == (slot < command->arg_count),
                "slots do not match the argument count");
        require(touch(argument) < VARNEL_LINE_SIZE, "argument longer than a line");
    }
}

void set_environment()
{
    setenv("V", "value", 1);
    setenv("E", "", 1);
    setenv("L", std::string(5000, 'l').c_str(), 1);
    unsetenv("VN_INCLUDEPATH");
}

std::string make_scratch_dir()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/varnel-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    require(mkdtemp(name.data()) != nullptr, "cannot make a scratch directory");
    // Registered once, and after scratch_dirs() has built its static vector: exit work runs in
    // reverse order, so the directories are removed before the vector is destroyed.
    if (scratch_dirs().empty())
        std::atexit(remove_scratch_dirs);
    scratch_dirs().push_back(name.data());
    return name.data();
}

void write_file(const std::string &path, const void *data, size_t size)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    require(file != nullptr, "cannot create a file");
    const bool written = std::fwrite(data, 1, size, file) == size;
    // fclose comes first in the test so that the file is closed even after a short write, and
    // because it flushes: a full disk may show only here.
    require(std::fclose(file) == 0 && written, "cannot write a file");
}

void write_file(const std::string &path, const std::string &content)
{
    write_file(path, content.data(), content.size());
}

void make_dir(const std::string &path)
{
    require(mkdir(path.c_str(), 0755) == 0, "cannot make a directory");
}

std::string make_include_tree()
{
    const std::string dir = make_scratch_dir();
    write_file(dir + "/plain.conf", "Toggle on\nLong 0x10\nText \"plain text\"\nList a b c\n");
    make_dir(dir + "/conf.d");
    write_file(dir + "/conf.d/10-first.conf", "Real 2.5\nRaw  raw   text # comment\n");
    // Extra is in shared_options only. A '?' pattern hands all tables on and finds it; a '*'
    // pattern leaves it to the catch-all, which rejects names beginning with 'E'.
    write_file(dir + "/conf.d/20-second.conf", "Other x y\nName value\nExtra yes\n");
    write_file(dir + "/conf.d/30-back.conf", "Include ../input.conf\n");
    write_file(dir + "/here.conf", "Text <<END\nline one\n  line two\nEND\nToggle off\n");
    return dir;
}

void fence_in(const std::string &root)
{
    char resolved[PATH_MAX];
    require(realpath(root.c_str(), resolved) != nullptr, "cannot resolve the fence root");
    // Stored resolved because inside_fence compares resolved paths; with a symbolic link in the
    // root's path, the unresolved text would match nothing.
    fence_root = resolved;
}

fenced_scope::fenced_scope() { fence_open = true; }
fenced_scope::~fenced_scope() { fence_open = false; }

} // namespace varnel_fuzz

// The library's objects are linked with --wrap=fopen,--wrap=opendir,
// --wrap=access, so their calls arrive here first.  libFuzzer's own calls do
// too; they pass, since the fence is open only while an input runs and only
// reads are fenced (crash artifacts are written with "wb").
extern "C" {
FILE *__real_fopen(const char *path, const char *mode);
DIR *__real_opendir(const char *path);
int __real_access(const char *path, int mode);

FILE *__wrap_fopen(const char *path, const char *mode)
{
    // Covers "r+" too; modes beginning with 'w' or 'a' pass, so write_file works while a fenced
    // scope is open.
    if (mode[0] == 'r' && !varnel_fuzz::inside_fence(path)) {
        errno = ENOENT;
        return nullptr;
    }
    return __real_fopen(path, mode);
}

DIR *__wrap_opendir(const char *path)
{
    if (!varnel_fuzz::inside_fence(path)) {
        errno = ENOENT;
        return nullptr;
    }
    return __real_opendir(path);
}

int __wrap_access(const char *path, int mode)
{
    // Unlike fopen, every mode is fenced, a test for writing included.
    if (!varnel_fuzz::inside_fence(path)) {
        errno = ENOENT;
        return -1;
    }
    return __real_access(path, mode);
}
}
