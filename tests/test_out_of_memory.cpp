// Running out of memory: the allocations of the library (and its fopen
// calls, whose FILE is one) are made to fail one at a time (the n-th of an
// operation, for n = 1, 2, ... until a run completes with no failure
// injected), and every run must end the documented way: null, 0 or -1, an
// argument, a line or an include dropped, never a crash, a leak or a
// sanitizer report.  The suite links the library's objects with the
// allocator calls wrapped (allocation_control.hpp); the test's own code
// allocates only through operator new while a failure is armed.
#include "allocation_control.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define OOM_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OOM_TEST_LEAK_CHECK 1
#endif
#endif
#ifdef OOM_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

using namespace varnel_test;
namespace allocations = varnel_test::allocations;

namespace {

// Under LeakSanitizer every run is checked on its own, so that a leak names
// the allocation whose failure caused it; elsewhere valgrind's check at the
// end of the program covers all runs.
bool leaks_found()
{
#ifdef OOM_TEST_LEAK_CHECK
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

// Makes the n-th allocation from its construction on fail, until disarmed.
class InjectedFailure {
public:
    explicit InjectedFailure(long n) { allocations::fail_nth(n); }
    ~InjectedFailure() { allocations::reset(); }
    InjectedFailure(const InjectedFailure &) = delete;
    InjectedFailure &operator=(const InjectedFailure &) = delete;

    // Stops failing; true when the chosen allocation was refused.
    bool disarm()
    {
        const bool injected = allocations::failure_injected();
        allocations::reset();
        return injected;
    }
};

// What one run of an operation gave, and whether a failure was injected.
struct Run {
    std::string outcome;
    bool injected;
};

// The outcomes of op(n) for n = 1, 2, ... up to the first run in which no
// allocation was refused: the last one is the outcome of the full run.
std::vector<std::string> outcomes_until_complete(const std::function<Run(long)> &op)
{
    std::vector<std::string> outcomes;
    for (long n = 1;; ++n) {
        Run run = op(n);
        EXPECT_FALSE(leaks_found()) << "allocation " << n;
        outcomes.push_back(run.outcome);
        if (!run.injected)
            return outcomes;
        if (n == 100000) {
            ADD_FAILURE() << "no end to the allocations";
            return outcomes;
        }
    }
}

std::string attempt_failed(const std::string &pattern)
{
    return "Error occured while attempting to process " + pattern +
           " for inclusion.\nIncludePath is '<dir>'\n";
}

std::string not_included(const std::string &path)
{
    return "Cannot open " + path + " for inclusion: Cannot allocate memory";
}

// Text with its newlines shown as \n, or null.
std::string shown(const char *text)
{
    if (!text)
        return "null";
    std::string out = "'";
    for (const char *c = text; *c; ++c)
        out += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    return out + "'";
}

} // namespace

// ---- A rich configuration under varnel_command_loop -------------------------

namespace {

// The handler calls of one parse.
struct ParseRecord {
    std::vector<std::string> calls; // "file:line name | arguments | text"
    std::string base;               // the tree's directory and '/'

    void add(varnel_command *command)
    {
        std::string file = command->parser->file_name;
        if (file.compare(0, base.size(), base) == 0)
            file.erase(0, base.size());
        std::string call = file + ":" + std::to_string(command->parser->line_number) + " " +
                           command->name + " |";
        for (int i = 0; i < command->arg_count; ++i)
            call += " " + shown(command->data.args[i]);
        calls.push_back(call + " | " + shown(command->data.text));
    }
};

const char *record_call(varnel_command *command, void *user_context)
{
    static_cast<ParseRecord *>(user_context)->add(command);
    return nullptr;
}

// The first table's Shared is refused by the checker, so that the shared-names
// search goes on to the registered table's.
constexpr unsigned long refused_context = 1;

const char *refuse_first_shared(varnel_command *, unsigned long context)
{
    return context == refused_context ? "refused by the checker" : nullptr;
}

const varnel_option rich_table[] = {
    {"Flag", VARNEL_TYPE_TOGGLE, record_call, nullptr, 0},
    {"Count", VARNEL_TYPE_LONG, record_call, nullptr, 0},
    {"Name", VARNEL_TYPE_STRING, record_call, nullptr, 0},
    {"Ratio", VARNEL_TYPE_DOUBLE, record_call, nullptr, 0},
    {"Items", VARNEL_TYPE_LIST, record_call, nullptr, 0},
    {"Raw", VARNEL_TYPE_RAW, record_call, nullptr, 0},
    {"Other", VARNEL_TYPE_OTHER, record_call, nullptr, 0},
    {"Banner", VARNEL_TYPE_STRING, record_call, nullptr, 0},
    {"Shared", VARNEL_TYPE_STRING, record_call, nullptr, refused_context},
    {"", VARNEL_TYPE_ANY_NAME, record_call, nullptr, 0}, // the catch-all
};
const varnel_option registered_table[] = {
    {"Shared", VARNEL_TYPE_STRING, record_call, nullptr, 0},
    {"Later", VARNEL_TYPE_LIST, record_call, nullptr, 0},
    VARNEL_LAST_OPTION,
};

// Every type, a comment line and trailing comments, a continuation, quotes,
// ${...} references, here-documents (one whose body looks like options, one
// shared by two candidates), the catch-all, and Include of a plain file, a
// '*' and a '?' pattern, and of a pattern that fits nothing although a file
// is named like it.
const char *const rich_main =
    "# the rich configuration\n"
    "Flag on\n"
    "Count 0x1F\n"
    "Name \"two words\" # a trailing comment\n"
    "Ratio 2.5\n"
    "Items one 'two three' ${OOM_SET} ${OOM_UNSET:-fallback} \\\n"
    "      continued\n"
    "Raw  kept \"as is\" # and its comment\n"
    "Other a b c d e f g h i j k l m n o p q\n"
    "Banner <<EOF\n"
    "Count 99\n"
    "Include nowhere.conf\n"
    "EOF\n"
    "Shared <<END\n"
    "shared body\n"
    "END\n"
    "Shared plain\n"
    "Whatever goes here\n"
    "Include plain.conf\n"
    "Include conf.d/*.conf\n"
    "Include q?.conf\n"
    "Include conf.d/*/x.conf\n"
    "Flag off\n";

struct RichTree {
    TempDir dir;
    EnvGuard set{"OOM_SET", "set-value"};
    EnvGuard unset{"OOM_UNSET", std::nullopt};
    EnvGuard include_path{"VN_INCLUDEPATH", std::nullopt};
    std::string main;

