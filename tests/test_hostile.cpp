// Hostile inputs: files no configuration writer would make (NUL bytes,
// random binary, huge lines, endless continuations, unterminated quotes,
// braces and here-documents, deep and looping includes, link loops, dangling
// links, crowded directories, entry names with wildcards and newlines, lines
// of thousands of arguments).  Each is parsed with varnel_command_loop and
// must end at the end of its file, within the nesting and length limits,
// with exactly the diagnostics of the table.  Random bytes, whose exact
// diagnostics only a copy of the reader could foretell, are held to what
// must be true of any parse instead.  Then a system under strain and an
// attacker's tricks: a deep chain on a small stack, signals and read errors,
// files that change under a here-document, include bombs, FIFOs and sockets,
// running out of descriptors, re-entrant hooks, stops inside included files
// and control characters meant for the terminal.
#include "test_support.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace varnel_test;

namespace {

using Names = std::vector<std::string>;

const varnel_option hostile_table[] = {
    {"Mark", VARNEL_TYPE_LIST, record_call, nullptr, 0},
    {"Name", VARNEL_TYPE_STRING, record_call, nullptr, 0},
    VARNEL_LAST_OPTION,
};

struct ExpectedDiagnostic {
    std::string file; // relative to the tree
    long line;
    int severity;
    unsigned long code;
    std::string message; // "<dir>" stands for the tree's directory

    bool operator==(const ExpectedDiagnostic &) const = default;
    bool operator<(const ExpectedDiagnostic &other) const
    {
        return std::tie(file, line, message) < std::tie(other.file, other.line, other.message);
    }
};

void PrintTo(const ExpectedDiagnostic &d, std::ostream *os)
{
    *os << d.file << ":" << d.line << " [" << d.severity << "/" << d.code << "] " << d.message;
}

struct Expected {
    Expected(Names calls_ = {}, std::vector<ExpectedDiagnostic> diagnostics_ = {},
             bool any_order_ = false, std::string standard_error_ = {})
        : calls(std::move(calls_)), diagnostics(std::move(diagnostics_)), any_order(any_order_),
          standard_error(std::move(standard_error_))
    {
    }

    Names calls; // sorted
    std::vector<ExpectedDiagnostic> diagnostics;
    // True when the listing order decides the order of the diagnostics
    // (they are compared sorted).
    bool any_order = false;
    std::string standard_error; // "<dir>" stands for the tree's directory
};

// A case writes main.conf and what it includes into the tree and tells what
// the parse must give.
struct HostileCase {
    const char *title;
    Expected (*prepare)(const TempDir &dir);
};

void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.title;
}

// ---- The diagnostics ---------------------------------------------------------------

ExpectedDiagnostic line_too_long(const std::string &file, long line)
{
    return {file, line, VARNEL_SEV_ERROR, VARNEL_E_SYNTAX, "Line too long (>4095 characters)"};
}

ExpectedDiagnostic nesting_too_deep(const std::string &file, long line)
{
    return {file, line, VARNEL_SEV_WARNING, VARNEL_E_INCLUDE, "Include nesting too deep (>64)"};
}

ExpectedDiagnostic unknown_option_in(const std::string &file, long line, const std::string &name)
{
    return {file, line, VARNEL_SEV_INFO, VARNEL_E_UNKNOWN_OPTION,
            "Unknown Config-Option: '" + name + "'"};
}

// An include of main.conf that cannot be carried out.
ExpectedDiagnostic cannot_open(long line, const std::string &path)
{
    return {"main.conf", line, VARNEL_SEV_WARNING, VARNEL_E_INCLUDE,
            "Cannot open <dir>/" + path + " for inclusion.\nIncludePath is '<dir>'\n"};
}

ExpectedDiagnostic expansion_failed(long line, const std::string &pattern)
{
    return {"main.conf", line, VARNEL_SEV_WARNING, VARNEL_E_INCLUDE,
            "Error occured while attempting to process <dir>/" + pattern +
                " for inclusion.\nIncludePath is '<dir>'\n"};
}

std::string missing_continuation(long line)
{
    return "[varnel] Parse error. Unexpected end of file at line " + std::to_string(line) +
           " in file <dir>/main.conf\n";
}

std::string mark(const std::string &file, long line, const std::string &value)
{
    return file + ":" + std::to_string(line) + " Mark " + value;
}

