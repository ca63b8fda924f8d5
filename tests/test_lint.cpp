// VARNEL_LINT: what is legal but usually a mistake is reported as a notice
// (VARNEL_SEV_NOTICE, VARNEL_E_SUSPICIOUS), once where it occurs, and
// nothing is read differently: every case is parsed with and without the
// flag, and the two parses differ in their notices alone.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cctype>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace varnel_test;

namespace {

using Texts = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

// Every name is accepted; Text takes a here-document.
const varnel_option lint_table[] = {
    {"Text", VARNEL_TYPE_STRING, record_call, nullptr, 0},
    {"", VARNEL_TYPE_ANY_NAME, record_call, nullptr, 0},
};

// What one parse of main.conf gave: the handler calls and every diagnostic
// as "FILE:LINE [SEVERITY/CODE] MESSAGE", files relative to the tree.
struct Outcome {
    Texts calls;
    Texts diagnostics;
};

Outcome parse(const TempDir &dir, unsigned long flags)
{
    Calls calls{dir.path() + "/", {}};
    DiagnosticLog log;
    ParserPtr parser = open_parser(dir.path("main.conf"), lint_table, &calls, flags);
    if (!parser)
        return {};
    log.install(parser.get());
    varnel_command_loop(parser.get());
    parser.reset();
    Outcome outcome{calls.seen, {}};
    for (const Diagnostic &d : log.entries) {
        std::string message = d.message;
        for (size_t at = 0; (at = message.find(dir.path(), at)) != std::string::npos;)
            message.replace(at, dir.path().size(), "<dir>");
        outcome.diagnostics.push_back(relative(calls.base, d.file_name) + ":" +
                                      std::to_string(d.line_number) + " [" +
                                      std::to_string(d.severity) + "/" + std::to_string(d.code) +
                                      "] " + message);
    }
    return outcome;
}

std::string notice(long line, const std::string &message, const std::string &file = "main.conf")
{
    return file + ":" + std::to_string(line) + " [5/6] " + message;
}

std::string warning(long line, const std::string &message)
{
    return "main.conf:" + std::to_string(line) + " [4/1] " + message;
}

std::string with_nul(std::string text)
{
    for (char &c : text)
        if (c == '@')
            c = '\0';
    return text;
}

const std::string open_quote = "is never closed: the argument runs to the end of the line, line "
                               "ending included";
const std::string glued_hash = " starts a comment: the argument ends as ";
const std::string comment_rest = " and the rest of the line is ignored";
const std::string dropped = " has no meaning: the backslash is dropped";
const std::string nul_byte = "NUL byte in the line: the rest of the line after it is ignored";
const std::string lone_cr = "Carriage return inside the line: a CR alone does not end a line "
                            "(CR-only line endings make the file one line), so what follows it "
                            "is part of this line";
const std::string unterminated = "Unterminated here-document!";

std::string never_ends(long line, const std::string &marker)
{
    return "The here-document begun at line " + std::to_string(line) + " with marker '" + marker +
           "' never ends: it took the rest of the file";
}

// A line of a file that crosses the end of the stream's first buffer, so it
// is read the slow way: after a comment that fills most of that buffer.
const std::string buffer_filler = "# " + std::string(4085, 'f') + "\n";

struct LintCase {
    const char *name;
    Files files; // main.conf first
    // The notices, in order, with the other diagnostics they must follow
    // or precede; any other diagnostic is that of the parse without lint.
    Texts notices;
    unsigned long flags = 0;
};

void PrintTo(const LintCase &row, std::ostream *os)
{
    *os << row.name;
}

const LintCase lint_cases[] = {
    // Quotes and comments.
    {"double quote left open", {{"main.conf", "Open \"never closed\nNext x\n"}},
     {notice(1, "Quote \" " + open_quote)}},
    {"single quote left open", {{"main.conf", "Open a 'b c\n"}},
     {notice(1, "Quote ' " + open_quote)}},
    {"closed quotes", {{"main.conf", "Ok \"a b\" 'c' \"it's\" ''\n"}}, {}},
    {"hash right after a closing quote", {{"main.conf", "Chars \"[!\"#$%]\"\n"}},
     {notice(1, "'#' right after a closing quote" + glued_hash + "'[!'" + comment_rest)}},
    {"hash inside a word", {{"main.conf", "Color red#blue green\n"}},
     {notice(1, "'#' inside a word" + glued_hash + "'red'" + comment_rest)}},
    {"hash after an escaped quote is inside a word", {{"main.conf", "Say a\\\"#b\n"}},
     {notice(1, "'#' inside a word" + glued_hash + "'a\"'" + comment_rest)}},
    {"comments the author meant",
     {{"main.conf", "# comment\nName value # comment\nQuoted \"#1\" \\#2 '#3'\n"}}, {}},
    {"hash is a character without trailing comments", {{"main.conf", "Color red#blue\n"}}, {},
     VARNEL_NO_TRAILING_COMMENTS},

    // Backslashes.
    {"blanks after the final backslash", {{"main.conf", "Servers alpha \\ \t\nbeta x\n"}},
     {notice(1, "Blanks after the backslash at the end of the line: the line is not continued, "
                "the backslash escapes a blank")}},
    {"needless escapes",
     {{"main.conf", "Path a\\<b\\.c \\t \\n \\r \\\xc3\xa9\n"}},
     {notice(1, "Backslash before '<'" + dropped), notice(1, "Backslash before '.'" + dropped),
      notice(1, "Backslash before 't'" + dropped + " (\\t is not a tab)"),
      notice(1, "Backslash before 'n'" + dropped + " (\\n is not a newline)"),
      notice(1, "Backslash before 'r'" + dropped + " (\\r is not a carriage return)"),
      notice(1, "Backslash before '\\xc3'" + dropped)}},
    {"escapes with a meaning",
     {{"main.conf", "Ok a\\ b \\\"x\\\" \\'y\\' back\\\\slash \\#3 \"in \\\" quotes\"\n"
                    "Literal \\$x \\${HOME}\n"
                    "Path C:\\\\\nJoined a \\\nb\n"}},
     {}},

    // Line ends.
    {"NUL byte", {{"main.conf", with_nul("Name a@b c\nNext x\n")}}, {notice(1, nul_byte)}},
    {"NUL byte in a line read past the stream's buffer",
     {{"main.conf", buffer_filler + with_nul("Name " + std::string(40, 'a') + "@b\nNext x\n")}},
     {notice(2, nul_byte)}},
    {"NUL byte in a continued line", {{"main.conf", with_nul("Name a \\\nb@c\nNext x\n")}},
     {notice(2, nul_byte)}},
    {"CR-only line endings", {{"main.conf", "A 1\rB 2\rC 3\r"}}, {notice(1, lone_cr)}},
    {"CR LF line endings", {{"main.conf", "A 1\r\nB \"2\"\r\nText <<EOF\r\nbody\r\nEOF\r\n"}},
     {}},
    {"line of exactly 4095 characters", {{"main.conf", "Long " + std::string(4090, 'v') + "\n"}},
     {}},

    // Here-documents.
    {"marker followed by blanks", {{"main.conf", "Text <<EOF \nbody\nEOF\n"}},
     {notice(1, "Here-document marker 'EOF ' ends in blanks: only a line that begins with the "
                "marker and those blanks ends the body"),
      warning(3, unterminated), notice(3, never_ends(1, "EOF "))}},
    {"marker in quotes", {{"main.conf", "Text <<\"EOF\"\nbody\nEOF\n"}},
     {notice(1, "Here-document marker '\"EOF\"' is taken with its quotes: only a line that "
                "begins with '\"EOF\"' ends the body"),
      warning(3, unterminated), notice(3, never_ends(1, "\"EOF\""))}},
    {"indented marker", {{"main.conf", "Skip 1\nText <<EOF\nbody\n  EOF\nEOF\n"}},
     {notice(4, "Indented marker 'EOF' does not end the here-document begun at line 2: the "
                "marker must begin the line, so this line stays in the body")}},
    {"here-document that never ends", {{"main.conf", "Text <<END\r\nbody\r\n"}},
     {warning(2, unterminated), notice(2, never_ends(1, "END"))}},
    {"here-document as the author meant", {{"main.conf", "Text <<EOF\n  body EOF\nEOF\n"}}, {}},

    // Environment variables.
    {"unset variable without a default",
     {{"main.conf", "Home ${VT_LINT_UNSET}/x ${VT_LINT_UNSET:-d} ${VT_LINT_UNSET:-} "
                    "${VT_LINT_SET}\n"}},
     {notice(1, "${VT_LINT_UNSET} is not set and has no default: replaced by nothing")}},
    {"no substitution, no notice", {{"main.conf", "Home ${VT_LINT_UNSET}\n"}}, {},
     VARNEL_NO_ENV_EXPANSION},

    // Includes.
    {"Include with more than one argument",
     {{"main.conf", "Include a.conf b.conf c.conf\n"}, {"a.conf", "A 1\n"}},
     {notice(1, "Include takes one name: the rest of the line, from 'b.conf' on, is ignored")}},
    {"Include pattern that matches no file",
     {{"main.conf", "Include conf.d/*.cfg\nInclude missing.d/*.conf\n"}, {"conf.d/a.conf", "A 1\n"}},
     {notice(1, "Include pattern '<dir>/conf.d/*.cfg' matches no file: nothing is included"),
      notice(2, "Include pattern '<dir>/missing.d/*.conf' matches no file: nothing is included")}},
    {"Include of a directory", {{"main.conf", "Include conf.d\n"}, {"conf.d/a.conf", "A 1\n"}},
     {notice(1, "Include of a directory: '<dir>/conf.d' is not a file and nothing is read from "
                "it; to read the files in it, write a pattern such as '<dir>/conf.d/*.conf'")}},
    {"pattern that matches a directory",
     {{"main.conf", "Include conf.d/*\n"}, {"conf.d/a.conf", "A 1\n"}, {"conf.d/sub/b.conf", ""}},
     {notice(1, "Include of a directory: '<dir>/conf.d/sub' is not a file and nothing is read "
                "from it; to read the files in it, write a pattern such as "
                "'<dir>/conf.d/sub/*.conf'")}},
    {"notices of an included file name it",
     {{"main.conf", "Include conf.d/*.conf\n"}, {"conf.d/a.conf", "\nColor red#x\n"}},
     {notice(2, "'#' inside a word" + glued_hash + "'red'" + comment_rest, "conf.d/a.conf")}},
};

class Lint : public ::testing::TestWithParam<LintCase> {
protected:
    EnvGuard unset_{"VT_LINT_UNSET", std::nullopt};
    EnvGuard set_{"VT_LINT_SET", "value"};
    EnvGuard include_path_{"VN_INCLUDEPATH", std::nullopt};
};

bool is_notice(const std::string &diagnostic)
{
    return diagnostic.find(" [5/6] ") != std::string::npos;
}

Texts without_notices(const Texts &diagnostics)
{
    Texts kept;
    for (const std::string &d : diagnostics)
        if (!is_notice(d))
            kept.push_back(d);
    return kept;
}

// The notices and those of the other diagnostics that listed names.
Texts notices_among(const Texts &diagnostics, const Texts &listed)
{
    Texts kept;
    for (const std::string &d : diagnostics)
        if (is_notice(d) || std::find(listed.begin(), listed.end(), d) != listed.end())
            kept.push_back(d);
    return kept;
}

TEST_P(Lint, NoticesAloneDifferFromAParseWithoutTheFlag)
{
    const LintCase &row = GetParam();
    TempDir dir;
    for (const auto &[name, content] : row.files)
        dir.write(name, content);
    const Outcome plain = parse(dir, row.flags);
    const Outcome linted = parse(dir, row.flags | VARNEL_LINT);
    EXPECT_EQ(linted.calls, plain.calls);
    EXPECT_EQ(without_notices(linted.diagnostics), plain.diagnostics);
    EXPECT_EQ(without_notices(plain.diagnostics), plain.diagnostics);
    EXPECT_EQ(notices_among(linted.diagnostics, row.notices), row.notices);
}

INSTANTIATE_TEST_SUITE_P(Cases, Lint, ::testing::ValuesIn(lint_cases), [](const auto &info) {
    std::string name = info.param.name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

// ---- Once per occurrence ------------------------------------------------------

const char *reject_first(varnel_command *command, unsigned long context)
{
    (void)command;
    return context == 1 ? "rejected" : nullptr;
}

// With VARNEL_SHARED_NAMES a rejected candidate's line is tokenized again for
// the next one: its notices are not given twice.
TEST(LintOnce, LaterCandidatesOfALineRepeatNoNotice)
{
    EnvGuard unset("VT_LINT_UNSET", std::nullopt);
    const varnel_option first[] = {{"Opt", VARNEL_TYPE_LIST, record_call, nullptr, 1},
                                   VARNEL_LAST_OPTION};
    const varnel_option second[] = {{"Opt", VARNEL_TYPE_LIST, record_call, nullptr, 2},
                                    VARNEL_LAST_OPTION};
    TempDir dir;
    Calls calls{dir.path() + "/", {}};
    ParserPtr parser = open_parser(dir.write("main.conf", "Opt ${VT_LINT_UNSET}a#b\nOpt c#d\n"),
                                   first, &calls, VARNEL_LINT | VARNEL_SHARED_NAMES);
    ASSERT_TRUE(parser);
    varnel_register_options(parser.get(), second);
    varnel_callback(parser.get(), VARNEL_HOOK_CONTEXT, reinterpret_cast<varnel_hook>(reject_first));
    DiagnosticLog log;
    log.install(parser.get());
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    EXPECT_EQ(calls.seen, (Texts{"main.conf:1 Opt a", "main.conf:2 Opt c"}));
    Texts messages;
    for (const Diagnostic &d : log.entries)
        messages.push_back(std::to_string(d.line_number) + " " + d.message);
    EXPECT_EQ(messages,
              (Texts{"1 '#' inside a word" + glued_hash + "'${VT_LINT_UNSET}a'" + comment_rest,
                     "1 ${VT_LINT_UNSET} is not set and has no default: replaced by nothing",
                     "2 '#' inside a word" + glued_hash + "'c'" + comment_rest}));
}

// An application's own calls of the tokenizer lint as the loops do.
TEST(LintOnce, ReadArgAndSubstituteEnvOfTheApplication)
{
    EnvGuard unset("VT_LINT_UNSET", std::nullopt);
    TempDir dir;
    ParserPtr parser = open_parser(dir.write("main.conf", ""), nullptr, nullptr, VARNEL_LINT);
    ASSERT_TRUE(parser);
    DiagnosticLog log;
    log.install(parser.get());
    char text[] = "a\\.b \"open";
    char *cursor = text;
    TextPtr first(varnel_read_arg(parser.get(), &cursor));
    TextPtr second(varnel_read_arg(parser.get(), &cursor));
    EXPECT_EQ(text_or(first.get()), "a.b");
    EXPECT_EQ(text_or(second.get()), "open");
    TextPtr substituted(varnel_substitute_env(parser.get(), strdup("x${VT_LINT_UNSET}y")));
    EXPECT_EQ(text_or(substituted.get()), "xy");
    Texts messages;
    for (const Diagnostic &d : log.entries)
        messages.push_back(std::to_string(d.severity) + "/" + std::to_string(d.code) + " " +
                           d.message);
    EXPECT_EQ(messages,
              (Texts{"5/6 Backslash before '.'" + dropped, "5/6 Quote \" " + open_quote,
                     "5/6 ${VT_LINT_UNSET} is not set and has no default: replaced by nothing"}));
}

// The loop that stops at the first message lints as the loop that goes on.
TEST(LintOnce, LoopUntilErrorGivesTheSameNotices)
{
    TempDir dir;
    Calls calls{dir.path() + "/", {}};
    ParserPtr parser = open_parser(dir.write("main.conf", with_nul("Name a@b\nOpen \"x\n")),
                                   lint_table, &calls, VARNEL_LINT);
    ASSERT_TRUE(parser);
    DiagnosticLog log;
    log.install(parser.get());
    EXPECT_EQ(varnel_command_loop_until_error(parser.get()), nullptr);
    Texts messages;
    for (const Diagnostic &d : log.entries)
        messages.push_back(std::to_string(d.line_number) + " " + d.message);
    EXPECT_EQ(messages, (Texts{"1 " + nul_byte, "2 Quote \" " + open_quote}));
}

} // namespace