    RichTree()
    {
        main = dir.write("main.conf", rich_main);
        dir.write("plain.conf", "Name plain\nBanner <<EOF\nplain body\nEOF\n");
        dir.write("conf.d/a.conf", "Items a\n");
        dir.write("conf.d/b.conf", "Items b ${OOM_SET}\n");
        dir.write("conf.d/skip.txt", "Items skipped\n");
        dir.write("q1.conf", "Later q1\nShared q1\n");
        // A '*' never stands for a '/': the pattern conf.d/*/x.conf fits no
        // file, not even this one.
        dir.write("conf.d/*/x.conf", "Items literal\n");
    }
};

struct RichParse {
    ParseRecord record;
    DiagnosticLog log;
    bool created = false;
    int result = -1;
};

// Parses the tree from varnel_create to varnel_cleanup with the n-th
// allocation failing; true when it was refused.
bool parse_rich(const RichTree &tree, long n, RichParse &parse)
{
    parse.record.base = tree.dir.path() + "/";
    InjectedFailure failure(n);
    varnel_parser *parser =
        varnel_create(tree.main.c_str(), rich_table, &parse.record, VARNEL_SHARED_NAMES);
    if (parser) {
        parse.created = true;
        varnel_register_options(parser, registered_table);
        parse.log.install(parser);
        varnel_callback(parser, VARNEL_HOOK_CONTEXT,
                        reinterpret_cast<varnel_hook>(&refuse_first_shared));
        parse.result = varnel_command_loop(parser);
        varnel_cleanup(parser);
    }
    return failure.disarm();
}

std::vector<std::string> sorted(std::vector<std::string> texts)
{
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Every handler call of the full parse: file:line name | arguments | text.
const std::vector<std::string> rich_calls = {
    "main.conf:2 Flag | 'on' | null",
    "main.conf:3 Count | '0x1F' | null",
    "main.conf:4 Name | 'two words' | 'two words'",
    "main.conf:5 Ratio | '2.5' | null",
    "main.conf:7 Items | 'one' 'two three' 'set-value' 'fallback' 'continued' | null",
    "main.conf:8 Raw | 'kept' 'as is' | '  kept \"as is\" # and its comment\\n'",
    "main.conf:9 Other | 'a' 'b' 'c' 'd' 'e' 'f' 'g' 'h' 'i' 'j' 'k' 'l' 'm' 'n' 'o' "
    "'p q\\n' | null",
    "main.conf:13 Banner | null | 'Count 99\\nInclude nowhere.conf'",
    "main.conf:16 Shared | null | 'shared body'",
    "main.conf:17 Shared | 'plain' | 'plain'",
    "main.conf:18 Whatever | 'goes' 'here' | null",
    "plain.conf:1 Name | 'plain' | 'plain'",
    "plain.conf:4 Banner | null | 'plain body'",
    "conf.d/a.conf:1 Items | 'a' | null",
    "conf.d/b.conf:1 Items | 'b' 'set-value' | null",
    "q1.conf:1 Later | 'q1' | null",
    "q1.conf:2 Shared | 'q1' | 'q1'",
    "main.conf:23 Flag | 'off' | null",
};

// The key of a call: what comes before its arguments.
std::string key_of(const std::string &call)
{
    return call.substr(0, call.find(" |"));
}

// True when every call of part has a key that whole has as often.
bool keys_are_a_sub_multiset(const std::vector<std::string> &part,
                             const std::vector<std::string> &whole)
{
    std::map<std::string, int> left;
    for (const std::string &call : whole)
        ++left[key_of(call)];
    for (const std::string &call : part)
        if (--left[key_of(call)] < 0)
            return false;
    return true;
}

// A call that an injected failure changed: a here-document whose body could
// not be had, so that its line was tokenized instead.
bool here_document_tokenized(const std::string &call)
{
    return call.find("| '<<EOF' | '<<EOF'") != std::string::npos ||
           call.find("| '<<END' | '<<END'") != std::string::npos;
}

} // namespace

// For every n until a parse completes with no failure injected: the parse
// ends at the end of the file (or varnel_create gives null), and every
// handler call is one of the full parse's, unchanged or with its
// here-document tokenized.  What an injected failure may also give: a line
// or an include not carried out, and an expansion reported as failed.
TEST(OutOfMemory, RichConfigurationUnderCommandLoop)
{
    RichTree tree;
    RichParse full;
    ASSERT_FALSE(parse_rich(tree, 0, full));
    EXPECT_EQ(sorted(full.record.calls), sorted(rich_calls));
    EXPECT_TRUE(full.log.entries.empty());
    std::map<std::string, std::string> full_call_by_key;
    for (const std::string &call : full.record.calls)
        full_call_by_key[key_of(call)] = call;

    std::set<std::string> diagnostics;
    size_t runs_without_parser = 0;
    size_t runs_with_fewer_calls = 0;
    size_t runs_with_tokenized_here_document = 0;
    long n = 1;
    for (;; ++n) {
        RichParse parse;
        const bool injected = parse_rich(tree, n, parse);
        ASSERT_FALSE(leaks_found()) << "allocation " << n;
        if (!injected) {
            EXPECT_EQ(parse.record.calls, full.record.calls);
            break;
        }
        SCOPED_TRACE("allocation " + std::to_string(n));
        if (!parse.created) {
            ++runs_without_parser;
            continue;
        }
        EXPECT_EQ(parse.result, 1);
        EXPECT_TRUE(keys_are_a_sub_multiset(parse.record.calls, full.record.calls));
        bool tokenized = false;
        for (const std::string &call : parse.record.calls) {
            const auto known = full_call_by_key.find(key_of(call));
            ASSERT_NE(known, full_call_by_key.end()) << call;
            if (call != known->second) {
                EXPECT_TRUE(here_document_tokenized(call)) << call;
                tokenized = true;
            }
        }
        runs_with_tokenized_here_document += tokenized;
        runs_with_fewer_calls += parse.record.calls.size() < full.record.calls.size();
        for (const Diagnostic &d : parse.log.entries)
            diagnostics.insert(std::to_string(d.severity) + "/" + std::to_string(d.code) + " " +
                               replace_all(d.message, tree.dir.path(), "<dir>"));
        ASSERT_LT(n, 100000);
    }
    const long allocation_points = n - 1;
    RecordProperty("allocation_points", std::to_string(allocation_points));
    std::printf("[ allocation points reached: %ld ]\n", allocation_points);
    EXPECT_GT(runs_without_parser, 0u);
    EXPECT_GT(runs_with_fewer_calls, 0u);
    EXPECT_GT(runs_with_tokenized_here_document, 0u);
    // A pattern whose split cannot be had is an expansion that failed, never
    // a file name: conf.d/*/x.conf is not read as the file of that name.  A
    // file lost for want of memory (its parser, its line, or the joined path
    // of the Include line) is reported.
    EXPECT_EQ(diagnostics, (std::set<std::string>{
                               "4/4 " + attempt_failed("<dir>/conf.d/*.conf"),
                               "4/4 " + attempt_failed("<dir>/conf.d/*/x.conf"),
                               "4/4 " + attempt_failed("<dir>/q?.conf"),
                               "4/4 " + not_included("<dir>/conf.d/a.conf"),
                               "4/4 " + not_included("<dir>/conf.d/b.conf"),
                               "4/4 " + not_included("<dir>/plain.conf"),
                               "4/4 " + not_included("<dir>/q1.conf"),
                               "4/4 " + not_included("conf.d/*.conf"),
                               "4/4 " + not_included("conf.d/*/x.conf"),
                               "4/4 " + not_included("plain.conf"),
                               "4/4 " + not_included("q?.conf"),
                           }));
}

// ---- Every exported operation that allocates -----------------------------------

namespace {

// Changes the working directory for one scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string &path) : saved_(::open(".", O_RDONLY | O_DIRECTORY))
    {
        if (::chdir(path.c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << path;
    }
    ~WorkingDirectory()
    {
        if (::fchdir(saved_) != 0)
            ADD_FAILURE() << "cannot go back";
        ::close(saved_);
    }
    WorkingDirectory(const WorkingDirectory &) = delete;
    WorkingDirectory &operator=(const WorkingDirectory &) = delete;

private:
    int saved_;
};

std::string describe(const varnel_command &command)
{
    if (!command.data.args)
        return "no slots, text " + shown(command.data.text);
    std::string out = "args [";
    for (int i = 0; i < command.arg_count; ++i)
        out += (i ? " " : "") + shown(command.data.args[i]);
    return out + "], text " + shown(command.data.text);
}

std::string messages_of(const DiagnosticLog &log)
{
    std::string out;
    for (const Diagnostic &d : log.entries)
        out += " + " + std::to_string(d.severity) + "/" + std::to_string(d.code) + " " +
               shown(d.message.c_str());
    return out;
}

const char *ignore_command(varnel_command *, void *)
{
    return nullptr;
}

const varnel_option value_table[] = {
    {"Value", VARNEL_TYPE_STRING, ignore_command, nullptr, 0},
    VARNEL_LAST_OPTION,
};

Run create_parser(const TempDir &dir, long n, const std::string &path)
{
    dir.write("sub/app.conf", "Value 1\n");
    InjectedFailure failure(n);
    ParserPtr parser(varnel_create(path.c_str(), value_table, nullptr, 0));
    const bool injected = failure.disarm();
    if (!parser)
        return {"null", injected};
    return {"parser, include path " + shown(parser->include_path), injected};
}

Run create_from_absolute_path(const TempDir &dir, long n)
{
    return create_parser(dir, n, dir.path("sub/app.conf"));
}

// The include path is made absolute against the current directory.
Run create_from_relative_path(const TempDir &dir, long n)
{
    WorkingDirectory inside(dir.path());
    return create_parser(dir, n, "sub/app.conf");
}

Run directory_part_of_path(const TempDir &, long n)
{
    InjectedFailure failure(n);
    TextPtr directory(get_path("/etc/app/main.conf"));
    const bool injected = failure.disarm();
    return {shown(directory.get()), injected};
}

Run current_directory(const TempDir &dir, long n)
{
    WorkingDirectory inside(dir.path());
    InjectedFailure failure(n);
    TextPtr current(get_cwd());
    const bool injected = failure.disarm();
    return {shown(current.get()), injected};
}

// The tenth table needs a larger array; when it cannot be had the parser
// keeps its tables exactly as they were.
Run register_growing_table_array(const TempDir &dir, long n)
{
    ParserPtr parser = open_parser(dir.write("app.conf", "Value 1\n"), value_table);
    for (int i = 0; i < 8; ++i)
        varnel_register_options(parser.get(), value_table);
    const std::vector<const varnel_option *> before(parser->option_tables,
                                                    parser->option_tables + 11);
    InjectedFailure failure(n);
    const int result = varnel_register_options(parser.get(), value_table);
    const bool injected = failure.disarm();
    std::string outcome = std::to_string(result) + ", " +
                          std::to_string(parser->option_table_count) + " tables";
    if (result == 0 &&
        !std::equal(before.begin(), before.end(), parser->option_tables))
        outcome += ", changed";
    return {outcome, injected};
}

// Collects the here-document of the first line of content; the outcome
// also names the line that comes after it.
Run collect_here_document(const TempDir &dir, long n, const std::string &content)
{
    ParserPtr parser = open_parser(dir.write("app.conf", content), value_table);
    DiagnosticLog log;
    log.install(parser.get());
    char line[VARNEL_LINE_SIZE];
    varnel_get_next_line(line, sizeof line, parser.get());
    InjectedFailure failure(n);
    TextPtr body(varnel_get_here_document(parser.get(), "EOF\n"));
    const bool injected = failure.disarm();
    std::string outcome = body && std::strlen(body.get()) > 100
                              ? "body of " + std::to_string(std::strlen(body.get())) + " characters"
                              : "body " + shown(body.get());
    varnel_get_next_line(line, sizeof line, parser.get());
    return {outcome + ", then " + shown(line) + messages_of(log), injected};
}

Run small_here_document(const TempDir &dir, long n)
{
    return collect_here_document(dir, n, "Value <<EOF\nline 1\nline 2\nEOF\nNext 1\n");
}

// A body larger than the first buffer (1 MiB at most), which must grow.
Run growing_here_document(const TempDir &dir, long n)
{
    std::string content = "Value <<EOF\n";
    for (int i = 0; i < 300; ++i)
        content += std::string(3999, 'b') + "\n";
    return collect_here_document(dir, n, content + "EOF\nNext 1\n");
}

// One operation with the n-th allocation failing, in a fresh tree.
using Operation = std::function<Run(const TempDir &dir, long n)>;

// varnel_set_command for an option of type on args, from a parser of file
// made with flags, after a line of the same name set the current option
// name (which the missing-argument warning prints).
Operation set_command(int type, std::string args, std::string file = "",
                      unsigned long flags = 0)
{
    return [=](const TempDir &dir, long n) -> Run {
        const varnel_option option = {"Value", type, ignore_command, nullptr, 0};
        ParserPtr parser = open_parser(dir.write("app.conf", file), value_table, nullptr, flags);
        char name_line[] = "Value set-the-name\n";
        varnel_handle_command(parser.get(), name_line);
        DiagnosticLog log;
        log.install(parser.get());
        std::vector<char> text(args.begin(), args.end());
        text.push_back('\0');
        varnel_command command{};
        InjectedFailure failure(n);
        varnel_set_command(parser.get(), &option, text.data(), &command);
        const bool injected = failure.disarm();
        std::string outcome = describe(command) + messages_of(log);
        varnel_free_command(&command);
        return {outcome, injected};
    };
}

Run split_pattern(const TempDir &, long n)
{
    TextPtr path(strdup("/d/app-*.conf"));
    char wildcard = '\0';
    char *dir = nullptr;
    char *prefix = nullptr;
    const char *rest = nullptr;
    InjectedFailure failure(n);
    const int index = varnel_find_wild_card(path.get(), &wildcard, &dir, &prefix, &rest);
    const bool injected = failure.disarm();
    // After a failure a piece that was allocated is not filled in: only
    // whether it is there is told.
    std::string outcome = std::to_string(index);
    if (index >= 0)
        outcome += " " + shown(dir) + " " + shown(prefix) + " " + std::string(1, wildcard) + " " +
                   shown(rest);
    else
        outcome += std::string(dir ? " dir" : " no dir") + (prefix ? " prefix" : " no prefix");
    varnel_wild_card_cleanup(dir, prefix);
    return {outcome, injected};
}

// What the files a pattern level parses said.
struct Marked {
    std::vector<std::string> marks;
};

const char *mark(varnel_command *command, void *user_context)
{
    static_cast<Marked *>(user_context)->marks.push_back(
        command->arg_count ? shown(command->data.args[0]) : "none");
    return nullptr;
}

const varnel_option mark_table[] = {
    {"Mark", VARNEL_TYPE_LIST, mark, nullptr, 0},
    VARNEL_LAST_OPTION,
};

using expansion = int (*)(varnel_command *, const char *, const char *, const char *);

// One expansion call over d/ of the tree, from a parser of the tree's main
// file; the outcome is its result, the sorted marks and the diagnostics.
// Each of files holds "Mark NAME" with NAME its name without ".conf".  An
// entry that makes a deeper pattern is alone of its kind, so that what a
// failure leaves parsed never depends on the listing order.
Operation expansion_of(expansion function, const char *prefix, const char *rest,
                       std::vector<std::string> files = {"a.conf", "axb1.conf", "b.txt"})
{
    return [=](const TempDir &dir, long n) -> Run {
        for (const std::string &file : files)
            dir.write("d/" + file, "Mark " + file.substr(0, file.find(".conf")) + "\n");
        Marked marked;
        ParserPtr parser = open_parser(dir.write("main.conf", ""), mark_table, &marked);
        DiagnosticLog log;
        log.install(parser.get());
        varnel_command command{};
        command.parser = parser.get();
        const std::string directory = dir.path("d") + "/";
        InjectedFailure failure(n);
        const int result = function(&command, directory.c_str(), prefix, rest);
        const bool injected = failure.disarm();
        std::sort(marked.marks.begin(), marked.marks.end());
        std::string outcome = std::to_string(result) + " [";
        for (const std::string &m : marked.marks)
            outcome += " " + m;
        return {outcome + " ]" + messages_of(log), injected};
    };
}

// varnel_handle_wild_card dispatching a '?' level.
int question_mark_by_wild_card(varnel_command *command, const char *directory, const char *prefix,
                               const char *rest)
{
    return varnel_handle_wild_card(command, '?', directory, prefix, rest);
}

// A borrowed stream stays the application's: open after a failure too.
Run create_from_stream(const TempDir &dir, long n)
{
    FILE *stream = std::fopen(dir.write("sub/app.conf", "Value 1\n").c_str(), "r");
    InjectedFailure failure(n);
    ParserPtr parser(varnel_create_stream(stream, "sub/app.conf", value_table, nullptr, 0));
    const bool injected = failure.disarm();
    std::string outcome = parser ? "parser, name " + shown(parser->file_name) : "null";
    parser.reset();
    outcome += std::fgetc(stream) == 'V' ? ", stream open" : ", stream lost";
    std::fclose(stream);
    return {outcome, injected};
}

// What the handlers of the table below saw.
struct Handled {
    std::vector<std::string> calls;
};

// Records the name and the text or first argument, and how many arguments
// there are when more than one.
const char *handle(varnel_command *command, void *user_context)
{
    static_cast<Handled *>(user_context)
        ->calls.push_back(std::string(command->name) + " " +
                          shown(command->data.text ? command->data.text
                                                   : command->arg_count ? command->data.args[0]
                                                                        : nullptr) +
                          (command->arg_count > 1
                               ? " of " + std::to_string(command->arg_count)
                               : std::string()));
    return std::strcmp(command->name, "Fail") == 0 ? "failed" : nullptr;
}

const varnel_option handled_table[] = {
    {"Mark", VARNEL_TYPE_LIST, handle, nullptr, 0},
    {"Text", VARNEL_TYPE_STRING, handle, nullptr, 0},
    {"Fail", VARNEL_TYPE_LIST, handle, nullptr, 0},
    VARNEL_LAST_OPTION,
};

// Runs loop over a parser of content, made with flags, with the n-th
// allocation failing.
Run parse_lines(const TempDir &dir, long n, const std::string &content,
                const std::function<std::string(varnel_parser *)> &loop, unsigned long flags = 0)
{
    Handled handled;
    ParserPtr parser =
        open_parser(dir.write("app.conf", content), handled_table, &handled, flags);
    DiagnosticLog log;
    log.install(parser.get());
    InjectedFailure failure(n);
    const std::string result = loop(parser.get());
    const bool injected = failure.disarm();
    std::string outcome = result + " [";
    for (const std::string &call : handled.calls)
        outcome += " " + call;
    return {outcome + " ]" + messages_of(log), injected};
}

// One line with a here-document handed to varnel_handle_command.
Run handle_one_line(const TempDir &dir, long n)
{
    return parse_lines(dir, n, "body\nEOF\nMark after\n", [](varnel_parser *parser) {
        char line[] = "Text <<EOF\n";
        const char *message = varnel_handle_command(parser, line);
        char next[VARNEL_LINE_SIZE];
        varnel_get_next_line(next, sizeof next, parser);
        return shown(message) + ", then " + shown(next);
    });
}

Run loop_until_error(const TempDir &dir, long n)
{
    return parse_lines(dir, n, "Mark a\nText <<EOF\nbody\nEOF\nFail x\nMark b\n",
                       [](varnel_parser *parser) {
                           return shown(varnel_command_loop_until_error(parser));
                       });
}

// Under VARNEL_ALL_ARGUMENTS a line of 20 words: the loop takes the words
// after the 15th into malloc'd room, growing the slot array.
Run loop_over_every_argument(const TempDir &dir, long n)
{
    return parse_lines(
        dir, n, "Mark a b c d e f g h i j k l m n o p q r s t\nMark after\n",
        [](varnel_parser *parser) { return std::to_string(varnel_command_loop(parser)); },
        VARNEL_ALL_ARGUMENTS);
}

struct OperationCase {
    const char *title;
    Operation run;
    std::string complete;              // the outcome without a failure
    std::set<std::string> failures;    // every outcome an injected failure gives
};

void PrintTo(const OperationCase &c, std::ostream *os)
{
    *os << c.title;
}

class OutOfMemoryOperation : public ::testing::TestWithParam<OperationCase> {};

std::string lost(const char *file)
{
    return std::string(" + 4/4 '") + not_included(std::string("<dir>/d/") + file) + "'";
}

// What a failure leaves of an expansion of a.conf and axb1.conf.
std::set<std::string> one_file_lost()
{
    return {"-1 [ ]", "0 [ 'a' 'axb1' ]", "0 [ 'a' ]" + lost("axb1.conf"),
            "0 [ 'axb1' ]" + lost("a.conf")};
}

// What a failure leaves of an expansion whose deeper level holds axb1.conf.
// The deeper level lists the directory of the first: it tests that listing
// and holds none that could fail.
std::set<std::string> deeper_level_failed()
{
    return {"-1 [ ]", "0 [ 'axb1' ]", "0 [ ]" + lost("axb1.conf")};
}

} // namespace

TEST_P(OutOfMemoryOperation, FailsTheDocumentedWay)
{
    const OperationCase &c = GetParam();
    EnvGuard include_path("VN_INCLUDEPATH", std::nullopt);
    TempDir dir;
    std::vector<std::string> outcomes =
        outcomes_until_complete([&](long n) { return c.run(dir, n); });
    for (std::string &outcome : outcomes)
        outcome = replace_all(outcome, dir.path(), "<dir>");
    const std::string complete = outcomes.back();
    outcomes.pop_back();
    EXPECT_EQ(complete, c.complete);
    EXPECT_EQ(std::set<std::string>(outcomes.begin(), outcomes.end()), c.failures);
}

// The outcomes of varnel_set_command on the 17 words a to q after a failure:
// no slots, or the arguments before the one that could not be kept (and no
// remainder standing in its place), or all 15 without the remainder.
std::set<std::string> words_cut_short()
{
    std::set<std::string> outcomes = {"no slots, text null"};
    std::string arguments;
    for (char word = 'a'; word <= 'o'; ++word) {
        outcomes.insert("args [" + arguments + "], text null");
        arguments += std::string(arguments.empty() ? "" : " ") + "'" + word + "'";
    }
    outcomes.insert("args [" + arguments + "], text null");
    return outcomes;
}

const std::string after_body = ", then 'Next 1\\n'";
const std::string handled_line = "null, then 'Mark after\\n' [ Text 'body' ]";
const std::string loop_until_fail = "'failed' [ Mark 'a' Text 'body' Fail 'x' ]";
const std::string two_files = "0 [ 'a' 'axb1' ]";
const std::string deeper_listing_failed =
    "-1 [ ] + 4/4 'Error occured while processing wildcard *\\nFilename is '<dir>/d/axb*.conf'\\n'";

INSTANTIATE_TEST_SUITE_P(
    Operations, OutOfMemoryOperation,
    ::testing::Values(
        OperationCase{"create_from_absolute_path", create_from_absolute_path,
                      "parser, include path '<dir>/sub'", {"null"}},
        // The include path is never left empty by a failure, which would make
        // relative Include names resolve against the current directory.
        OperationCase{"create_from_relative_path", create_from_relative_path,
                      "parser, include path '<dir>/sub'", {"null"}},
        OperationCase{"create_stream", create_from_stream,
                      "parser, name 'sub/app.conf', stream open", {"null, stream open"}},
        OperationCase{"get_path", directory_part_of_path, "'/etc/app'", {"null"}},
        OperationCase{"get_cwd", current_directory, "'<dir>'", {"null"}},
        OperationCase{"register_options", register_growing_table_array, "1, 11 tables",
                      {"0, 10 tables"}},
        // The body's lines are consumed in every case; a failed shrink keeps
        // the larger block, which still holds the body.
        OperationCase{"here_document", small_here_document, "body 'line 1\\nline 2'" + after_body,
                      {"body null" + after_body, "body 'line 1\\nline 2'" + after_body}},
        OperationCase{"here_document_that_grows", growing_here_document,
                      "body of 1199999 characters" + after_body,
                      {"body null" + after_body, "body of 1199999 characters" + after_body}},
        OperationCase{"set_command_raw", set_command(VARNEL_TYPE_RAW, "  a b\n"),
                      "args ['a' 'b'], text '  a b\\n'",
                      {"no slots, text null", "args ['a' 'b'], text null",
                       "args [], text '  a b\\n'", "args ['a'], text '  a b\\n'"}},
        OperationCase{"set_command_string", set_command(VARNEL_TYPE_STRING, " value\n"),
                      "args ['value'], text 'value'",
                      {"no slots, text null",
                       "args [], text null + 4/3 'Missing argument to option 'Value''",
                       "args ['value'], text null"}},
        OperationCase{"set_command_list", set_command(VARNEL_TYPE_LIST, " a b c\n"),
                      "args ['a' 'b' 'c'], text null",
                      {"no slots, text null", "args [], text null", "args ['a'], text null",
                       "args ['a' 'b'], text null"}},
        // 17 words: 15 arguments and the rest as one more.
        OperationCase{"set_command_remainder",
                      set_command(VARNEL_TYPE_LIST, " a b c d e f g h i j k l m n o p q\n"),
                      "args ['a' 'b' 'c' 'd' 'e' 'f' 'g' 'h' 'i' 'j' 'k' 'l' 'm' 'n' 'o' "
                      "'p q\\n'], text null",
                      words_cut_short()},
        // Reading every argument, a failure drops the line: never fewer
        // arguments than the line holds.
        OperationCase{"set_command_every_argument",
                      set_command(VARNEL_TYPE_LIST,
                                  " a b c d e f g h i j k l m n o p q r s t\n", "",
                                  VARNEL_ALL_ARGUMENTS),
                      "args ['a' 'b' 'c' 'd' 'e' 'f' 'g' 'h' 'i' 'j' 'k' 'l' 'm' 'n' 'o' 'p' "
                      "'q' 'r' 's' 't'], text null",
                      {"no slots, text null"}},
        OperationCase{"loop_over_every_argument", loop_over_every_argument,
                      "1 [ Mark 'a' of 20 Mark 'after' ]",
                      {"1 [ Mark 'a' of 20 Mark 'after' ]", "1 [ Mark 'after' ]"}},
        // Without its body the line is tokenized; without slots the body
        // still goes with the command, so its lines are never parsed.
        OperationCase{"set_command_here_document",
                      set_command(VARNEL_TYPE_STRING, " <<EOF\n", "body\nEOF\n"),
                      "args [null], text 'body'",
                      {"args ['<<EOF'], text '<<EOF'", "args [null], text 'body'",
                       "no slots, text 'body'"}},
        // A line whose command room cannot be had builds it in malloc'd
        // room instead; a here-document whose body cannot be had is
        // tokenized.
        OperationCase{"handle_command", handle_one_line, handled_line,
                      {handled_line, "null, then 'Mark after\\n' [ Text '<<EOF' ]"}},
        OperationCase{"command_loop_until_error", loop_until_error, loop_until_fail,
                      {loop_until_fail, "'failed' [ Mark 'a' Text '<<EOF' Fail 'x' ]"}},
        OperationCase{"find_wild_card", split_pattern, "7 '/d/' 'app-' * '.conf'",
                      {"-1 no dir prefix", "-1 dir no prefix"}},
        // A file whose parser or line cannot be had is skipped and reported;
        // the listing goes on.  A level without room for its paths fails.
        OperationCase{"handle_star", expansion_of(varnel_handle_star, "", ".conf"), two_files,
                      one_file_lost()},
        // "a*b*.conf": a deeper pattern for each entry with a 'b' after the
        // 'a'.  One that cannot be remembered fails the level.
        OperationCase{"handle_star_deeper", expansion_of(varnel_handle_star, "a", "b*.conf"),
                      "0 [ 'axb1' ]", deeper_level_failed()},
        OperationCase{"handle_question_mark",
                      expansion_of(varnel_handle_question_mark, "a", ".conf"), two_files,
                      one_file_lost()},
        OperationCase{"handle_wild_card",
                      expansion_of(question_mark_by_wild_card, "a", "b*.conf",
                                   {"axb1.conf", "b.txt"}),
                      "0 [ 'axb1' ]", deeper_level_failed()}),
    [](const auto &info) { return std::string(info.param.title); });

// ---- The tokenizer's allocations -------------------------------------------------

namespace {

// A parser on a small real file, with the variables the cases refer to.
class TokenizeAllocations : public ::testing::Test {
protected:
    TokenizeAllocations()
        : parser_(open_parser(dir_.write("app.conf", "Option value\n")))
    {
    }