Names sorted(Names names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Writes a file whose directory exists, with no more system calls than that
// takes: a directory of 10^4 files is made quickly.
void write_file(const std::string &path, const std::string &content)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(descriptor, 0) << path;
    EXPECT_EQ(::write(descriptor, content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    ::close(descriptor);
}

std::string main_file(const TempDir &dir, const std::string &content)
{
    return dir.write("main.conf", content);
}

// ---- Binary content ----------------------------------------------------------------

Expected nul_bytes_short(const TempDir &dir)
{
    // One physical line of NUL bytes is an empty line.
    main_file(dir, std::string(1000, '\0'));
    return {};
}

Expected nul_bytes_long(const TempDir &dir)
{
    // Longer than a line buffer: refused whole, then the file ends.
    main_file(dir, std::string(100000, '\0') + "\nMark after\n");
    return {{mark("main.conf", 2, "after")}, {line_too_long("main.conf", 1)}};
}

// ---- Long lines and continuations --------------------------------------------------

Expected one_megabyte_line(const TempDir &dir)
{
    main_file(dir, "Name " + std::string(1 << 20, 'v') + "\nMark after\n");
    return {{mark("main.conf", 2, "after")}, {line_too_long("main.conf", 1)}};
}

Expected one_megabyte_comment(const TempDir &dir)
{
    main_file(dir, "# " + std::string(1 << 20, 'c') + "\nMark after\n");
    return {{mark("main.conf", 2, "after")}};
}

// 10^5 lines "x\": one logical line that outgrows the line buffer at the
// 4094th physical line; the rest is dropped up to the end of the file, where
// the last continuation finds nothing.
Expected backslash_lines(const TempDir &dir)
{
    std::string content;
    for (int i = 0; i < 100000; ++i)
        content += "x\\\n";
    main_file(dir, content);
    return {{}, {line_too_long("main.conf", 4094)}, false, missing_continuation(100000)};
}

// 10^5 lines of a backslash alone: one empty logical line that never ends.
Expected backslash_only_lines(const TempDir &dir)
{
    std::string content;
    for (int i = 0; i < 100000; ++i)
        content += "\\\n";
    main_file(dir, content);
    return {{}, {}, false, missing_continuation(100000)};
}

// 10^4 arguments cannot fit one line: the line is refused whole.
Expected ten_thousand_arguments(const TempDir &dir)
{
    std::string line = "Mark";
    for (int i = 0; i < 10000; ++i)
        line += " a" + std::to_string(i);
    main_file(dir, line + "\nMark after\n");
    return {{mark("main.conf", 2, "after")}, {line_too_long("main.conf", 1)}};
}

// As many arguments as one line holds: 15, and the rest as one more.
Expected full_line_of_arguments(const TempDir &dir)
{
    std::string line = "Mark";
    for (int i = 0; i < 2045; ++i)
        line += " a";
    main_file(dir, line + "\n");
    std::string value;
    for (int i = 0; i < 15; ++i)
        value += "a|";
    std::string rest;
    for (int i = 15; i < 2045; ++i)
        rest += i > 15 ? " a" : "a";
    return {{mark("main.conf", 1, value + rest + "\n")}};
}

// ---- Unterminated constructs at the end of the file --------------------------------

Expected unterminated_quote(const TempDir &dir)
{
    main_file(dir, "Mark before\nName \"open quote");
    return {sorted({mark("main.conf", 1, "before"), "main.conf:2 Name open quote"})};
}

Expected unterminated_brace(const TempDir &dir)
{
    main_file(dir, "Name ${HOSTILE_UNSET");
    return {{"main.conf:1 Name "},
            {{"main.conf", 1, VARNEL_SEV_WARNING, VARNEL_E_SYNTAX, "Unbalanced '{'"}}};
}

Expected unterminated_here_document(const TempDir &dir)
{
    main_file(dir, "Name <<EOF\nbody line\nlast line");
    return {{"main.conf:3 Name body line\nlast line"},
            {{"main.conf", 3, VARNEL_SEV_WARNING, VARNEL_E_SYNTAX, "Unterminated here-document!"}}};
}

// ---- Includes ---------------------------------------------------------------------------

// f0.conf to f999.conf, each including the next: the chain stops below the
// 64th included file.
Expected chain_of_thousand_files(const TempDir &dir)
{
    for (int i = 0; i < 1000; ++i)
        dir.write("f" + std::to_string(i) + ".conf",
                  "Mark " + std::to_string(i) + "\nInclude f" + std::to_string(i + 1) + ".conf\n");
    main_file(dir, "Include f0.conf\nMark after\n");
    Expected expected;
    for (int i = 0; i < 64; ++i)
        expected.calls.push_back(mark("f" + std::to_string(i) + ".conf", 1, std::to_string(i)));
    expected.calls.push_back(mark("main.conf", 2, "after"));
    expected.calls = sorted(expected.calls);
    expected.diagnostics = {nesting_too_deep("f63.conf", 2)};
    return expected;
}

Expected include_loop_direct(const TempDir &dir)
{
    main_file(dir, "Include main.conf\nInclude ./main.conf\nMark after\n");
    return {{mark("main.conf", 3, "after")},
            {nesting_too_deep("main.conf", 1), nesting_too_deep("main.conf", 2)}};
}

// Back to the including file by a relative name, and to the including
// pattern from inside one of the files it fits.
Expected include_loop_through_wildcard(const TempDir &dir)
{
    dir.write("d/a.conf", "Mark a\nInclude ../main.conf\n");
    dir.write("d/b.conf", "Mark b\nInclude *.conf\n");
    main_file(dir, "Include d/*.conf\nMark after\n");
    return {sorted({mark("d/a.conf", 1, "a"), mark("d/b.conf", 1, "b"),
                    mark("main.conf", 2, "after")}),
            {nesting_too_deep("d/a.conf", 2), nesting_too_deep("d/b.conf", 2)},
            true};
}

// A conf.d of 10^4 fitting files beside a link to itself (a loop the system
// refuses to follow), a dangling link and a link to its own directory.
Expected crowded_conf_d_with_links(const TempDir &dir)
{
    dir.mkdir("conf.d");
    Expected expected;
    for (int i = 0; i < 10000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%05d.conf", i);
        const std::string number = std::to_string(i);
        write_file(dir.path("conf.d/") + name, "Mark " + number + "\n");
        expected.calls.push_back(mark(std::string("conf.d/") + name, 1, number));
        // f00000.conf to f00009.conf again, through the link to conf.d.
        if (i < 10)
            expected.calls.push_back(mark(std::string("conf.d/self/") + name, 1, number));
    }
    EXPECT_EQ(::symlink("loop.link", dir.path("conf.d/loop.link").c_str()), 0);
    EXPECT_EQ(::symlink("nowhere", dir.path("conf.d/dangling.link").c_str()), 0);
    EXPECT_EQ(::symlink(".", dir.path("conf.d/self").c_str()), 0);
    main_file(dir, "Include conf.d/*.conf\n"
                   "Include conf.d/loop*\n"
                   "Include conf.d/dangling*\n"
                   "Include conf.d/loop.link\n"
                   "Include conf.d/sel?/f0000?.conf\n");
    expected.calls = sorted(expected.calls);
    expected.diagnostics = {
        cannot_open(2, "conf.d/loop.link"),     expansion_failed(2, "conf.d/loop*"),
        cannot_open(3, "conf.d/dangling.link"), expansion_failed(3, "conf.d/dangling*"),
        cannot_open(4, "conf.d/loop.link"),
    };
    return expected;
}

// Entry names holding '*', '?' and a newline are names like any other.  A
// wildcard an entry name carries into a deeper pattern acts as a wildcard
// there, and the depth of expansion stays bounded by the wildcards of the
// Include line: "a*b.conf" makes the deeper pattern "a*b*" once more, which
// ends without parsing it, and so does "a?b.conf".
Expected entry_names_with_wildcards_and_newlines(const TempDir &dir)
{
    const std::vector<std::pair<std::string, std::string>> names = {
        {"a*b.conf", "star"}, {"a?b.conf", "question"}, {"new\nline.conf", "newline"},
        {"x.conf", "x"}};
    for (const auto &[name, label] : names)
        dir.write("names/" + name, "Mark " + label + "\n");
    dir.mkdir("bad");
    EXPECT_EQ(::symlink("nowhere", dir.path("bad/bad\nname.conf").c_str()), 0);
    main_file(dir, "Include names/*.conf\n"
                   "Include names/a?b.conf\n"
                   "Include names/a*b*\n"
                   "Include bad/*\n");
    Expected expected;
    for (const auto &[name, label] : names)
        expected.calls.push_back(mark("names/" + name, 1, label));
    expected.calls.push_back(mark("names/a*b.conf", 1, "star"));
    expected.calls.push_back(mark("names/a?b.conf", 1, "question"));
    expected.calls = sorted(expected.calls);
    expected.diagnostics = {cannot_open(4, "bad/bad\nname.conf"), expansion_failed(4, "bad/*")};
    return expected;
}

// A directory named by an Include opens, but cannot be read: it is reported
// at the Include line that named it, and the parse goes on.
Expected directory_included_by_name(const TempDir &dir)
{
    dir.mkdir("conf.d");
    main_file(dir, "Include conf.d\nMark after\n");
    return {{mark("main.conf", 2, "after")},
            {{"main.conf", 1, VARNEL_SEV_ERROR, VARNEL_E_FILE_ACCESS,
              "Cannot read <dir>/conf.d: Is a directory"}}};
}

// 41 files, each including the next one twice, would take 2^41 - 1 parses:
// one parse reads at most 100,000 files, and every Include line after that
// is refused with one warning.
Expected include_bomb(const TempDir &dir)
{
    constexpr int files = 41;
    constexpr long limit = 100000;
    for (int i = 0; i < files; ++i) {
        const std::string next = "Include f" + std::to_string(i + 1) + ".conf\n";
        dir.write("f" + std::to_string(i) + ".conf",
                  "Mark " + std::to_string(i) + "\n" + (i + 1 < files ? next + next : ""));
    }
    main_file(dir, "Include f0.conf\n");
    Expected expected;
    long parsed = 0;
    // The parse as it must go: depth first, each file's two Include lines.
    auto visit = [&](auto &self, int file, const std::string &from, long line) -> void {
        if (parsed == limit) {
            expected.diagnostics.push_back({from, line, VARNEL_SEV_WARNING, VARNEL_E_INCLUDE,
                                            "Too many included files (>100000)"});
            return;
        }
        ++parsed;
        const std::string name = "f" + std::to_string(file) + ".conf";
        expected.calls.push_back(mark(name, 1, std::to_string(file)));
        if (file + 1 < files)
            for (long include_line : {2L, 3L})
                self(self, file + 1, name, include_line);
    };
    visit(visit, 0, "main.conf", 1);
    expected.calls = sorted(expected.calls);
    return expected;
}

// A FIFO would block the parse for ever, and a socket or device holds no
// configuration: a pattern skips them with a warning each.
Expected special_files_in_pattern(const TempDir &dir)
{
    dir.write("conf.d/a.conf", "Mark a\n");
    EXPECT_EQ(::mkfifo(dir.path("conf.d/fifo.conf").c_str(), 0644), 0);
    EXPECT_EQ(::symlink("/dev/null", dir.path("conf.d/null.conf").c_str()), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir.path("conf.d/socket.conf");
    EXPECT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(),
                std::min(socket_path.size() + 1, sizeof address.sun_path));
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(listener);
    main_file(dir, "Include conf.d/*.conf\nMark after\n");
    auto skipped = [](const std::string &name) {
        return ExpectedDiagnostic{"main.conf", 1, VARNEL_SEV_WARNING, VARNEL_E_INCLUDE,
                                  "Skipped <dir>/conf.d/" + name + " for inclusion: not a file"};
    };
    return {sorted({mark("conf.d/a.conf", 1, "a"), mark("main.conf", 2, "after")}),
            {skipped("fifo.conf"), skipped("null.conf"), skipped("socket.conf")},
            true};
}

// A line too long that begins a here-document is refused with its body: no
// body line runs as configuration.  A marker too long to be kept ends no
// body (the body then runs to the end of the file); one after a long run of
// blanks is found and matched.  The refused line of an option that takes no
// here-document leaves the lines after it alone.
Expected over_long_here_document_openers(const TempDir &dir)
{
    dir.write("long-marker.conf",
              "Name <<" + std::string(5000, 'M') + "\nMark body\nInclude x.conf\n" +
                  std::string(5000, 'M') + "\nMark body\n");
    dir.write("blanks.conf", "Name" + std::string(5000, ' ') + "<<EOF\nMark body\nEOF\nMark after\n");
    dir.write("continued.conf", "Name" + std::string(3000, ' ') + "\\\n" +
                                    std::string(3000, ' ') + "<<EOF\nMark body\nEOF\nMark after\n");
    dir.write("list.conf", "Mark <<EOF" + std::string(5000, 'v') + "\nMark after\nEOF\n");
    main_file(dir, "Include long-marker.conf\nInclude blanks.conf\nInclude continued.conf\n"
                   "Include list.conf\n");
    // The body of long-marker.conf ends with the file: its fourth line is
    // read in two pieces, so the file's end is its sixth read.
    return {sorted({mark("blanks.conf", 4, "after"), mark("continued.conf", 5, "after"),
                    mark("list.conf", 2, "after")}),
            {line_too_long("long-marker.conf", 1),
             {"long-marker.conf", 6, VARNEL_SEV_WARNING, VARNEL_E_SYNTAX,
              "Unterminated here-document!"},
             line_too_long("blanks.conf", 1), line_too_long("continued.conf", 2),
             line_too_long("list.conf", 1), unknown_option_in("list.conf", 3, "EOF")}};
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

// text with the tree's directory written "<dir>" wherever it stands.
std::string with_placeholder(std::string text, const TempDir &dir)
{
    for (size_t at = 0; (at = text.find(dir.path(), at)) != std::string::npos;)
        text.replace(at, dir.path().size(), "<dir>");
    return text;
}

std::vector<ExpectedDiagnostic> seen_diagnostics(const DiagnosticLog &log, const TempDir &dir)
{
    std::vector<ExpectedDiagnostic> seen;
    for (const Diagnostic &d : log.entries)
        seen.push_back({relative(dir.path() + "/", d.file_name), d.line_number, d.severity, d.code,
                        with_placeholder(d.message, dir)});
    return seen;
}

} // namespace

TEST_P(Hostile, EndsCleanlyWithItsDiagnostics)
{
    const HostileCase &c = GetParam();
    EnvGuard include_path("VN_INCLUDEPATH", std::nullopt);
    EnvGuard unset("HOSTILE_UNSET", std::nullopt);
    TempDir dir;
    const Expected expected = c.prepare(dir);
    Calls calls{dir.path() + "/", {}};
    DiagnosticLog log;
    StderrCapture standard_error;
    ParserPtr parser = open_parser(dir.path("main.conf"), hostile_table, &calls);
    ASSERT_TRUE(parser);
    log.install(parser.get());
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    parser.reset();

    EXPECT_EQ(with_placeholder(standard_error.text(), dir), expected.standard_error);
    EXPECT_EQ(sorted(calls.seen), expected.calls);
    std::vector<ExpectedDiagnostic> seen = seen_diagnostics(log, dir);
    std::vector<ExpectedDiagnostic> wanted = expected.diagnostics;
    if (expected.any_order) {
        std::sort(seen.begin(), seen.end());
        std::sort(wanted.begin(), wanted.end());
    }
    EXPECT_EQ(seen.size(), wanted.size());
    EXPECT_EQ(seen, wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Hostile,
    ::testing::Values(HostileCase{"nul_bytes_short", nul_bytes_short},
                      HostileCase{"nul_bytes_long", nul_bytes_long},
                      HostileCase{"one_megabyte_line", one_megabyte_line},
                      HostileCase{"one_megabyte_comment", one_megabyte_comment},
                      HostileCase{"backslash_lines", backslash_lines},
                      HostileCase{"backslash_only_lines", backslash_only_lines},
                      HostileCase{"ten_thousand_arguments", ten_thousand_arguments},
                      HostileCase{"full_line_of_arguments", full_line_of_arguments},
                      HostileCase{"unterminated_quote", unterminated_quote},
                      HostileCase{"unterminated_brace", unterminated_brace},
                      HostileCase{"unterminated_here_document", unterminated_here_document},
                      HostileCase{"chain_of_thousand_files", chain_of_thousand_files},
                      HostileCase{"include_loop_direct", include_loop_direct},
                      HostileCase{"include_loop_through_wildcard", include_loop_through_wildcard},
                      HostileCase{"crowded_conf_d_with_links", crowded_conf_d_with_links},
                      HostileCase{"entry_names_with_wildcards_and_newlines",
                                  entry_names_with_wildcards_and_newlines},
                      HostileCase{"directory_included_by_name", directory_included_by_name},
                      HostileCase{"include_bomb", include_bomb},
                      HostileCase{"special_files_in_pattern", special_files_in_pattern},
                      HostileCase{"over_long_here_document_openers",
                                  over_long_here_document_openers}),
    [](const auto &info) { return std::string(info.param.title); });

// An application's own line is not bounded by a line buffer: 10^4 arguments
// handed to varnel_handle_command give 15 and the rest as one more.
TEST(HostileLine, TenThousandArgumentsThroughHandleCommand)
{
    TempDir dir;
    Calls calls{dir.path() + "/", {}};
    ParserPtr parser = open_parser(dir.write("main.conf", ""), hostile_table, &calls);
    ASSERT_TRUE(parser);
    std::string line = "Mark";
    for (int i = 0; i < 10000; ++i)
        line += " a" + std::to_string(i);
    line += "\n";
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    EXPECT_EQ(varnel_handle_command(parser.get(), text.data()), nullptr);
    ASSERT_EQ(calls.seen.size(), 1u);
    std::string value;
    for (int i = 0; i < 15; ++i)
        value += "a" + std::to_string(i) + "|";
    EXPECT_EQ(calls.seen[0], "main.conf:0 Mark " + value + line.substr(line.find(" a15") + 1));
}

// ---- Random bytes -------------------------------------------------------------------

namespace {

// 64 KiB of bytes from a generator whose output the standard fixes, so every
// platform parses the same file.
std::string random_bytes(std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string content(64 * 1024, '\0');
    for (char &byte : content)
        byte = static_cast<char>(generator() & 0xFF);
    return content;
}

// The physical lines of content: one a line feed, and a last one without.
long physical_lines(const std::string &content)
{
    const long feeds = std::count(content.begin(), content.end(), '\n');
    return feeds + (!content.empty() && content.back() != '\n');
}

bool is_unknown_option(const Diagnostic &d)
{
    return d.severity == VARNEL_SEV_INFO && d.code == VARNEL_E_UNKNOWN_OPTION &&
           d.message.rfind("Unknown Config-Option: '", 0) == 0;
}

// What random bytes can cause: names no table knows, and lines or names
// beyond the limits, which are refused.
bool is_expected_kind(const Diagnostic &d)
{
    return is_unknown_option(d) || (d.severity == VARNEL_SEV_ERROR && d.code == VARNEL_E_SYNTAX);
}

} // namespace

// Whatever the bytes, the parse ends at the end of the file, every diagnostic
// is of a kind random text can cause and names a line of the file, the line
// numbers only rise (one report a line at most), and standard error tells at
// most of a continuation that the end of the file cut off.
TEST(HostileRandomBytes, ParseEndsWithExpectedDiagnosticsInRisingLines)
{
    EnvGuard include_path("VN_INCLUDEPATH", std::nullopt);
    for (const std::uint32_t seed : {20240611u, 1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempDir dir;
        const std::string content = random_bytes(seed);
        const std::string path = main_file(dir, content);
        const long lines = physical_lines(content);
        Calls calls{dir.path() + "/", {}};
        DiagnosticLog log;
        StderrCapture standard_error;
        ParserPtr parser = open_parser(path, hostile_table, &calls);
        ASSERT_TRUE(parser);
        log.install(parser.get());
        EXPECT_EQ(varnel_command_loop(parser.get()), 1);
        EXPECT_EQ(parser->at_eof, 1);
        EXPECT_EQ(parser->line_number, lines);
        parser.reset();

        const std::string said = with_placeholder(standard_error.text(), dir);
        EXPECT_TRUE(said.empty() || said == missing_continuation(lines)) << said;
        long previous_line = 0;
        size_t unknown_options = 0;
        for (const Diagnostic &d : log.entries) {
            EXPECT_TRUE(is_expected_kind(d)) << d.severity << "/" << d.code << " " << d.message;
            EXPECT_EQ(d.file_name, path);
            EXPECT_GT(d.line_number, previous_line) << d.message;
            EXPECT_LE(d.line_number, lines) << d.message;
            previous_line = d.line_number;
            unknown_options += is_unknown_option(d);
        }
        // Most lines reach the search for their name.
        EXPECT_GT(unknown_options, 100u);
    }
}

// ---- A deep include chain on a small stack -----------------------------------------

namespace {

#ifdef __has_feature
#define HOSTILE_HAS_FEATURE(name) __has_feature(name)
#else
#define HOSTILE_HAS_FEATURE(name) 0
#endif

// The stacks of a 64-deep chain below are those of a release build.  Under
// AddressSanitizer, which inflates every frame, or unoptimised, a chain by
// name takes twice as much and one by pattern four times; under
// ThreadSanitizer, whose frames of a pattern are larger still, eight times.
#if defined(__SANITIZE_THREAD__) || HOSTILE_HAS_FEATURE(thread_sanitizer)
constexpr size_t name_stack_scale = 2;
constexpr size_t pattern_stack_scale = 8;
#elif defined(__SANITIZE_ADDRESS__) || HOSTILE_HAS_FEATURE(address_sanitizer) || !defined(NDEBUG)
constexpr size_t name_stack_scale = 2;
constexpr size_t pattern_stack_scale = 4;
#else
constexpr size_t name_stack_scale = 1;
constexpr size_t pattern_stack_scale = 1;
#endif

// Runs work on a thread of its own with a stack of stack_size bytes.
void run_with_stack(size_t stack_size, void (*work)(void *), void *argument)
{
    struct call {
        void (*work)(void *);
        void *argument;
    } task{work, argument};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_size), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void *raw) -> void * {
                      auto *task = static_cast<call *>(raw);
                      task->work(task->argument);
                      return nullptr;
                  },
                  &task),
              0);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// The parse of a main file on a thread of its own: calls, diagnostics and
// the loop's result.
struct ChainParse {
    std::string main;
    Calls calls;
    std::vector<std::string> messages;
    int result = -1;

    static void run(void *raw)
    {
        auto *parse = static_cast<ChainParse *>(raw);
        // The log is the thread's: it records the diagnostics of this thread.
        DiagnosticLog log;
        ParserPtr parser = open_parser(parse->main, hostile_table, &parse->calls);
        if (!parser)
            return;
        log.install(parser.get());
        parse->result = varnel_command_loop(parser.get());
        for (const Diagnostic &d : log.entries)
            parse->messages.push_back(relative(parse->calls.base, d.file_name) + ":" +
                                      std::to_string(d.line_number) + " " + d.message);
    }
};

} // namespace

// 64 files below the main file, each including the next by name or by a
// pattern, the last one's Include refused: the whole chain is parsed in a
// thread with a small stack, for no line buffer or path lives in the frames
// of the nesting, and the levels of a pattern live off the stack: its
// wildcards cost no stack, however many it holds.
TEST(HostileStack, SixtyFourDeepChainParsesOnASmallStack)
{
    struct Shape {
        const char *title;
        // The directory of the file of level (empty: the tree), and the text
        // that names it in the Include of the level before, both after the
        // tree and '/'; the file is x.conf, or f<level>.conf by name.
        std::string (*directory)(const std::string &level);
        std::string (*pattern)(const std::string &level);
        size_t release_stack;
    };
    static const Shape shapes[] = {
        {"by name", [](const std::string &) { return std::string(); },
         [](const std::string &level) { return "f" + level + ".conf"; }, 128 * 1024},
        {"one wildcard", [](const std::string &level) { return "c" + level; },
         [](const std::string &level) { return "c" + level + "/*.conf"; }, 128 * 1024},
        {"three wildcards", [](const std::string &level) { return "s" + level + "ab"; },
         [](const std::string &level) { return "s" + level + std::string(2, '?') + "/*.conf"; },
         128 * 1024},
        {"49 wildcards",
         [](const std::string &level) { return "s" + level + std::string(48, 'w'); },
         [](const std::string &level) { return "s" + level + std::string(48, '?') + "/*.conf"; },
         256 * 1024},
    };
    EnvGuard include_path("VN_INCLUDEPATH", std::nullopt);
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.title);
        const bool by_name = shape.directory("01").empty();
        TempDir dir;
        Names expected;
        auto level_text = [](int level) { return (level < 10 ? "0" : "") + std::to_string(level); };
        auto name_of = [&](int level) {
            const std::string text = level_text(level);
            return by_name ? shape.pattern(text) : shape.directory(text) + "/x.conf";
        };
        auto include_of = [&](int level) {
            return "Include " + dir.path() + "/" + shape.pattern(level_text(level)) + "\n";
        };
        for (int level = 1; level <= 65; ++level) {
            dir.write(name_of(level), "Mark " + std::to_string(level) + "\n" + include_of(level + 1));
            if (level <= 64)
                expected.push_back(mark(name_of(level), 1, std::to_string(level)));
        }
        ChainParse parse{dir.write("main.conf", include_of(1)), {dir.path() + "/", {}}, {}, -1};
        run_with_stack(shape.release_stack * (by_name ? name_stack_scale : pattern_stack_scale),
                       ChainParse::run, &parse);
        EXPECT_EQ(parse.result, 1);
        EXPECT_EQ(sorted(parse.calls.seen), sorted(expected));
        EXPECT_EQ(parse.messages, Names{name_of(64) + ":2 Include nesting too deep (>64)"});
    }
}

