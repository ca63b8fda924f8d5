// VARNEL_LINT: what is legal but usually a mistake is reported as a notice
// (VARNEL_SEV_NOTICE, a code for each kind), once where it occurs, and
// nothing is read differently: every case is parsed with and without the
// flag, and the two parses differ in their notices alone.  VARNEL_STRICT:
// the strict kinds are errors instead, their lines refused, and the other
// kinds are told only when VARNEL_LINT is given too.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cctype>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace varnel_test;

namespace {

using Texts = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

// Every name is accepted; Text takes a here-document, Flag, Port and Ratio
// are converted.
const varnel_option lint_table[] = {
    {"Text", VARNEL_TYPE_STRING, record_call, nullptr, 0},
    {"Flag", VARNEL_TYPE_TOGGLE, record_call, nullptr, 0},
    {"Port", VARNEL_TYPE_LONG, record_call, nullptr, 0},
    {"Ratio", VARNEL_TYPE_DOUBLE, record_call, nullptr, 0},
    {"", VARNEL_TYPE_ANY_NAME, record_call, nullptr, 0},
};

// What one parse of main.conf gave: the handler calls and every diagnostic
// as "FILE:LINE [SEVERITY/CODE] MESSAGE", files relative to the tree.
struct Outcome {
    // One entry for each handler call, in the order of the calls. Its text begins with "FILE:LINE
    // ", as in "main.conf:1 Opt a", which is the same beginning as that of a diagnostic, so the
    // two can be matched by place.
    Texts calls;
    Texts diagnostics;
};

// Runs one whole parse of the tree's main.conf with lint_table and returns plain strings that
// outlive the parser. The calls and the log are declared before the parser because it holds
// pointers to both while it runs and while it is destroyed. The flags are the only thing that
// varies between the parses of one tree, so two Outcomes can be compared directly.
Outcome parse(const TempDir &dir, unsigned long flags)
{
    Calls calls{dir.path() + "/", {}};
    DiagnosticLog log;
    ParserPtr parser = open_parser(dir.path("main.conf"), lint_table, &calls, flags);
    // When main.conf cannot be opened the result has no calls and no diagnostics, so a row that
    // expects notices fails on its comparison and not on a null parser.
    if (!parser)
        return {};
    log.install(parser.get());
    varnel_command_loop(parser.get());
    // The parser is destroyed before the log is read, so whatever is reported during its
    // destruction is part of the outcome too.
    parser.reset();
    Outcome outcome{calls.seen, {}};
    for (const Diagnostic &d : log.entries) {
        std::string message = d.message;
        // The temporary directory differs from run to run, so its path is replaced wherever it
        // occurs: with the path /tmp/x, "Cannot read /tmp/x/conf.d" becomes "Cannot read
        // <dir>/conf.d". The search goes on from the place of the last replacement, and each step
        // removes one occurrence, so the loop ends.
        for (size_t at = 0; (at = message.find(dir.path(), at)) != std::string::npos;)
            message.replace(at, dir.path().size(), "<dir>");
        // The helpers below take this layout apart again: the place is the text before the first
        // space, and severity and code stand in " [S/C]" after it. A change here has to be made in
        // notice, warning, is_notice, place_of, is_strict_notice and as_strict as well.
        outcome.diagnostics.push_back(relative(calls.base, d.file_name) + ":" +
                                      std::to_string(d.line_number) + " [" +
                                      std::to_string(d.severity) + "/" + std::to_string(d.code) +
                                      "] " + message);
    }
    return outcome;
}

// Builds the string that parse gives for a notice. The severity is fixed as 5 while the code is
// the caller's, so notice(2, code, text, "conf.d/a.conf") yields "conf.d/a.conf:2 [5/code] text".
// The file is named only for notices that come from an included file.
std::string notice(long line, unsigned long code, const std::string &message,
                   const std::string &file = "main.conf")
{
    return file + ":" + std::to_string(line) + " [5/" + std::to_string(code) + "] " + message;
}

// Severity 4 and code 1 are fixed here because the rows need this form for one message only, the
// unterminated here-document. They list it among their notices to pin down which of the two is
// reported first.
std::string warning(long line, const std::string &message)
{
    return "main.conf:" + std::to_string(line) + " [4/1] " + message;
}

// Puts a NUL byte wherever the text has '@'. A literal with "\0" in it would be cut at that byte
// when it becomes a std::string, whereas this keeps the full length: "Name a@b c\n" has 11
// characters before and after. A row that uses it cannot hold a real '@'.
std::string with_nul(std::string text)
{
    for (char &c : text)
        if (c == '@')
            c = '\0';
    return text;
}

// The message pieces below are concatenated into lint_cases while that table is initialized.
// Objects of one source file are initialized in the order of their definitions, so the pieces have
// to stay above the table; below it they would be used before they are constructed.
const std::string open_quote = "is never closed: the argument runs to the end of the line, line "
                               "ending included";
// The argument as it ended, in single quotes, goes between this piece and comment_rest. For
// red#blue that gives "'#' inside a word starts a comment: the argument ends as 'red' and the rest
// of the line is ignored".
const std::string glued_hash = " starts a comment: the argument ends as ";
const std::string comment_rest = " and the rest of the line is ignored";
const std::string dropped = " has no meaning: the backslash is dropped";
const std::string nul_byte = "NUL byte in the line: the rest of the line after it is ignored";
const std::string lone_cr = "Carriage return inside the line: a CR alone does not end a line "
                            "(CR-only line endings make the file one line), so what follows it "
                            "is part of this line";
const std::string unterminated = "Unterminated here-document!";
const std::string continued_comment = "Backslash at the end of the line continues into a "
                                      "comment line: the backslash is dropped and the comment "
                                      "line joins this line";

// The line given here is the one the here-document began at, while the notice itself is placed at
// the last line of the file. The marker is passed exactly as the parser took it, with trailing
// blanks or quotes, as in "EOF " or "\"EOF\"".
std::string never_ends(long line, const std::string &marker)
{
    return "The here-document begun at line " + std::to_string(line) + " with marker '" + marker +
           "' never ends: it took the rest of the file";
}

// A line of a file that crosses the end of the stream's first buffer, so it
// is read the slow way: after a comment that fills most of that buffer.
const std::string buffer_filler = "# " + std::string(4085, 'f') + "\n";

// One row of the table: a tree of files, the flags to read it with and what lint has to say about
// it. The last two members matter only for the strict parses and keep their defaults in rows where
// the refused calls and diagnostics can be worked out from the notices.
struct LintCase {
    // Serves as the test's name as well, with everything but letters and digits turned into '_'.
    // Two names that differ only in such characters would collide, and GoogleTest does not accept
    // duplicate names within a suite.
    const char *name;
    Files files; // main.conf first
    // The notices, in order, with the other diagnostics they must follow
    // or precede; any other diagnostic is that of the parse without lint.
    Texts notices;
    // Flags common to all four parses of the row. VARNEL_LINT and VARNEL_STRICT do not belong
    // here, since the test adds them itself and needs the first parse to run without them.
    unsigned long flags = 0;
    // The calls under VARNEL_STRICT, when the refused lines are not only
    // those of the strict notices (an Include refused reads no file).
    std::optional<Texts> strict_calls = std::nullopt;
    // The diagnostics a line refused under VARNEL_STRICT no longer gives.
    Texts refused_diagnostics = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LintCase. Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const LintCase &row, std::ostream *os)
{
    *os << row.name;
}

// Rows with an empty list of notices matter as much as the others: they show which lines must stay
// silent. The row that reads past the stream's buffer relies on sizes. Its filler is 2 + 4085 + 1
// = 4088 bytes, and the next line has 5 + 40 + 3 = 48, so that line covers bytes 4088 to 4135 and
// straddles byte 4096. Changing either length can move it off the boundary.
const LintCase lint_cases[] = {
    // Quotes and comments.
    {"double quote left open", {{"main.conf", "Open \"never closed\nNext x\n"}},
     {notice(1, VARNEL_E_OPEN_QUOTE, "Quote \" " + open_quote)}},
    {"single quote left open", {{"main.conf", "Open a 'b c\n"}},
     {notice(1, VARNEL_E_OPEN_QUOTE, "Quote ' " + open_quote)}},
    {"closed quotes", {{"main.conf", "Ok \"a b\" 'c' \"it's\" '' x\n"}},
     {notice(1, VARNEL_E_EMPTY_QUOTES, "Empty quoted argument '' ends the arguments: the rest "
                                       "of the line, 'x', arrives as one raw argument")}},
    {"empty quotes first drop the line's arguments",
     {{"main.conf", "Expect '' ATZ OK\nLast a \"\" # comment\nOnly ''\n"}},
     {notice(1, VARNEL_E_EMPTY_QUOTES, "Empty quoted argument '' begins the arguments and ends "
                                       "them: the line's arguments, 'ATZ OK', are dropped"),
      notice(2, VARNEL_E_EMPTY_QUOTES,
             "Empty quoted argument \"\": it is dropped, not passed as an empty argument"),
      notice(3, VARNEL_E_EMPTY_QUOTES,
             "Empty quoted argument '': it is dropped, not passed as an empty argument")}},
    {"empty quotes are arguments of their own with every argument",
     {{"main.conf", "Expect '' ATZ OK \"\"\n"}}, {}, VARNEL_ALL_ARGUMENTS},
    {"${ inside single quotes", {{"main.conf", "Say '${VT_LINT_SET}' \"${VT_LINT_SET}\" '\\${x}'\n"}},
     {notice(1, VARNEL_E_QUOTED_REFERENCE, "'${' inside single quotes: the reference is still "
                                           "replaced (write \\${ for a literal '${')")}},
    {"${ inside single quotes without substitution", {{"main.conf", "Say '${VT_LINT_SET}'\n"}},
     {}, VARNEL_NO_ENV_EXPANSION},
    {"hash right after a closing quote", {{"main.conf", "Chars \"[!\"#$%]\"\n"}},
     {notice(1, VARNEL_E_HASH_IN_WORD, "'#' right after a closing quote" + glued_hash + "'[!'" + comment_rest)}},
    {"hash inside a word", {{"main.conf", "Color red#blue green\n"}},
     {notice(1, VARNEL_E_HASH_IN_WORD, "'#' inside a word" + glued_hash + "'red'" + comment_rest)}},
    {"hash after an escaped quote is inside a word", {{"main.conf", "Say a\\\"#b\n"}},
     {notice(1, VARNEL_E_HASH_IN_WORD, "'#' inside a word" + glued_hash + "'a\"'" + comment_rest)}},
    {"comments the author meant",
     {{"main.conf", "# comment\nName value # comment\nQuoted \"#1\" \\#2 '#3'\n"}}, {}},
    {"hash is a character without trailing comments", {{"main.conf", "Color red#blue\n"}}, {},
     VARNEL_NO_TRAILING_COMMENTS},

    // Arguments.
    {"more than 15 arguments",
     {{"main.conf", "Words 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16  \"17\"\n"
                    "Words 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 # sixteen\n"
                    "Words 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n"}},
     {notice(1, VARNEL_E_TOO_MANY_ARGUMENTS,
             "More than 15 arguments: the rest of the line, '16  \"17\"', arrives as one raw "
             "argument")}},
    {"more than 15 arguments with every argument",
     {{"main.conf", "Words 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n"}}, {},
     VARNEL_ALL_ARGUMENTS},

    // Conversions.
    {"toggles", {{"main.conf", "Flag true\nFlag yellow\nFlag ON\nFlag no\nFlag 0\nFlag Yes\n"
                               "Flag 1 extra\n"}},
     {notice(1, VARNEL_E_TOGGLE_VALUE,
             "Option 'Flag': 'true' is not on/off, yes/no or 1/0: it is read as off"),
      notice(2, VARNEL_E_TOGGLE_VALUE,
             "Option 'Flag': 'yellow' is not on/off, yes/no or 1/0: it is read as on")}},
    {"integers",
     {{"main.conf", "Port 8080abc\nPort 010\nPort lots\nPort 99999999999999999999\n"
                    "Port 0x1F\nPort -42\nPort 0\nPort 08\n"}},
     {notice(1, VARNEL_E_NUMBER_VALUE, "Option 'Port': '8080abc' is read only in part: it is "
                                       "read as 8080"),
      notice(2, VARNEL_E_NUMBER_VALUE, "Option 'Port': '010' is read as octal: it is read as 8"),
      notice(3, VARNEL_E_NUMBER_VALUE, "Option 'Port': 'lots' holds no number: it is read as 0"),
      notice(4, VARNEL_E_NUMBER_VALUE, "Option 'Port': '99999999999999999999' is out of range: "
                                       "it is read as 9223372036854775807"),
      notice(8, VARNEL_E_NUMBER_VALUE, "Option 'Port': '08' is read only in part: it is read "
                                       "as 0")}},
    {"reals", {{"main.conf", "Ratio 1.5x\nRatio 1e999\nRatio -2.5e3\nRatio 1e-400\n"}},
     {notice(1, VARNEL_E_NUMBER_VALUE, "Option 'Ratio': '1.5x' is read only in part: it is read "
                                       "as 1.5"),
      notice(2, VARNEL_E_NUMBER_VALUE, "Option 'Ratio': '1e999' is out of range: it is read "
                                       "as inf")}},

    // Backslashes.
    {"blanks after the final backslash", {{"main.conf", "Servers alpha \\ \t\nbeta x\n"}},
     {notice(1, VARNEL_E_BLANKS_AFTER_BACKSLASH, "Blanks after the backslash at the end of the line: the line is not continued, "
                "the backslash escapes a blank")}},
    {"needless escapes",
     {{"main.conf", "Path a\\<b\\.c \\t \\n \\r \\\xc3\xa9\n"}},
     {notice(1, VARNEL_E_NEEDLESS_BACKSLASH, "Backslash before '<'" + dropped), notice(1, VARNEL_E_NEEDLESS_BACKSLASH, "Backslash before '.'" + dropped),
      notice(1, VARNEL_E_NEEDLESS_BACKSLASH, "Backslash before 't'" + dropped + " (\\t is not a tab)"),
      notice(1, VARNEL_E_NEEDLESS_BACKSLASH, "Backslash before 'n'" + dropped + " (\\n is not a newline)"),
      notice(1, VARNEL_E_NEEDLESS_BACKSLASH, "Backslash before 'r'" + dropped + " (\\r is not a carriage return)"),
      notice(1, VARNEL_E_NEEDLESS_BACKSLASH, "Backslash before '\\xc3'" + dropped)}},
    {"escapes with a meaning",
     {{"main.conf", "Ok a\\ b \\\"x\\\" \\'y\\' back\\\\slash \\#3 \"in \\\" quotes\"\n"
                    "Literal \\$x \\${HOME}\n"
                    "Path C:\\\\\nJoined a \\\nb\n"}},
     {}},

    // Line ends.
    {"NUL byte", {{"main.conf", with_nul("Name a@b c\nNext x\n")}}, {notice(1, VARNEL_E_CONTROL_CHARACTER, nul_byte)}},
    {"NUL byte in a line read past the stream's buffer",
     {{"main.conf", buffer_filler + with_nul("Name " + std::string(40, 'a') + "@b\nNext x\n")}},
     {notice(2, VARNEL_E_CONTROL_CHARACTER, nul_byte)}},
    {"NUL byte in a continued line", {{"main.conf", with_nul("Name a \\\nb@c\nNext x\n")}},
     {notice(2, VARNEL_E_CONTROL_CHARACTER, nul_byte)}},
    {"continuation into a comment line",
     {{"main.conf", "bind ^\\\n# comment\nbind x \\\n  # indented\nNext x\n"}},
     {notice(2, VARNEL_E_CONTINUATION, continued_comment),
      notice(4, VARNEL_E_CONTINUATION, continued_comment)}},
    {"continuation into an empty line", {{"main.conf", "List a \\\n\nNext x\n"}},
     {notice(2, VARNEL_E_CONTINUATION, "Backslash at the end of the line continues into an "
                                       "empty line: the line ends there")}},
    {"continuation into the end of the file", {{"main.conf", "First x\nList a \\\n"}},
     {notice(2, VARNEL_E_CONTINUATION, "Backslash at the end of the last line continues into "
                                       "the end of the file: the line is dropped")}},
    {"CR-only line endings", {{"main.conf", "A 1\rB 2\rC 3\r"}}, {notice(1, VARNEL_E_CONTROL_CHARACTER, lone_cr)}},
    {"CR LF line endings", {{"main.conf", "A 1\r\nB \"2\"\r\nText <<EOF\r\nbody\r\nEOF\r\n"}},
     {}},
    {"line of exactly 4095 characters", {{"main.conf", "Long " + std::string(4090, 'v') + "\n"}},
     {}},

    // Here-documents.
    {"marker followed by blanks", {{"main.conf", "Text <<EOF \nbody\nEOF\n"}},
     {notice(1, VARNEL_E_HERE_DOCUMENT, "Here-document marker 'EOF ' ends in blanks: only a line that begins with the "
                "marker and those blanks ends the body"),
      warning(3, unterminated), notice(3, VARNEL_E_HERE_DOCUMENT, never_ends(1, "EOF "))}},
    {"marker in quotes", {{"main.conf", "Text <<\"EOF\"\nbody\nEOF\n"}},
     {notice(1, VARNEL_E_HERE_DOCUMENT, "Here-document marker '\"EOF\"' is taken with its quotes: only a line that "
                "begins with '\"EOF\"' ends the body"),
      warning(3, unterminated), notice(3, VARNEL_E_HERE_DOCUMENT, never_ends(1, "\"EOF\""))}},
    {"indented marker", {{"main.conf", "Skip 1\nText <<EOF\nbody\n  EOF\nEOF\n"}},
     {notice(4, VARNEL_E_HERE_DOCUMENT, "Indented marker 'EOF' does not end the here-document begun at line 2: the "
                "marker must begin the line, so this line stays in the body")}},
    {"here-document that never ends", {{"main.conf", "Text <<END\r\nbody\r\n"}},
     {warning(2, unterminated), notice(2, VARNEL_E_HERE_DOCUMENT, never_ends(1, "END"))}},
    {"here-document as the author meant", {{"main.conf", "Text <<EOF\n  body EOF\nEOF\n"}}, {}},

    // Environment variables.
    {"unset variable without a default",
     {{"main.conf", "Home ${VT_LINT_UNSET}/x ${VT_LINT_UNSET:-d} ${VT_LINT_UNSET:-} "
                    "${VT_LINT_SET}\n"}},
     {notice(1, VARNEL_E_UNSET_VARIABLE, "${VT_LINT_UNSET} is not set and has no default: replaced by nothing")}},
    {"no substitution, no notice", {{"main.conf", "Home ${VT_LINT_UNSET}\n"}}, {},
     VARNEL_NO_ENV_EXPANSION},

    // Includes.
    {"Include with more than one argument",
     {{"main.conf", "Include a.conf b.conf c.conf\n"}, {"a.conf", "A 1\n"}},
     {notice(1, VARNEL_E_INCLUDE_NAMES,
             "Include takes one name: the rest of the line, from 'b.conf' on, is ignored")},
     0,
     Texts{}},
    {"Include pattern that matches no file",
     {{"main.conf", "Include conf.d/*.cfg\nInclude missing.d/*.conf\n"}, {"conf.d/a.conf", "A 1\n"}},
     {notice(2, VARNEL_E_INCLUDE_NO_MATCH,
             "Include pattern '<dir>/missing.d/*.conf' matches no file: its directory "
             "'<dir>/missing.d/' cannot be listed (No such file or directory), nothing is "
             "included")}},
    {"question mark reads names a glob would not",
     {{"main.conf", "Include conf.d/0?.conf\n"}, {"conf.d/01.conf", "A 1\n"},
      {"conf.d/01.conf.dpkg-old", "B 2\n"}, {"conf.d/0notes.txt", "C 3\n"}},
     {notice(1, VARNEL_E_INCLUDE_LOOSE_MATCH,
             "Include pattern '<dir>/conf.d/0?.conf' reads '<dir>/conf.d/01.conf.dpkg-old', "
             "which it does not fit as a shell glob: a last '?' takes every name that begins as "
             "the pattern does"),
      notice(1, VARNEL_E_INCLUDE_LOOSE_MATCH,
             "Include pattern '<dir>/conf.d/0?.conf' reads '<dir>/conf.d/0notes.txt', which it "
             "does not fit as a shell glob: a last '?' takes every name that begins as the "
             "pattern does")}},
    {"Include of a directory", {{"main.conf", "Include conf.d\n"}, {"conf.d/a.conf", "A 1\n"}},
     {notice(1, VARNEL_E_INCLUDE_DIRECTORY, "Include of a directory: '<dir>/conf.d' is not a file and nothing is read from "
                "it; to read the files in it, write a pattern such as '<dir>/conf.d/*.conf'")},
     0,
     std::nullopt,
     {"main.conf:1 [3/5] Cannot read <dir>/conf.d: Is a directory"}},
    {"pattern that matches a directory",
     {{"main.conf", "Include conf.d/*\n"}, {"conf.d/a.conf", "A 1\n"}, {"conf.d/sub/b.conf", ""}},
     {notice(1, VARNEL_E_INCLUDE_DIRECTORY, "Include of a directory: '<dir>/conf.d/sub' is not a file and nothing is read "
                "from it; to read the files in it, write a pattern such as "
                "'<dir>/conf.d/sub/*.conf'")},
     0,
     std::nullopt,
     {"main.conf:1 [3/5] Cannot read <dir>/conf.d/sub: Is a directory"}},
    {"notices of an included file name it",
     {{"main.conf", "Include conf.d/*.conf\n"}, {"conf.d/a.conf", "\nColor red#x\n"}},
     {notice(2, VARNEL_E_HASH_IN_WORD, "'#' inside a word" + glued_hash + "'red'" + comment_rest, "conf.d/a.conf")}},
};

// GoogleTest builds a fresh fixture for each row, so the three variables are set up before the
// test body runs its parses, and the four parses of a row see the same environment.
class Lint : public ::testing::TestWithParam<LintCase> {
protected:
    EnvGuard unset_{"VT_LINT_UNSET", std::nullopt};
    EnvGuard set_{"VT_LINT_SET", "value"};
    // The rows include files by relative names. A search path inherited from the environment could
    // change which file such a name reaches, so the variable is removed for the duration of the
    // test.
    EnvGuard include_path_{"VN_INCLUDEPATH", std::nullopt};
};

// Recognizes a notice by its severity field in the text that parse or notice built. The space and
// the bracket are part of the search so that a plain "5/" in a file name or a message does not
// count.
bool is_notice(const std::string &diagnostic)
{
    return diagnostic.find(" [5/") != std::string::npos;
}

// The kinds whose lines VARNEL_STRICT refuses.
const std::set<unsigned long> strict_kinds = {
    VARNEL_E_OPEN_QUOTE,      VARNEL_E_HASH_IN_WORD,       VARNEL_E_BLANKS_AFTER_BACKSLASH,
    VARNEL_E_CONTROL_CHARACTER, VARNEL_E_EMPTY_QUOTES,     VARNEL_E_TOO_MANY_ARGUMENTS,
    VARNEL_E_CONTINUATION,    VARNEL_E_TOGGLE_VALUE,       VARNEL_E_NUMBER_VALUE,
    VARNEL_E_INCLUDE_NAMES,   VARNEL_E_INCLUDE_DIRECTORY,
};

// The place ("FILE:LINE") of a diagnostic and its code, when a notice.
std::string place_of(const std::string &diagnostic)
{
    // Only the place is returned, without the code. Calls and diagnostics both put a space after
    // "FILE:LINE", so "main.conf:1 Opt a" and "main.conf:1 [5/7] Quote" both give "main.conf:1".
    // This holds as long as no file name in the rows contains a space.
    return diagnostic.substr(0, diagnostic.find(' '));
}

bool is_strict_notice(const std::string &diagnostic)
{
    // The index is that of the space, and 4 more characters skip " [5/" to reach the code: in
    // "main.conf:1 [5/10] Backslash" std::stoul starts at "10]" and stops at the bracket with 10.
    // The check for npos has to come first, because npos + 4 wraps around to 3 and would read a
    // number out of the file name.
    const size_t at = diagnostic.find(" [5/");
    return at != std::string::npos &&
           strict_kinds.count(std::stoul(diagnostic.substr(at + 4))) > 0;
}

// What the diagnostics of a lint parse become under VARNEL_STRICT: the strict
// notices errors, the other notices kept only with_notices, and those of
// refused lines gone.
Texts as_strict(const Texts &diagnostics, bool with_notices, const Texts &refused)
{
    Texts strict;
    // Each diagnostic is taken by value because a strict notice is rewritten in place below, while
    // the caller's list has to stay as it was for the second call with with_notices set.
    for (std::string d : diagnostics) {
        // Compared before anything is rewritten, so the row lists such a diagnostic in the form it
        // has in the lint parse. An example is "Cannot read <dir>/conf.d: Is a directory", which
        // is not given once the Include line itself is refused.
        if (std::find(refused.begin(), refused.end(), d) != refused.end())
            continue;
        // Severity 5 becomes 3 and the code stays: " [5/7]" turns into " [3/7]". Both texts are 4
        // characters long, and the order of the entries is kept, so the expected list also fixes
        // the position of the new errors among the others.
        if (is_strict_notice(d))
            strict.push_back(d.replace(d.find(" [5/"), 4, " [3/"));
        else if (with_notices || !is_notice(d))
            strict.push_back(d);
    }
    return strict;
}

// The calls of a parse without VARNEL_STRICT but those of the lines that a
// strict notice refuses.
Texts unrefused_calls(const Texts &calls, const Texts &diagnostics)
{
    Texts kept;
    for (const std::string &call : calls)
        if (std::none_of(diagnostics.begin(), diagnostics.end(), [&](const std::string &d) {
                return is_strict_notice(d) && place_of(d) == place_of(call);
            }))
            kept.push_back(call);
    return kept;
}

Texts without_notices(const Texts &diagnostics)
{
    // Applied to the lint parse, this leaves what the parse without the flag should have given, in
    // the same order.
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
    // Warnings that the row lists are kept beside the notices so that their relative order is
    // compared too. For a here-document that never ends, the list is the library's warning first
    // and the notice second. Diagnostics that are not listed are left to the comparison with the
    // plain parse.
    for (const std::string &d : diagnostics)
        if (is_notice(d) || std::find(listed.begin(), listed.end(), d) != listed.end())
            kept.push_back(d);
    return kept;
}

// Reads the same tree four times: plain, with lint, strict, and strict with lint. The expected
// results of the strict parses are not written out in the rows but derived from the first two, so
// a notice that is wrong in the lint parse also shows up in the strict comparisons.
TEST_P(Lint, NoticesAloneDifferFromAParseWithoutTheFlag)
{
    const LintCase &row = GetParam();
    TempDir dir;
    for (const auto &[name, content] : row.files)
        dir.write(name, content);
    const Outcome plain = parse(dir, row.flags);
    const Outcome linted = parse(dir, row.flags | VARNEL_LINT);
    // The handlers have to see the same calls, with the same arguments, whether or not lint is on:
    // a notice describes a reading and must not alter it.
    EXPECT_EQ(linted.calls, plain.calls);
    EXPECT_EQ(without_notices(linted.diagnostics), plain.diagnostics);
    EXPECT_EQ(without_notices(plain.diagnostics), plain.diagnostics);
    // The comparison is of whole lists, so a notice that is missing, repeated, out of order or at
    // another line fails the row.
    EXPECT_EQ(notices_among(linted.diagnostics, row.notices), row.notices);

    const Outcome strict = parse(dir, row.flags | VARNEL_STRICT);
    const Outcome both = parse(dir, row.flags | VARNEL_STRICT | VARNEL_LINT);
    // The calls are worked out from the notices unless the row gives its own list. For "Include
    // a.conf b.conf c.conf" the notice is at main.conf:1 but the call is at a.conf:1, so the
    // places do not match and the call would be kept. The refused Include reads no file, and the
    // row therefore states an empty list.
    const Texts refused = row.strict_calls.value_or(unrefused_calls(plain.calls, linted.diagnostics));
    EXPECT_EQ(strict.calls, refused);
    EXPECT_EQ(both.calls, refused);
    // Without VARNEL_LINT the kinds that are not strict stay silent even though the strict ones
    // are reported. The next comparison, with both flags, expects them back as notices.
    EXPECT_EQ(strict.diagnostics, as_strict(linted.diagnostics, false, row.refused_diagnostics));
    EXPECT_EQ(both.diagnostics, as_strict(linted.diagnostics, true, row.refused_diagnostics));
}

// GoogleTest accepts only letters, digits and '_' in a test name, so other characters are
// replaced: "${ inside single quotes" becomes "___inside_single_quotes". The cast to unsigned char
// is needed because std::isalnum is undefined for negative values.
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
    // A message refuses the candidate and null accepts it. The number is the last member of the
    // varnel_option entry, so the entry with context 1 is refused and the one with context 2 takes
    // the line.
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
    // Registered after the table the parser was opened with, so its entry is the second candidate
    // for each Opt line.
    varnel_register_options(parser.get(), second);
    varnel_callback(parser.get(), VARNEL_HOOK_CONTEXT, reinterpret_cast<varnel_hook>(reject_first));
    DiagnosticLog log;
    log.install(parser.get());
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    // Each line has two candidates but gives one call, since the handler of the refused one is not
    // run. No "rejected" message appears in the log either, because a later candidate accepted the
    // line.
    EXPECT_EQ(calls.seen, (Texts{"main.conf:1 Opt a", "main.conf:2 Opt c"}));
    Texts messages;
    for (const Diagnostic &d : log.entries)
        messages.push_back(std::to_string(d.line_number) + " " + d.message);
    // The first message quotes the argument as it stands in the file, with the reference still in
    // it, while the handler received "a". So the '#' is reported before the variable is replaced,
    // and the unset variable comes second.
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
    // An array and not a pointer to a literal, because varnel_read_arg takes a cursor of type char
    // ** into writable text and moves it forward. The second call goes on where the first one
    // stopped.
    char text[] = "a\\.b \"open";
    char *cursor = text;
    TextPtr first(varnel_read_arg(parser.get(), &cursor));
    TextPtr second(varnel_read_arg(parser.get(), &cursor));
    EXPECT_EQ(text_or(first.get()), "a.b");
    EXPECT_EQ(text_or(second.get()), "open");
    // The call is given a strdup copy to which the test keeps no pointer, and only the result is
    // held in a TextPtr.
    TextPtr substituted(varnel_substitute_env(parser.get(), strdup("x${VT_LINT_UNSET}y")));
    EXPECT_EQ(text_or(substituted.get()), "xy");
    Texts messages;
    for (const Diagnostic &d : log.entries)
        messages.push_back(std::to_string(d.severity) + "/" + std::to_string(d.code) + " " +
                           d.message);
    EXPECT_EQ(messages,
              (Texts{"5/10 Backslash before '.'" + dropped, "5/7 Quote \" " + open_quote,
                     "5/18 ${VT_LINT_UNSET} is not set and has no default: replaced by nothing"}));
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