    TempDir dir_;
    EnvGuard home_{"VT_HOME", "/home/tester"};
    EnvGuard unset_{"VT_A", std::nullopt};
    ParserPtr parser_;
};

// varnel_read_arg with the n-th allocation failing (0: none), and the
// allocations it asked for.
struct CountedRead {
    TextPtr argument;
    long allocations;
};

CountedRead read_arg_counted(varnel_parser *parser, char **cursor, long failing)
{
    InjectedFailure failure(failing);
    TextPtr argument(varnel_read_arg(parser, cursor));
    const long allocations = allocations::allocated();
    failure.disarm();
    return {std::move(argument), allocations};
}

} // namespace

TEST_F(TokenizeAllocations, OneAllocationPerArgument)
{
    ASSERT_TRUE(parser_);
    char line[] = "plain ${VT_HOME}/x '${VT_A:-d}'";
    char *cursor = line;
    for (const char *expected : {"plain", "/home/tester/x", "d"}) {
        CountedRead read = read_arg_counted(parser_.get(), &cursor, 0);
        ASSERT_TRUE(read.argument);
        EXPECT_STREQ(read.argument.get(), expected);
        EXPECT_EQ(read.allocations, 1);
    }
}

TEST_F(TokenizeAllocations, ArgumentDroppedWhenMemoryRunsOut)
{
    ASSERT_TRUE(parser_);
    char line[] = "abc ${VT_HOME} def";
    char *cursor = line;
    // Without and with substitution: null, the argument consumed.
    for (size_t consumed : {3u, 14u}) {
        CountedRead read = read_arg_counted(parser_.get(), &cursor, 1);
        EXPECT_EQ(read.argument, nullptr);
        EXPECT_EQ(static_cast<size_t>(cursor - line), consumed);
    }
    TextPtr next(varnel_read_arg(parser_.get(), &cursor));
    ASSERT_TRUE(next);
    EXPECT_STREQ(next.get(), "def");
}

// The input is released even then: LeakSanitizer and valgrind see it.
TEST_F(TokenizeAllocations, SubstituteReleasesInputWhenMemoryRunsOut)
{
    ASSERT_TRUE(parser_);
    char *input = strdup("${VT_HOME}/x");
    ASSERT_TRUE(input);
    InjectedFailure failure(1);
    TextPtr result(varnel_substitute_env(parser_.get(), input));
    EXPECT_TRUE(failure.disarm());
    EXPECT_EQ(result, nullptr);
    EXPECT_FALSE(leaks_found());
}

// ---- The operations on a whole parse -------------------------------------------

namespace {

// Where name was set in parser's parse: "NAME COUNT FILE:LINE", FILE without
// its directory.
std::string origin_of(const varnel_parser *parser, const char *name)
{
    const char *file = nullptr;
    long line = 0;
    const long count = varnel_times_set(parser, name, &file, &line);
    std::string where = std::string(name) + " " + std::to_string(count);
    if (file)
        where += " " + std::string(file).substr(std::string(file).rfind('/') + 1) + ":" +
                 std::to_string(line);
    return where;
}

const varnel_option origin_table[] = {
    {"Mark", VARNEL_TYPE_LIST, handle, nullptr, 0},
    {"", VARNEL_TYPE_ANY_NAME, handle, nullptr, 0},
};

// A whole parse, from varnel_create to the questions after its loop: a line
// whose origin memory cannot be had for is not counted, so a count is
// lower, never higher, and a required option may then be missing.
Run origins_of_a_parse(const TempDir &dir, long n)
{
    dir.write("inc.conf", "Mark b\n");
    const std::string main = dir.write("main.conf", "Mark a\nInclude inc.conf\nOther x\n");
    Handled handled;
    DiagnosticLog log;
    InjectedFailure failure(n);
    ParserPtr parser(varnel_create(main.c_str(), origin_table, &handled, 0));
    std::string outcome = "null";
    if (parser) {
        log.install(parser.get());
        varnel_command_loop(parser.get());
        const char *const required[] = {"Mark", "Other", nullptr};
        const int missing = varnel_require_options(parser.get(), required);
        outcome = origin_of(parser.get(), "Mark") + ", " + origin_of(parser.get(), "Other") +
                  ", " + std::to_string(missing) + " missing";
    }
    parser.reset();
    return {outcome, failure.disarm()};
}

// A text after the file: what cannot be read at all is reported, and the
// call gives -1.
Run text_after_the_file(const TempDir &dir, long n)
{
    return parse_lines(dir, n, "Mark file\n", [](varnel_parser *parser) {
        return std::to_string(
            varnel_parse_text(parser, "Mark a\nText <<EOF\nbody\nEOF\nMark b\n", "text"));
    });
}

Run quote_value(const TempDir &, long n)
{
    InjectedFailure failure(n);
    TextPtr quoted(varnel_quote_arg("two words"));
    const bool injected = failure.disarm();
    return {shown(quoted.get()), injected};
}

char *stored_name = nullptr;
varnel_string_binding stored_name_binding = {&stored_name};
char **stored_hosts = nullptr;
size_t stored_host_count = 0;
varnel_list_binding stored_hosts_binding = {&stored_hosts, &stored_host_count};

const varnel_option stored_table[] = {
    {"Name", VARNEL_TYPE_STRING, varnel_store_string, &stored_name_binding, 0},
    {"Host", VARNEL_TYPE_LIST, varnel_store_list, &stored_hosts_binding, 0},
    VARNEL_LAST_OPTION,
};

// The second of two lines of a ready-made handler, handled with the n-th
// allocation failing: the variable has the new value, or the old one and
// the line's message.
Run store_second_line(const TempDir &dir, long n, const char *first, const char *second)
{
    ParserPtr parser = open_parser(dir.write("app.conf", ""), stored_table);
    std::vector<char> line(first, first + std::strlen(first) + 1);
    varnel_handle_command(parser.get(), line.data());
    line.assign(second, second + std::strlen(second) + 1);
    InjectedFailure failure(n);
    const char *message = varnel_handle_command(parser.get(), line.data());
    const bool injected = failure.disarm();
    std::string outcome = shown(message) + " " + shown(stored_name) + " [";
    for (size_t i = 0; i < stored_host_count; ++i)
        outcome += " " + shown(stored_hosts[i]);
    outcome += stored_hosts && stored_hosts[stored_host_count] ? " unterminated ]" : " ]";
    std::free(std::exchange(stored_name, nullptr));
    varnel_free_list(std::exchange(stored_hosts, nullptr));
    stored_host_count = 0;
    return {outcome, injected};
}

Run store_string_again(const TempDir &dir, long n)
{
    return store_second_line(dir, n, "Name first\n", "Name second\n");
}

Run store_list_again(const TempDir &dir, long n)
{
    return store_second_line(dir, n, "Host x\n", "Host a b c\n");
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    OperationsOnAParse, OutOfMemoryOperation,
    ::testing::Values(
        OperationCase{"origins", origins_of_a_parse,
                      "Mark 2 inc.conf:1, Other 1 main.conf:3, 0 missing",
                      {"null", "Mark 1 main.conf:1, Other 1 main.conf:3, 0 missing",
                       "Mark 1 inc.conf:1, Other 1 main.conf:3, 0 missing",
                       "Mark 2 inc.conf:1, Other 1 main.conf:3, 0 missing"}},
        // A text whose stream, parser or line buffer cannot be had is
        // reported; one whose here-document body cannot be had is tokenized.
        OperationCase{"parse_text", text_after_the_file, "1 [ Mark 'a' Text 'body' Mark 'b' ]",
                      {"-1 [ ] + 3/5 'Cannot read text: Cannot allocate memory'",
                       "1 [ Mark 'a' Text '<<EOF' Mark 'b' ]",
                       "1 [ Mark 'a' Text 'body' Mark 'b' ]"}},
        OperationCase{"quote_arg", quote_value, "'\"two words\"'", {"null"}},
        OperationCase{"store_string", store_string_again, "null 'second' [ ]",
                      {"'Option 'Name': out of memory' 'first' [ ]"}},
        OperationCase{"store_list", store_list_again, "null null [ 'x' 'a' 'b' 'c' ]",
                      {"'Option 'Host': out of memory' null [ 'x' ]"}}),
    [](const auto &info) { return std::string(info.param.title); });