// ---- Reading under signals and read errors -------------------------------------------

namespace {

extern "C" void ignore_signal(int) {}

// Installs a do-nothing handler for SIGUSR1 without SA_RESTART, so that a
// read the signal interrupts fails with EINTR; restores the old one.
class InterruptingSignal {
public:
    InterruptingSignal()
    {
        struct sigaction action {};
        action.sa_handler = ignore_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &previous_);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &previous_, nullptr); }
    InterruptingSignal(const InterruptingSignal &) = delete;
    InterruptingSignal &operator=(const InterruptingSignal &) = delete;

private:
    struct sigaction previous_ {};
};

} // namespace

// A writer sends 51 lines through a pipe, each in two writes, and signals the
// reading thread while it waits between them: every interrupted read is
// retried, so no line is lost and nothing is reported.
TEST(HostileRead, InterruptedReadsFromAPipeLoseNothing)
{
    InterruptingSignal signal;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    FILE *stream = ::fdopen(ends[0], "r");
    ASSERT_NE(stream, nullptr);
    const pthread_t reader = pthread_self();
    std::thread writer([write_end = ends[1], reader] {
        auto send = [write_end](const std::string &text) {
            EXPECT_EQ(::write(write_end, text.data(), text.size()),
                      static_cast<ssize_t>(text.size()));
        };
        for (int line = 1; line <= 51; ++line) {
            send("Mark ");
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            send(std::to_string(line) + "\n");
        }
        ::close(write_end);
    });
    Calls calls{"", {}};
    DiagnosticLog log;
    varnel_parser *parser = varnel_create_stream(stream, "pipe", hostile_table, &calls, 0);
    ASSERT_NE(parser, nullptr);
    log.install(parser);
    EXPECT_EQ(varnel_command_loop(parser), 1);
    varnel_cleanup(parser);
    writer.join();
    std::fclose(stream);
    ASSERT_EQ(calls.seen.size(), 51u);
    EXPECT_EQ(calls.seen.back(), "pipe:51 Mark 51");
    EXPECT_TRUE(log.entries.empty());
}

