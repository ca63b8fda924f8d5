// Hostile inputs: files no configuration writer would make (NUL bytes,
// random binary, huge lines, endless continuations, unterminated quotes,
// braces and here-documents, deep and looping includes, link loops, dangling
// links, crowded directories, entry names with wildcards and newlines, lines
// of thousands of arguments).  Each is parsed with varnel_command_loop and
// must end at the end of its file, within the nesting and length limits,
// with exactly the diagnostics of the table.  Random bytes, whose exact
// diagnostics only a copy of the reader could foretell, are held to what
// must be true of any parse instead.
#include "test_support.hpp"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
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
                                  entry_names_with_wildcards_and_newlines}),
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