// A directory opens but cannot be read: varnel_create gives a parser, and
// the read error is reported once on it instead of passing for an empty file.
TEST(HostileRead, DirectoryOpenedAsConfigurationIsReported)
{
    TempDir dir;
    const std::string path = dir.mkdir("conf.d");
    DiagnosticLog log;
    ParserPtr parser = open_parser(path, hostile_table);
    ASSERT_TRUE(parser);
    log.install(parser.get());
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].severity, VARNEL_SEV_ERROR);
    EXPECT_EQ(log.entries[0].code, static_cast<unsigned long>(VARNEL_E_FILE_ACCESS));
    EXPECT_EQ(log.entries[0].message, "Cannot read " + path + ": Is a directory");
}

// ---- Here-documents whose file changed under them ----------------------------------

namespace {

const char *change_directory(varnel_command *command, void *)
{
    EXPECT_EQ(::chdir(command->data.text), 0);
    return nullptr;
}

const varnel_option chdir_table[] = {
    {"Chdir", VARNEL_TYPE_STRING, change_directory, nullptr, 0},
    {"Mark", VARNEL_TYPE_LIST, record_call, nullptr, 0},
    {"Name", VARNEL_TYPE_STRING, record_call, nullptr, 0},
    VARNEL_LAST_OPTION,
};

} // namespace

// The file was opened by a relative name, and a handler changed the current
// directory before its first here-document: the body is still collected,
// never parsed as options (its Include would read elsewhere.conf).
TEST(HostileHereDocument, BodyAfterChdirIsNeverParsed)
{
    EnvGuard include_path("VN_INCLUDEPATH", std::nullopt);
    TempDir dir;
    dir.write("elsewhere.conf", "Mark included\n");
    dir.write("app.conf", "Chdir /\nName <<EOF\nMark inside\nInclude elsewhere.conf\nEOF\n"
                          "Mark after\n");
    CwdGuard cwd(dir.path());
    Calls calls{"", {}};
    DiagnosticLog log;
    ParserPtr parser = open_parser("app.conf", chdir_table, &calls);
    ASSERT_TRUE(parser);
    log.install(parser.get());
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    EXPECT_EQ(calls.seen, (Names{"app.conf:5 Name Mark inside\nInclude elsewhere.conf",
                                 "app.conf:6 Mark after"}));
    EXPECT_TRUE(log.entries.empty());
}

// ---- Include failures that lose files --------------------------------------------

namespace {

// Lowers the soft limit of open descriptors while alive, so that no more
// than `more` descriptors can be opened.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int more)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        // The lowest free descriptor: every one below it is in use.
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowest_free + more);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;

private:
    rlimit saved_{};
};

struct LimitCase {
    const char *title;
    const char *include; // the Include line's name
    int more;            // descriptors left to open
    const char *message; // "<dir>" stands for the tree's directory
};

void PrintTo(const LimitCase &c, std::ostream *os)
{
    *os << c.title;
}

class HostileLostInclude : public ::testing::TestWithParam<LimitCase> {};

} // namespace

// With no descriptor left, an included file or a pattern's directory cannot
// be opened: the error handler hears of it, with the system's reason, and the
// including file goes on.
TEST_P(HostileLostInclude, IsReportedWithTheReason)
{
    const LimitCase &c = GetParam();
    EnvGuard include_path("VN_INCLUDEPATH", std::nullopt);
    TempDir dir;
    dir.write("conf.d/a.conf", "Mark a\n");
    Calls calls{dir.path() + "/", {}};
    DiagnosticLog log;
    StderrCapture standard_error;
    ParserPtr parser = open_parser(
        dir.write("main.conf", std::string("Include ") + c.include + "\nMark after\n"),
        hostile_table, &calls);
    ASSERT_TRUE(parser);
    log.install(parser.get());
    {
        DescriptorLimit limit(c.more);
        EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    }
    EXPECT_EQ(calls.seen, Names{"main.conf:2 Mark after"});
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].parser, parser.get());
    EXPECT_EQ(log.entries[0].severity, VARNEL_SEV_WARNING);
    EXPECT_EQ(log.entries[0].code, static_cast<unsigned long>(VARNEL_E_INCLUDE));
    EXPECT_EQ(with_placeholder(log.entries[0].message, dir), c.message);
    EXPECT_EQ(standard_error.text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileLostInclude,
    ::testing::Values(
        LimitCase{"file_by_name", "conf.d/a.conf", 0,
                  "Cannot open <dir>/conf.d/a.conf for inclusion: Too many open files"},
        LimitCase{"listing", "conf.d/*.conf", 0,
                  "Cannot list <dir>/conf.d/ for inclusion: Too many open files"}),
    [](const auto &info) { return std::string(info.param.title); });

// The application's own varnel_create keeps its message on stderr, and errno
// tells why the file could not be opened.
TEST(HostileCreate, FailedOpenKeepsItsMessageAndErrno)
{
    TempDir dir;
    const std::string file = dir.write("file", "");
    struct Case {
        std::string path;
        int error;
        int more;
    };
    for (const Case &c : {Case{dir.path("missing.conf"), ENOENT, 10},
                          Case{file + "/x.conf", ENOTDIR, 10}, Case{file, EMFILE, 0}}) {
        SCOPED_TRACE(c.path);
        StderrCapture standard_error;
        errno = 0;
        varnel_parser *parser = nullptr;
        int error = 0;
        {
            DescriptorLimit limit(c.more);
            parser = varnel_create(c.path.c_str(), hostile_table, nullptr, 0);
            error = errno;
        }
        EXPECT_EQ(parser, nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(standard_error.text(), "Error opening configuration file '" + c.path + "'\n");
        varnel_cleanup(parser);
    }
}

// A FIFO named by an Include itself is opened as asked: what a writer sends
// through it is parsed.
TEST(HostileInclude, FifoNamedDirectlyIsRead)
{
    EnvGuard include_path("VN_INCLUDEPATH", std::nullopt);
    TempDir dir;
    const std::string fifo = dir.path("fifo.conf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::thread writer([fifo] {
        const int descriptor = ::open(fifo.c_str(), O_WRONLY);
        const std::string text = "Mark through the fifo\n";
        EXPECT_EQ(::write(descriptor, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(descriptor);
    });
    Calls calls{dir.path() + "/", {}};
    DiagnosticLog log;
    ParserPtr parser =
        open_parser(dir.write("main.conf", "Include fifo.conf\n"), hostile_table, &calls);
    ASSERT_TRUE(parser);
    log.install(parser.get());
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    writer.join();
    EXPECT_EQ(calls.seen, Names{"fifo.conf:1 Mark through|the|fifo"});
    EXPECT_TRUE(log.entries.empty());
}

// ---- Handlers and hooks that work against the parse ---------------------------------

namespace {

constexpr unsigned long refusing_context = 1;

// Refuses the first table's Outer, after handling a line of its own.
const char *nesting_checker(varnel_command *command, unsigned long context)
{
    if (context != refusing_context)
        return nullptr;
    char nested[] = "Inner nested\n";
    EXPECT_EQ(varnel_handle_command(command->parser, nested), nullptr);
    return "not here";
}

const varnel_option outer_table[] = {
    {"Outer", VARNEL_TYPE_LIST, record_call, nullptr, refusing_context},
    VARNEL_LAST_OPTION,
};
const varnel_option later_table[] = {
    {"Inner", VARNEL_TYPE_LIST, record_call, nullptr, 0},
    {"Outer", VARNEL_TYPE_LIST, record_call, nullptr, 0},
    VARNEL_LAST_OPTION,
};

} // namespace

// Under shared names the search for a further candidate keeps its own line's
// name, although the checker handled a line of another name meanwhile.
TEST(HostileHook, ReentrantContextCheckerKeepsTheLinesName)
{
    TempDir dir;
    Calls calls{dir.path() + "/", {}};
    DiagnosticLog log;
    ParserPtr parser = open_parser(dir.write("main.conf", "Outer o1 o2\nUnknown x\n"), outer_table,
                                   &calls, VARNEL_SHARED_NAMES);
    ASSERT_TRUE(parser);
    ASSERT_EQ(varnel_register_options(parser.get(), later_table), 1);
    log.install(parser.get());
    varnel_callback(parser.get(), VARNEL_HOOK_CONTEXT, reinterpret_cast<varnel_hook>(&nesting_checker));
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    EXPECT_EQ(calls.seen, (Names{"main.conf:1 Inner nested", "main.conf:1 Outer o1|o2"}));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].message, "Unknown Config-Option: 'Unknown'");
}

namespace {

struct StopCase {
    const char *title;
    std::vector<std::pair<std::string, std::string>> files; // name, content
    Names calls;                                             // in parse order
    Names messages;                                          // "FILE:LINE MESSAGE"
};

void PrintTo(const StopCase &c, std::ostream *os)
{
    *os << c.title;
}

class HostileStop : public ::testing::TestWithParam<StopCase> {};

const varnel_option stop_table[] = {
    {"Mark", VARNEL_TYPE_LIST, record_call, nullptr, 0},
    {"Fail", VARNEL_TYPE_LIST, [](varnel_command *, void *) { return "failed"; }, nullptr, 0},
    VARNEL_LAST_OPTION,
};

} // namespace

// A stop the error handler asks inside an included file, at any depth and
// inside a pattern, ends every enclosing loop: varnel_command_loop returns 0
// as for a stop in the main file, and a later call goes on with the main
// file's next line.
TEST_P(HostileStop, EndsEveryEnclosingLoop)
{
    const StopCase &c = GetParam();
    EnvGuard include_path("VN_INCLUDEPATH", std::nullopt);
    TempDir dir;
    for (const auto &[name, content] : c.files)
        dir.write(name, content);
    Calls calls{dir.path() + "/", {}};
    DiagnosticLog log;
    log.answer = 1;
    ParserPtr parser = open_parser(dir.path("main.conf"), stop_table, &calls);
    ASSERT_TRUE(parser);
    log.install(parser.get());
    EXPECT_EQ(varnel_command_loop(parser.get()), 0);
    Names messages;
    for (const Diagnostic &d : log.entries) {
        // Which of d1/ and d2/ comes first is the listing's choice.
        std::string file = relative(calls.base, d.file_name);
        if (file.starts_with("d1/") || file.starts_with("d2/"))
            file[1] = '?';
        messages.push_back(file + ":" + std::to_string(d.line_number) + " " + d.message);
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(calls.seen, c.calls);
    log.answer = 0;
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    ASSERT_FALSE(calls.seen.empty());
    EXPECT_EQ(calls.seen.back(), "main.conf:3 Mark after");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileStop,
    ::testing::Values(
        StopCase{"two_levels_down",
                 {{"main.conf", "Include a.conf\nMark skipped\nMark after\n"},
                  {"a.conf", "Mark a\nInclude b.conf\nMark skipped\n"},
                  {"b.conf", "Fail here\nMark skipped\n"}},
                 {"a.conf:1 Mark a"},
                 {"b.conf:1 failed"}},
        StopCase{"over_long_line_of_an_included_file",
                 {{"main.conf", "Include a.conf\nMark skipped\nMark after\n"},
                  {"a.conf", "Mark " + std::string(5000, 'x') + "\nMark skipped\n"}},
                 {},
                 {"a.conf:1 Line too long (>4095 characters)"}},
        // The files after the stopping one are not read; the pattern's one
        // file per directory keeps the order of the listings out of it.
        StopCase{"inside_a_pattern",
                 {{"main.conf", "Include d?/*.conf\nMark skipped\nMark after\n"},
                  {"d1/x.conf", "Fail in d1\n"},
                  {"d2/x.conf", "Fail in d2\n"}},
                 {},
                 {"d?/x.conf:1 failed"}}),
    [](const auto &info) { return std::string(info.param.title); });

// Under varnel_command_loop_until_error the Include line whose file was
// stopped gives a message of its own, and the parse goes on after it.
TEST(HostileStopUntilError, IncludeLineGivesItsMessage)
{
    EnvGuard include_path("VN_INCLUDEPATH", std::nullopt);
    TempDir dir;
    dir.write("a.conf", "Fail here\nMark skipped\n");
    Calls calls{dir.path() + "/", {}};
    DiagnosticLog log;
    log.answer = 1;
    ParserPtr parser =
        open_parser(dir.write("main.conf", "Include a.conf\nMark after\n"), stop_table, &calls);
    ASSERT_TRUE(parser);
    log.install(parser.get());
    EXPECT_EQ(text_or(varnel_command_loop_until_error(parser.get())),
              "Parse stopped by the error handler in an included file");
    EXPECT_EQ(varnel_command_loop_until_error(parser.get()), nullptr);
    EXPECT_EQ(calls.seen, Names{"main.conf:2 Mark after"});
}

// ---- Diagnostics on a terminal ---------------------------------------------------

// Without an error handler control characters of the file name and the
// message are escaped on stderr, so that they can neither drive a terminal
// nor forge a line; an error handler receives them as they are.
TEST(HostileDiagnostics, ControlCharactersAreEscapedOnStderr)
{
    TempDir dir;
    const std::string name = "evil\nx.conf:99: everything fine";
    const std::string path = dir.write(name, "\x1b[2J\tx\nMark\x7f y\n");
    {
        StderrCapture standard_error;
        ParserPtr parser = open_parser(path, nullptr);
        ASSERT_TRUE(parser);
        EXPECT_EQ(varnel_command_loop(parser.get()), 1);
        const std::string shown = dir.path() + "/evil\\nx.conf:99: everything fine";
        EXPECT_EQ(standard_error.text(),
                  shown + ":1: Unknown Config-Option: '\\x1b[2J'\n" + shown +
                      ":2: Unknown Config-Option: 'Mark\\x7f'\n");
    }
    DiagnosticLog log;
    ParserPtr parser = open_parser(path, nullptr);
    ASSERT_TRUE(parser);
    log.install(parser.get());
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].message, "Unknown Config-Option: '\x1b[2J'");
    EXPECT_EQ(log.entries[1].message, "Unknown Config-Option: 'Mark\x7f'");
}

// A message of more than a line buffer reaches stderr whole, escaped.
TEST(HostileDiagnostics, LongMessageIsWrittenWholeAndEscaped)
{
    TempDir dir;
    ParserPtr parser = open_parser(dir.write("app.conf", ""), nullptr);
    ASSERT_TRUE(parser);
    StderrCapture standard_error;
    const std::string text = std::string(5000, 'a') + "\r" + std::string(10, 'b');
    varnel_warning(parser.get(), VARNEL_SEV_WARNING, 0, "%s\n", text.c_str());
    EXPECT_EQ(standard_error.text(), std::string(parser->file_name) + ":0: " +
                                         std::string(5000, 'a') + "\\r" + std::string(10, 'b') +
                                         "\n\n");
}
