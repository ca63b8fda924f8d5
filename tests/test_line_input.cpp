// Line input: the continuation test, logical lines read from real files
// (continuation, CR LF, escaped backslashes, the end of the input, pieces of
// over-long lines, NUL bytes), the two helpers the parse loops use to refuse
// an over-long line, and here-documents from files and FIFOs.
#include "test_support.hpp"

// line_was_cut and discard_rest_of_line are private to the library, so this
// suite links the library's objects directly instead of the shared object.
#include "internal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace varnel_test;

namespace {

// ---- Helpers -------------------------------------------------------------------

// A line buffer of VARNEL_LINE_SIZE bytes followed by a guard that every read
// checks, so a write past the buffer fails the test in every build.
class LineReader {
public:
    explicit LineReader(const std::string &path) : LineReader(open_parser(path)) {}
    explicit LineReader(ParserPtr parser)
        : parser_(std::move(parser)), storage_(VARNEL_LINE_SIZE + guard_size, guard_byte)
    {
    }
    // Readers whose diagnostics go to log.
    LineReader(const std::string &path, const DiagnosticLog &log)
        : LineReader(open_parser(path), log)
    {
    }
    LineReader(ParserPtr parser, const DiagnosticLog &log) : LineReader(std::move(parser))
    {
        if (parser_)
            log.install(parser_.get());
    }

    varnel_parser *parser() const { return parser_.get(); }
    bool opened() const { return parser_ != nullptr; }
    const char *buffer() const { return storage_.data(); }
    char *buffer() { return storage_.data(); }

    // The next logical line as a C string, or nullopt when the reader
    // returned 1.
    std::optional<std::string> next(unsigned long size = VARNEL_LINE_SIZE)
    {
        int result = varnel_get_next_line(storage_.data(), size, parser_.get());
        EXPECT_TRUE(guard_intact()) << "written past the line buffer";
        if (result != 0) {
            EXPECT_EQ(result, 1);
            return std::nullopt;
        }
        return std::string(storage_.data());
    }

    // Closes the stream (and so a FIFO's read end) before the reader goes.
    void close() { parser_.reset(); }

private:
    static constexpr size_t guard_size = 64;
    static constexpr char guard_byte = 0x5a;

    bool guard_intact() const
    {
        return std::all_of(storage_.begin() + VARNEL_LINE_SIZE, storage_.end(),
                           [](char c) { return c == guard_byte; });
    }

    ParserPtr parser_;
    std::vector<char> storage_;
};

struct Delivered {
    std::string line;
    long line_number;

    bool operator==(const Delivered &) const = default;
};

void PrintTo(const Delivered &delivered, std::ostream *out)
{
    *out << "{" << ::testing::PrintToString(delivered.line) << " at line "
         << delivered.line_number << "}";
}

// Every line up to the end of the input, each with line_number after it.
std::vector<Delivered> read_all(LineReader &reader)
{
    std::vector<Delivered> lines;
    while (std::optional<std::string> line = reader.next())
        lines.push_back({*line, reader.parser()->line_number});
    return lines;
}

struct LinesCase {
    const char *name;
    std::string content;
    std::vector<Delivered> lines;
};

std::string repeated(size_t count, char c)
{
    return std::string(count, c);
}

std::string unexpected_end_message(long line_number, const std::string &path)
{
    return "[varnel] Parse error. Unexpected end of file at line " + std::to_string(line_number) +
           " in file " + path + "\n";
}

void append_to_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
    ASSERT_TRUE(out) << "cannot append to " << path;
}

class LineInput : public ::testing::Test {
protected:
    // A fresh file for one row of a table.
    std::string write_case(const std::string &content)
    {
        return dir.write("case" + std::to_string(++cases_) + ".conf", content);
    }

    // Reads each row's content from a file of its own and compares every line
    // delivered, with its line number; with end_flagged, at_eof must be set
    // after the last.
    template <size_t rows>
    void expect_lines(const LinesCase (&cases)[rows], bool end_flagged = false)
    {
        for (const LinesCase &row : cases) {
            SCOPED_TRACE(row.name);
            LineReader reader(write_case(row.content));
            ASSERT_TRUE(reader.opened());
            EXPECT_EQ(read_all(reader), row.lines);
            if (end_flagged) {
                EXPECT_EQ(reader.parser()->at_eof, 1);
            }
        }
    }

    TempDir dir;

private:
    int cases_ = 0;
};

// ---- The continuation test ------------------------------------------------------

struct ContinueCase {
    const char *name;
    std::string line;
    unsigned long length;
    int result;
    std::string after;
};

TEST(ContinueLine, DecidesOnTheBackslashBeforeTheLineEnding)
{
    const ContinueCase cases[] = {
        {"empty line", "", 0, 0, ""},
        {"one character", "\n", 1, 0, "\n"},
        {"backslash newline", "abc\\\n", 5, 1, "abc"},
        {"escaped backslash loses one backslash", "abc\\\\\n", 6, 0, "abc\\"},
        {"no backslash", "abc\n", 4, 0, "abc\n"},
        {"lone backslash continues", "\\\n", 2, 1, ""},
        {"backslash before CR LF", "abc\\\r\n", 6, 1, "abc"},
        {"escaped backslash before CR LF", "abc\\\\\r\n", 7, 0, "abc\\"},
        {"lone backslash before CR LF", "\\\r\n", 3, 1, ""},
        {"CR LF only", "\r\n", 2, 0, "\r\n"},
        {"backslash without line ending", "abc\\", 4, 0, "abc\\"},
        {"backslash before CR without LF", "abc\\\r", 5, 0, "abc\\\r"},
        {"backslash not last before the ending", "a\\b\n", 4, 0, "a\\b\n"},
        {"three backslashes: escaped pair", "a\\\\\\\n", 5, 0, "a\\\\"},
    };
    for (const ContinueCase &row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<char> line(row.line.begin(), row.line.end());
        line.push_back('\0');
        EXPECT_EQ(varnel_continue_line(line.data(), row.length), row.result);
        EXPECT_EQ(std::string(line.data()), row.after);
    }
}

// ---- Logical lines ----------------------------------------------------------------

TEST_F(LineInput, JoinsContinuedLinesAndKeepsEverythingElse)
{
    const LinesCase cases[] = {
        {"empty file", "", {}},
        {"empty line", "\n", {{"\n", 1}}},
        {"CR LF only", "\r\n", {{"\r\n", 1}}},
        {"last line without newline", "a\nb", {{"a\n", 1}, {"b", 2}}},
        {"backslash at the very end stays", "a\\", {{"a\\", 1}}},
        {"blanks around the join remain", "key a \\\n  b\n", {{"key a   b\n", 2}}},
        {"CR LF continuation", "key a\\\r\n b\r\n", {{"key a b\r\n", 2}}},
        {"three physical lines", "a\\\nb\\\nc\n", {{"abc\n", 3}}},
        {"escaped backslash ends the line", "a\\\\\nb\n", {{"a\\", 1}, {"b\n", 2}}},
        {"lone backslash line", "\\\nnext\n", {{"next\n", 2}}},
        {"comment takes the next line", "# c \\\nkey v\n", {{"# c key v\n", 2}}},
        {"continued into a last line without newline", "a\\\nb", {{"ab", 2}}},
        {"continued into an empty line", "a\\\n\nb\n", {{"a\n", 2}, {"b\n", 3}}},
        {"continued first line of a longer file", "a\\\nb\n" + repeated(200, 'c') + "\n",
         {{"ab\n", 2}, {repeated(200, 'c') + "\n", 3}}},
        {"high bytes pass unchanged", "\xff\xfe x\n", {{"\xff\xfe x\n", 1}}},
        {"backslash inside a line", "a\\b\n", {{"a\\b\n", 1}}},
        // The line ends at a NUL byte, so a backslash after it continues nothing.
        {"NUL byte before a final backslash", std::string("a\0b\\\nc\n", 7),
         {{"a", 1}, {"c\n", 2}}},
        {"NUL byte in a continuation line", std::string("a\\\nb\0c\\\nd\n", 10),
         {{"ab", 2}, {"d\n", 3}}},
    };
    expect_lines(cases, true);
}

// A UTF-8 byte-order mark that begins the input is dropped before the first
// line is delivered, so it cannot stick to the first option name; that line
// keeps its number.  Anywhere else the bytes are text.
TEST_F(LineInput, ByteOrderMarkAtTheStartIsSkipped)
{
    const std::string mark = "\xEF\xBB\xBF";
    const LinesCase cases[] = {
        {"mark before the first line", mark + "Include x\nb\n", {{"Include x\n", 1}, {"b\n", 2}}},
        {"mark and nothing else", mark, {{"", 1}}},
        {"mark before CR LF", mark + "\r\nx\r\n", {{"\r\n", 1}, {"x\r\n", 2}}},
        {"mark before a continued line", mark + "a\\\nb\n", {{"ab\n", 2}}},
        {"mark on the second line stays", "a\n" + mark + "b\n", {{"a\n", 1}, {mark + "b\n", 2}}},
        {"only the first of two marks goes", mark + mark + "a\n", {{mark + "a\n", 1}}},
        {"part of a mark stays", "\xEF\xBB" "a\n", {{"\xEF\xBB" "a\n", 1}}},
        {"mark before a long line", mark + repeated(4095, 'x') + "\n",
         {{repeated(4092, 'x'), 1}, {"xxx\n", 2}}},
        // The first line lies whole in a buffer that holds more than it.
        {"mark before a short line of a longer file",
         mark + "a\n" + repeated(200, 'b') + "\n",
         {{"a\n", 1}, {repeated(200, 'b') + "\n", 2}}},
    };
    expect_lines(cases);
}

struct MissingContinuationCase {
    const char *name;
    std::string content;
    std::vector<Delivered> lines;
    long message_line;
};

TEST_F(LineInput, EndWhereAContinuationIsExpectedIsReportedOnStderr)
{
    const MissingContinuationCase cases[] = {
        {"only line", "a\\\n", {}, 1},
        {"after a line", "x\n\\\r\n", {{"x\n", 1}}, 2},
        {"after a join", "a\\\nb\\\n", {}, 2},
    };
    for (const MissingContinuationCase &row : cases) {
        SCOPED_TRACE(row.name);
        std::string path = write_case(row.content);
        DiagnosticLog log;
        LineReader reader(path, log);
        ASSERT_TRUE(reader.opened());
        StderrCapture captured;
        EXPECT_EQ(read_all(reader), row.lines);
        EXPECT_EQ(captured.text(), unexpected_end_message(row.message_line, path));
        EXPECT_TRUE(log.entries.empty()) << "the error handler must not see this message";
        EXPECT_EQ(reader.parser()->at_eof, 1);
        EXPECT_EQ(reader.parser()->line_number, row.message_line);
        // The end is final: text added later is never read.
        append_to_file(path, "late\n");
        EXPECT_EQ(reader.next(), std::nullopt);
        EXPECT_EQ(captured.text(), unexpected_end_message(row.message_line, path));
    }
}

// Lines are taken from the stream's own buffer where they lie whole; a byte
// the application pushed back in front of them must still come first, and
// the stream must stand right after the last line delivered.
TEST_F(LineInput, BorrowedStreamKeepsAPushedBackByteAndItsPosition)
{
    FILE *file = std::fopen(dir.write("a.conf", "abc\nnext\nrest\n").c_str(), "r");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::getc(file), 'a');
    ASSERT_EQ(std::ungetc('X', file), 'X');
    {
        LineReader reader(ParserPtr(varnel_create_stream(file, "a.conf", nullptr, nullptr, 0)));
        ASSERT_TRUE(reader.opened());
        EXPECT_EQ(reader.next(), "Xbc\n");
        EXPECT_EQ(reader.next(), "next\n");
    }
    char rest[16];
    ASSERT_NE(std::fgets(rest, sizeof rest, file), nullptr);
    EXPECT_STREQ(rest, "rest\n");
    std::fclose(file);
}

TEST_F(LineInput, EndOfInputIsFinalAndLeavesTheBufferAlone)
{
    std::string path = dir.write("a.conf", "a\n");
    LineReader reader(path);
    ASSERT_TRUE(reader.opened());
    EXPECT_EQ(reader.next(), "a\n");
    EXPECT_EQ(reader.next(), std::nullopt);
    EXPECT_EQ(reader.parser()->at_eof, 1);
    append_to_file(path, "b\n");
    std::memset(reader.buffer(), 'Q', VARNEL_LINE_SIZE);
    EXPECT_EQ(varnel_get_next_line(reader.buffer(), VARNEL_LINE_SIZE, reader.parser()), 1);
    EXPECT_EQ(std::string(reader.buffer(), VARNEL_LINE_SIZE), repeated(VARNEL_LINE_SIZE, 'Q'));
    EXPECT_EQ(reader.parser()->line_number, 1);
}

TEST_F(LineInput, SizeArgumentIsNotConsulted)
{
    LineReader reader(dir.write("a.conf", repeated(5000, 'x') + "\nshort\n"));
    ASSERT_TRUE(reader.opened());
    EXPECT_EQ(reader.next(0), repeated(4095, 'x'));
    EXPECT_EQ(reader.next(1), repeated(905, 'x') + "\n");
    EXPECT_EQ(reader.next(2), "short\n");
}

// ---- Over-long lines ---------------------------------------------------------------

TEST_F(LineInput, OverLongLinesComeInPiecesAndNothingIsWrittenPastTheBuffer)
{
    const LinesCase cases[] = {
        {"5000 characters", repeated(5000, 'x') + "\nnext\n",
         {{repeated(4095, 'x'), 1}, {repeated(905, 'x') + "\n", 2}, {"next\n", 3}}},
        {"4094 characters and newline fit", repeated(4094, 'x') + "\n",
         {{repeated(4094, 'x') + "\n", 1}}},
        {"4095 characters and newline", repeated(4095, 'x') + "\n",
         {{repeated(4095, 'x'), 1}, {"\n", 2}}},
        {"4095 characters at the end", repeated(4095, 'x'), {{repeated(4095, 'x'), 1}}},
        {"three pieces", repeated(8190, 'x') + "\n",
         {{repeated(4095, 'x'), 1}, {repeated(4095, 'x'), 2}, {"\n", 3}}},
        {"continuation takes only what fits",
         repeated(3000, 'a') + "\\\n" + repeated(2000, 'b') + "\nnext\n",
         {{repeated(3000, 'a') + repeated(1095, 'b'), 2},
          {repeated(905, 'b') + "\n", 3},
          {"next\n", 4}}},
        {"continuation that fits exactly", repeated(4000, 'a') + "\\\n" + repeated(94, 'b') + "\n",
         {{repeated(4000, 'a') + repeated(94, 'b') + "\n", 2}}},
        {"continuation one character over",
         repeated(4000, 'a') + "\\\n" + repeated(95, 'b') + "\n",
         {{repeated(4000, 'a') + repeated(95, 'b'), 2}, {"\n", 3}}},
        {"continuation into the last bytes of the buffer",
         repeated(4093, 'a') + "\\\n" + "bcd\n",
         {{repeated(4093, 'a') + "bc", 2}, {"d\n", 3}}},
        {"CR LF continuation that overflows",
         repeated(4092, 'a') + "\\\r\n" + "bcd\r\n",
         {{repeated(4092, 'a') + "bcd", 2}, {"\r\n", 3}}},
        // A piece is never tested for continuation, so a backslash that ends
        // it does not join; each later piece is tested as a line of its own.
        {"piece ending in a backslash", repeated(4094, 'x') + "\\\nnext\n",
         {{repeated(4094, 'x') + "\\", 1}, {"\n", 2}, {"next\n", 3}}},
        {"piece that is a lone backslash line", repeated(4095, 'x') + "\\\ntail\n",
         {{repeated(4095, 'x'), 1}, {"tail\n", 3}}},
    };
    expect_lines(cases);
}

TEST_F(LineInput, NulBytesInsideALongLineDoNotHideTheCut)
{
    std::string line = "abc" + std::string(1, '\0') + repeated(4500, 'x');
    LineReader reader(dir.write("a.conf", line + "\nnext\n"));
    ASSERT_TRUE(reader.opened());
    ASSERT_EQ(reader.next(), "abc");
    EXPECT_EQ(std::string(reader.buffer(), 4095), line.substr(0, 4095));
    EXPECT_EQ(reader.buffer()[4095], '\0');
    EXPECT_TRUE(varnel::line_was_cut(reader.parser()));
    EXPECT_EQ(reader.next(), repeated(line.size() - 4095, 'x') + "\n");
    EXPECT_EQ(reader.parser()->line_number, 2);
    EXPECT_FALSE(varnel::line_was_cut(reader.parser()));
    EXPECT_EQ(reader.next(), "next\n");
}

struct CutCase {
    const char *name;
    std::string content;
    bool cut;
};

TEST_F(LineInput, LineWasCutOnlyWhileThePhysicalLineGoesOn)
{
    const CutCase cases[] = {
        {"5000 characters", repeated(5000, 'x') + "\n", true},
        {"4096 characters and newline", repeated(4096, 'x') + "\n", true},
        {"4095 characters and newline", repeated(4095, 'x') + "\nnext\n", false},
        {"4094 characters and CR LF", repeated(4094, 'x') + "\r\nnext\n", false},
        {"4095 characters and CR LF", repeated(4095, 'x') + "\r\nnext\n", true},
        {"4094 characters, backslash and newline", repeated(4094, 'x') + "\\\nnext\n", true},
        {"4093 characters, backslash and CR LF", repeated(4093, 'x') + "\\\r\nnext\n", true},
        {"exactly 4095 characters at the end of the file", repeated(4095, 'x'), false},
        {"4094 characters and newline", repeated(4094, 'x') + "\nnext\n", false},
        {"short line", "key value\nnext\n", false},
        {"short last line", "key value", false},
        {"escaped backslash", "a\\\\\nnext\n", false},
        {"continuation that overflows", repeated(3000, 'a') + "\\\n" + repeated(2000, 'b') + "\n",
         true},
        {"continuation that fits exactly", repeated(4000, 'a') + "\\\n" + repeated(94, 'b') + "\n",
         false},
        {"continuation that fills the buffer", repeated(4000, 'a') + "\\\n" + repeated(95, 'b') + "\n",
         false},
        {"continuation one over", repeated(4000, 'a') + "\\\n" + repeated(96, 'b') + "\n", true},
    };
    for (const CutCase &row : cases) {
        SCOPED_TRACE(row.name);
        LineReader reader(write_case(row.content));
        ASSERT_TRUE(reader.opened());
        ASSERT_NE(reader.next(), std::nullopt);
        long line_number = reader.parser()->line_number;
        EXPECT_EQ(varnel::line_was_cut(reader.parser()), row.cut);
        // Asking again gives the same answer: the peek consumes nothing.
        EXPECT_EQ(varnel::line_was_cut(reader.parser()), row.cut);
        EXPECT_EQ(reader.parser()->line_number, line_number);
        EXPECT_EQ(reader.parser()->at_eof, 0);
    }
}

TEST_F(LineInput, LineWasCutLeavesTheRestOfTheLineToTheReader)
{
    LineReader reader(dir.write("a.conf", repeated(4095, 'x') + "yz\n"));
    ASSERT_TRUE(reader.opened());
    ASSERT_EQ(reader.next(), repeated(4095, 'x'));
    EXPECT_TRUE(varnel::line_was_cut(reader.parser()));
    EXPECT_EQ(reader.next(), "yz\n");
    EXPECT_FALSE(varnel::line_was_cut(reader.parser()));
    EXPECT_EQ(reader.next(), std::nullopt);
    EXPECT_FALSE(varnel::line_was_cut(reader.parser()));
}

struct DiscardCase {
    const char *name;
    std::string content;
    // line_number right after the discard.
    long line_number;
    // The line the reader delivers next, if any.
    std::optional<std::string> next;
    // The file ended where a continuation line was expected.
    bool missing_continuation;
};

std::string with_nul_at(std::string text, size_t index)
{
    text[index] = '\0';
    return text;
}

TEST_F(LineInput, DiscardRestOfLineDropsTheWholeLogicalLine)
{
    const std::string long_line = repeated(5000, 'x');
    const DiscardCase cases[] = {
        {"plain long line", long_line + "\nnext\n", 1, "next\n", false},
        {"continued long line", long_line + "\\\nInclude evil.conf\nnext\n", 2, "next\n", false},
        {"continued twice through another long line",
         long_line + "\\\n" + repeated(6000, 'y') + "\\\nevil\nnext\n", 3, "next\n", false},
        {"CR LF continuation", long_line + "\\\r\nevil\r\nnext\r\n", 2, "next\r\n", false},
        {"escaped backslash does not continue", long_line + "\\\\\nkept\n", 1, "kept\n", false},
        {"backslash ends the piece, LF begins the rest",
         repeated(4094, 'x') + "\\" + "\nevil\nnext\n", 2, "next\n", false},
        {"backslash and CR end the piece, LF begins the rest",
         repeated(4093, 'x') + "\\\r" + "\nevil\nnext\n", 2, "next\n", false},
        {"backslash ends the piece, CR LF begins the rest",
         repeated(4094, 'x') + "\\" + "\r\nevil\nnext\n", 2, "next\n", false},
        {"escaping backslash in the piece, backslash in the rest",
         repeated(4094, 'x') + "\\" + "\\\nkept\n", 1, "kept\n", false},
        {"escaped pair ends the piece", repeated(4093, 'x') + "\\\\" + "\nkept\n", 1, "kept\n",
         false},
        {"NUL bytes before the continuation",
         with_nul_at(repeated(4500, 'x'), 4300) + "\\\nevil\nnext\n", 2, "next\n", false},
        {"NUL byte right before the backslash",
         with_nul_at(repeated(4500, 'x'), 4499) + "\\\nevil\nnext\n", 2, "next\n", false},
        {"continuation line is a lone backslash", long_line + "\\\n\\\nevil\nnext\n", 3, "next\n",
         false},
        {"continuation line is empty", long_line + "\\\n\nnext\n", 2, "next\n", false},
        {"continuation that overflowed",
         repeated(3000, 'a') + "\\\n" + repeated(2000, 'b') + "\\\nevil\nnext\n", 3, "next\n",
         false},
        {"long last line without newline", long_line, 1, std::nullopt, false},
        {"continued into a last line without newline", long_line + "\\\nevil", 2, std::nullopt,
         false},
        {"file ends after the backslash", long_line + "\\\n", 1, std::nullopt, true},
        {"file ends after a continued continuation line", long_line + "\\\na\\\n", 2,
         std::nullopt, true},
    };
    for (const DiscardCase &row : cases) {
        SCOPED_TRACE(row.name);
        std::string path = write_case(row.content);
        LineReader reader(path);
        ASSERT_TRUE(reader.opened());
        ASSERT_NE(reader.next(), std::nullopt);
        ASSERT_TRUE(varnel::line_was_cut(reader.parser()));
        StderrCapture captured;
        varnel::discard_rest_of_line(reader.parser());
        EXPECT_EQ(reader.parser()->line_number, row.line_number);
        EXPECT_EQ(reader.parser()->at_eof, row.missing_continuation ? 1 : 0);
        EXPECT_EQ(captured.text(),
                  row.missing_continuation ? unexpected_end_message(row.line_number, path) : "");
        EXPECT_FALSE(varnel::line_was_cut(reader.parser()));
        EXPECT_EQ(reader.next(), row.next);
        if (row.next) {
            EXPECT_EQ(reader.parser()->line_number, row.line_number + 1);
        }
    }
}

TEST_F(LineInput, DiscardAfterACompleteLineDropsNothing)
{
    LineReader reader(dir.write("a.conf", "first\nsecond\n"));
    ASSERT_TRUE(reader.opened());
    ASSERT_EQ(reader.next(), "first\n");
    varnel::discard_rest_of_line(reader.parser());
    EXPECT_EQ(reader.parser()->line_number, 1);
    EXPECT_EQ(reader.next(), "second\n");
}

// ---- Here-documents ----------------------------------------------------------------

class HereDocument : public LineInput {
protected:
    // Reads the opening line and collects the body after it; the marker text
    // is everything after the line's "<<".
    TextPtr collect(LineReader &reader)
    {
        std::optional<std::string> opening = reader.next();
        EXPECT_NE(opening, std::nullopt);
        if (!opening)
            return nullptr;
        size_t start = opening->find("<<");
        EXPECT_NE(start, std::string::npos);
        std::string marker_text = opening->substr(start + 2);
        return TextPtr(varnel_get_here_document(reader.parser(), marker_text.c_str()));
    }

    // Collects the next body, which must be expected.
    void expect_collected(LineReader &reader, const std::string &expected)
    {
        TextPtr body = collect(reader);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(std::string(body.get()), expected);
    }

    static void expect_unterminated(const DiagnosticLog &log, const varnel_parser *parser)
    {
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].parser, parser);
        EXPECT_EQ(log.entries[0].severity, VARNEL_SEV_WARNING);
        EXPECT_EQ(log.entries[0].code, static_cast<unsigned long>(VARNEL_E_SYNTAX));
        EXPECT_EQ(log.entries[0].message, "Unterminated here-document!");
    }
};

struct BodyCase {
    const char *name;
    std::string content;
    std::string body;
    // The line after the closing line, if any.
    std::optional<std::string> next;
    bool unterminated;
    // line_number once the body is collected.
    long line_number;
};

TEST_F(HereDocument, BodiesEndAtTheFirstLineBeginningWithTheMarker)
{
    const BodyCase cases[] = {
        {"two lines", "Text <<EOF\nline 1\nline 2\nEOF\nNext 1\n", "line 1\nline 2", "Next 1\n",
         false, 4},
        {"closing line with more text", "Text <<EOF\na\nEOF and more\nNext\n", "a", "Next\n", false,
         3},
        {"closing line with a longer word", "Text <<EOF\na\nEOFX\nNext\n", "a", "Next\n", false, 3},
        {"content line beginning with the marker closes", "Text <<EOF\nEOFfoo\nbar\n", "", "bar\n",
         false, 2},
        {"indented marker is body", "Text <<EOF\n EOF\nEOF\n", " EOF", std::nullopt, false, 3},
        {"blank after << belongs to the marker", "Text << EOF\nEOF\n EOF\nNext\n", "EOF", "Next\n",
         false, 3},
        {"CR LF line endings", "Text <<EOF\r\na\r\nEOF\r\nNext\r\n", "a", "Next\r\n", false, 3},
        {"CR LF body lines joined by LF", "Text <<EOF\r\none\r\n\r\ntwo\r\nEOF\r\n",
         "one\n\ntwo", std::nullopt, false, 5},
        {"CR inside a CR LF body line stays", "Text <<EOF\r\na\rb\r\r\nEOF\r\n", "a\rb\r",
         std::nullopt, false, 3},
        {"CR LF marker closed by an LF line", "Text <<EOF\r\na\r\nEOF\nNext\n", "a", "Next\n",
         false, 3},
        {"LF marker closed by a CR LF line", "Text <<EOF\na\nEOF\r\nNext\n", "a", "Next\n", false,
         3},
        {"CR LF split between the pieces of a long body line",
         "Text <<EOF\r\n" + repeated(4094, 'x') + "\r\nEOF\r\n", repeated(4094, 'x'),
         std::nullopt, false, 4},
        {"unterminated CR LF body", "Text <<EOF\r\na\r\nb\r\n", "a\nb", std::nullopt, true, 3},
        {"CR without LF at the end of the input stays", "Text <<EOF\r\na\r", "a\r",
         std::nullopt, true, 2},
        {"marker of 8 characters", "Text <<ABCDEFGH\nx\nABCDEFGH\n", "x", std::nullopt, false, 3},
        {"marker longer than 8 characters, whole marker closes",
         "Text <<END_OF_THE_BODY\nEND_OF_T\nEND_OF_THE_BOD\nEND_OF_THE_BODY\nNext\n",
         "END_OF_T\nEND_OF_THE_BOD", "Next\n", false, 4},
        {"marker longer than 8 characters with CR LF",
         "Text <<END_OF_THE_BODY\r\nx\r\nEND_OF_THE_BODY\r\nNext\r\n", "x", "Next\r\n", false, 3},
        {"marker longer than 8 characters, last line without newline",
         "Text <<ABCDEFGHIJ\nx\nABCDEFGH", "x\nABCDEFGH", std::nullopt, true, 3},
        {"empty marker: the next line closes", "Text <<\nanything\nNext\n", "", "Next\n", false, 2},
        {"unterminated after two lines", "Text <<EOF\na\nb\n", "a\nb", std::nullopt, true, 3},
        {"unterminated right after the opening line", "Text <<EOF\n", "", std::nullopt, true, 1},
        {"unterminated: a last line without newline is kept whole", "Text <<EOF\na\nbc",
         "a\nbc", std::nullopt, true, 3},
        {"escaped backslash on the last body line is kept", "Text <<EOF\na\\\\\nEOF\nNext\n",
         "a\\", "Next\n", false, 3},
        {"closing line without newline", "Text <<EOF\na\nEOF", "a", std::nullopt, false, 3},
        {"body text kept exactly as written",
         "Text <<EOF\n\n# not a comment\n${HOME} 'single' \"double\" back\\slash\nEOF\n",
         "\n# not a comment\n${HOME} 'single' \"double\" back\\slash", std::nullopt, false, 5},
        {"continued body line", "Text <<EOF\na \\\n b\nEOF\n", "a  b", std::nullopt, false, 4},
        {"escaped backslash runs into the next body line", "Text <<EOF\na\\\\\nb\nEOF\n", "a\\b",
         std::nullopt, false, 4},
        {"continuation joins the closing line into the body", "Text <<EOF\na\\\nEOF\nEOF\n",
         "aEOF", std::nullopt, false, 4},
    };
    for (const BodyCase &row : cases) {
        SCOPED_TRACE(row.name);
        DiagnosticLog log;
        LineReader reader(write_case(row.content), log);
        ASSERT_TRUE(reader.opened());
        expect_collected(reader, row.body);
        EXPECT_EQ(reader.parser()->line_number, row.line_number);
        if (row.unterminated)
            expect_unterminated(log, reader.parser());
        else
            EXPECT_TRUE(log.entries.empty());
        EXPECT_EQ(reader.next(), row.next);
        EXPECT_EQ(reader.parser()->file_size, row.content.size());
    }
}

TEST_F(HereDocument, EmptyMarkerTextHasNoMarkerSoNoLineCloses)
{
    DiagnosticLog log;
    LineReader reader(dir.write("a.conf", "a\nEOF\n\nb\n"), log);
    ASSERT_TRUE(reader.opened());
    TextPtr body(varnel_get_here_document(reader.parser(), ""));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(body.get()), "a\nEOF\n\nb");
    expect_unterminated(log, reader.parser());
    EXPECT_EQ(reader.parser()->line_number, 4);
}

TEST_F(HereDocument, MarkerTextOfOnlyALineEndingClosesAtTheNextLine)
{
    LineReader reader(dir.write("a.conf", "anything\nnext\n"));
    ASSERT_TRUE(reader.opened());
    TextPtr body(varnel_get_here_document(reader.parser(), "\n"));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(body.get()), "");
    EXPECT_EQ(reader.next(), "next\n");
}

TEST_F(HereDocument, EndOfFileAfterABackslashInTheBody)
{
    std::string path = dir.write("a.conf", "Text <<EOF\nfirst\nsecond\\\n");
    DiagnosticLog log;
    LineReader reader(path, log);
    ASSERT_TRUE(reader.opened());
    StderrCapture captured;
    expect_collected(reader, "first");
    EXPECT_EQ(captured.text(), unexpected_end_message(3, path));
    expect_unterminated(log, reader.parser());
    EXPECT_EQ(reader.parser()->at_eof, 1);
}

TEST_F(HereDocument, FileIsExaminedOnceForTwoBodies)
{
    std::string content = "A <<EOF\none\nEOF\nB <<END\ntwo\nEND\nlast\n";
    std::string path = dir.write("a.conf", content);
    DiagnosticLog log;
    LineReader reader(path, log);
    ASSERT_TRUE(reader.opened());
    EXPECT_EQ(reader.parser()->file_size, 0u);
    expect_collected(reader, "one");
    EXPECT_EQ(reader.parser()->file_size, content.size());
    // Gone from the directory: a second examination would fail.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    expect_collected(reader, "two");
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(reader.next(), "last\n");
}

// The size comes from the open stream: a file removed (or renamed, or out of
// reach after a chdir) while it is read still gives its body, never leaving
// the body lines to be parsed as options.
TEST_F(HereDocument, FileGoneFromItsNameStillGivesItsBody)
{
    const std::string content = "Text <<EOF\nline 1\nInclude x.conf\nEOF\nafter\n";
    std::string path = dir.write("gone.conf", content);
    DiagnosticLog log;
    LineReader reader(path, log);
    ASSERT_TRUE(reader.opened());
    ASSERT_EQ(::unlink(path.c_str()), 0);
    TextPtr body = collect(reader);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(body.get()), "line 1\nInclude x.conf");
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(reader.parser()->file_size, content.size());
    EXPECT_EQ(reader.next(), "after\n");
}

// Compares a large text without printing it whole on a failure.
void expect_large_text(const char *text, const std::string &expected)
{
    ASSERT_NE(text, nullptr);
    std::string got(text);
    ASSERT_EQ(got.size(), expected.size());
    auto difference = std::mismatch(got.begin(), got.end(), expected.begin());
    EXPECT_TRUE(difference.first == got.end())
        << "first difference at byte " << (difference.first - got.begin());
}

// A body of more than minimum bytes, in numbered lines.
std::string numbered_body(size_t minimum)
{
    std::string body;
    for (int i = 0; body.size() < minimum; ++i)
        body += "line " + std::to_string(i) + " of a body longer than its first buffer\n";
    return body;
}

// Ignores SIGPIPE while alive, so a writer whose reader has gone gets EPIPE.
class SigpipeIgnored {
public:
    SigpipeIgnored() { previous_ = std::signal(SIGPIPE, SIG_IGN); }
    ~SigpipeIgnored() { std::signal(SIGPIPE, previous_); }
    SigpipeIgnored(const SigpipeIgnored &) = delete;
    SigpipeIgnored &operator=(const SigpipeIgnored &) = delete;

private:
    void (*previous_)(int);
};

// Writes content to the FIFO at path, at most chunk bytes a write.
void write_to_fifo_in_pieces(const std::string &path, const std::string &content, size_t chunk)
{
    int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return;
    for (size_t done = 0; done < content.size();) {
        ssize_t written =
            ::write(fd, content.data() + done, std::min(chunk, content.size() - done));
        if (written <= 0)
            break;
        done += static_cast<size_t>(written);
    }
    ::close(fd);
}

void write_to_fifo(const std::string &path, const std::string &content)
{
    write_to_fifo_in_pieces(path, content, SIZE_MAX);
}

TEST_F(HereDocument, FifoBodyLargerThan64KiBIsDeliveredWhole)
{
    std::string fifo = dir.path("pipe.conf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string body = numbered_body(200 * 1024);
    SigpipeIgnored sigpipe_ignored;
    std::thread writer(write_to_fifo, fifo, "Text <<EOF\n" + body + "EOF\nNext\n");
    LineReader reader(fifo);
    if (reader.opened()) {
        DiagnosticLog log;
        log.install(reader.parser());
        TextPtr collected = collect(reader);
        expect_large_text(collected.get(), body.substr(0, body.size() - 1));
        EXPECT_EQ(reader.parser()->file_size, 0u);
        EXPECT_TRUE(log.entries.empty());
        EXPECT_EQ(reader.next(), "Next\n");
        EXPECT_EQ(reader.next(), std::nullopt);
    } else {
        ADD_FAILURE() << "cannot open the FIFO";
        // A reader that comes and goes lets the writer's open return.
        ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    }
    // Closing the read end frees a writer still blocked on a full pipe.
    reader.close();
    writer.join();
}

TEST_F(HereDocument, BodyLargerThanTheFirstAllocationIsDeliveredWhole)
{
    std::string body = numbered_body(3 * (size_t{1} << 20) / 2);
    LineReader reader(dir.write("big.conf", "Text <<EOF\n" + body + "EOF\nNext\n"));
    ASSERT_TRUE(reader.opened());
    TextPtr collected = collect(reader);
    expect_large_text(collected.get(), body.substr(0, body.size() - 1));
    EXPECT_EQ(reader.next(), "Next\n");
}

TEST_F(HereDocument, BodyLargerThanTheSizeLearntBeforeTheFileGrew)
{
    std::string path = dir.write("grows.conf", "A <<EOF\na\nEOF\n");
    LineReader reader(path);
    ASSERT_TRUE(reader.opened());
    expect_collected(reader, "a");
    uint64_t learnt = reader.parser()->file_size;
    std::string body = numbered_body(100 * 1024);
    append_to_file(path, "B <<EOF\n" + body + "EOF\nNext\n");
    TextPtr second = collect(reader);
    expect_large_text(second.get(), body.substr(0, body.size() - 1));
    EXPECT_EQ(reader.parser()->file_size, learnt);
    EXPECT_EQ(reader.next(), "Next\n");
}

// A stream's name need not name a file: its size comes from its descriptor
// when that is a regular file, and otherwise the body grows from a small
// buffer.  Nothing is ever asked of the name, so no "could not stat".
TEST_F(HereDocument, BodiesFromEveryKindOfStreamAreDeliveredWhole)
{
    using Kind = InputStream::Kind;
    const std::string first_body = numbered_body(100 * 1024);
    const std::string content =
        "Text <<EOF\n" + first_body + "EOF\nMore <<END\nsecond\nEND\nNext\n";
    const struct {
        Kind kind;
        uint64_t file_size; // learnt at the first body
    } cases[] = {
        {Kind::regular_file, content.size()},
        {Kind::pipe, 0},
        {Kind::memory, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(InputStream::name_of(c.kind));
        InputStream stream(c.kind, dir, content);
        DiagnosticLog log;
        ParserPtr parser(
            varnel_create_stream(stream.get(), "no/such/dir/app.conf", nullptr, nullptr, 0));
        LineReader reader(std::move(parser), log);
        ASSERT_TRUE(reader.opened());
        TextPtr first = collect(reader);
        expect_large_text(first.get(), first_body.substr(0, first_body.size() - 1));
        EXPECT_EQ(reader.parser()->file_size, c.file_size);
        expect_collected(reader, "second");
        EXPECT_TRUE(log.entries.empty());
        EXPECT_EQ(reader.next(), "Next\n");
        EXPECT_EQ(reader.next(), std::nullopt);
    }
}

TEST_F(HereDocument, LongBodyLineKeptWholeAndMarkerNotMatchedInsideIt)
{
    // The second and third pieces of this line begin with the marker.
    std::string long_line = repeated(4095, 'a') + "EOF" + repeated(4092, 'b') + "EOF tail";
    DiagnosticLog log;
    LineReader reader(dir.write("a.conf", "Text <<EOF\n" + long_line + "\nshort\nEOF\nNext\n"),
                      log);
    ASSERT_TRUE(reader.opened());
    TextPtr body = collect(reader);
    expect_large_text(body.get(), long_line + "\nshort");
    EXPECT_TRUE(log.entries.empty());
    // Each piece is a read: 1 opening, 3 pieces, 1 short line, 1 closing.
    EXPECT_EQ(reader.parser()->line_number, 6);
    EXPECT_EQ(reader.next(), "Next\n");
}

TEST_F(HereDocument, RestOfACutOpeningLineIsBody)
{
    // The opening line is a 4095-character piece whose marker text is "X":
    // an empty marker, which any line beginning a physical line matches.
    LineReader reader(dir.write("a.conf", repeated(4092, 'p') + "<<X" + "rest\nafter\nNext\n"));
    ASSERT_TRUE(reader.opened());
    expect_collected(reader, "rest");
    EXPECT_EQ(reader.next(), "Next\n");
}

// ---- Byte-order marks of streams an application hands over ---------------------

// A FIFO that a thread fills with content, open for reading; its unread rest
// is drained before it closes.  SIGPIPE must be ignored while it lives.
class FifoInput {
public:
    FifoInput(const TempDir &dir, const std::string &content) : path_(dir.path("input.fifo"))
    {
        if (::mkfifo(path_.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        writer_ = std::thread(write_to_fifo, path_, content);
        stream_ = std::fopen(path_.c_str(), "r");
        if (!stream_) {
            // A reader that comes and goes lets the writer's open return.
            ::close(::open(path_.c_str(), O_RDONLY | O_NONBLOCK));
            writer_.join();
            throw std::runtime_error("cannot open the FIFO");
        }
    }
    ~FifoInput()
    {
        while (std::fgetc(stream_) != EOF) {
        }
        std::fclose(stream_);
        writer_.join();
        ::unlink(path_.c_str());
    }
    FifoInput(const FifoInput &) = delete;
    FifoInput &operator=(const FifoInput &) = delete;

    FILE *get() const { return stream_; }

private:
    std::string path_;
    std::thread writer_;
    FILE *stream_ = nullptr;
};

// What the application did with its stream before it handed it over.
enum class HandOver {
    untouched,
    peeked,     // ungetc(getc(f), f)
    line_taken, // read its first line with fgets
};

// Both builds decide alike, by the stream's position when the first line is
// read: at offset 0 a leading mark is dropped, further on its bytes are text.
// A pipe or a FIFO cannot tell its position and counts as standing at its
// start.  The first line is "<mark>a\n", the second "<mark>b\n".
TEST_F(LineInput, StreamsDropAByteOrderMarkWhereTheyStandAtTheirStart)
{
    const std::string mark = "\xEF\xBB\xBF";
    const std::string content = mark + "a\n" + mark + "b\n";
    enum class Source { file, memory, pipe, fifo };
    const struct {
        const char *name;
        Source source;
        HandOver how;
        std::vector<std::string> lines;
    } cases[] = {
        {"file", Source::file, HandOver::untouched, {"a\n", mark + "b\n"}},
        {"peeked file", Source::file, HandOver::peeked, {"a\n", mark + "b\n"}},
        {"file past its first line", Source::file, HandOver::line_taken, {mark + "b\n"}},
        {"memory stream", Source::memory, HandOver::untouched, {"a\n", mark + "b\n"}},
        {"peeked memory stream", Source::memory, HandOver::peeked, {"a\n", mark + "b\n"}},
        {"memory stream past its first line", Source::memory, HandOver::line_taken,
         {mark + "b\n"}},
        {"pipe", Source::pipe, HandOver::untouched, {"a\n", mark + "b\n"}},
        {"peeked pipe", Source::pipe, HandOver::peeked, {"a\n", mark + "b\n"}},
        {"pipe past its first line", Source::pipe, HandOver::line_taken, {"b\n"}},
        {"FIFO", Source::fifo, HandOver::untouched, {"a\n", mark + "b\n"}},
        {"peeked FIFO", Source::fifo, HandOver::peeked, {"a\n", mark + "b\n"}},
        {"FIFO past its first line", Source::fifo, HandOver::line_taken, {"b\n"}},
    };
    SigpipeIgnored sigpipe_ignored;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        std::optional<InputStream> stream;
        std::optional<FifoInput> fifo;
        if (row.source == Source::fifo)
            fifo.emplace(dir, content);
        else
            stream.emplace(row.source == Source::file     ? InputStream::Kind::regular_file
                           : row.source == Source::memory ? InputStream::Kind::memory
                                                          : InputStream::Kind::pipe,
                           dir, content);
        FILE *file = fifo ? fifo->get() : stream->get();
        if (row.how == HandOver::peeked) {
            ASSERT_EQ(std::ungetc(std::getc(file), file), 0xEF);
        } else if (row.how == HandOver::line_taken) {
            char first[16];
            ASSERT_NE(std::fgets(first, sizeof first, file), nullptr);
            ASSERT_EQ(first, mark + "a\n");
        }
        LineReader reader(ParserPtr(varnel_create_stream(file, "app.conf", nullptr, nullptr, 0)));
        ASSERT_TRUE(reader.opened());
        std::vector<std::string> lines;
        while (std::optional<std::string> line = reader.next())
            lines.push_back(*line);
        EXPECT_EQ(lines, row.lines);
    }
}

// ---- Lines across refills of the stream's buffer ---------------------------------

// A text of logical lines and the lines a reader must deliver from it.
class LineSweep {
public:
    // A logical line of the physical lines texts (each but the last continued
    // with a backslash), every one ending in line_ending.
    void add(const std::vector<std::string> &texts, const std::string &line_ending)
    {
        std::string logical;
        for (size_t i = 0; i < texts.size(); ++i) {
            text_ += texts[i] + (i + 1 < texts.size() ? "\\" : "") + line_ending;
            logical += texts[i];
            ++line_number_;
        }
        lines_.push_back({logical + line_ending, line_number_});
    }

    // A plain line that makes the text `size` bytes long; `size` must lie
    // at least a byte past the text's end.
    void fill_to(size_t size) { add({letters(size - text_.size() - 1)}, "\n"); }

    const std::string &text() const { return text_; }
    const std::vector<Delivered> &lines() const { return lines_; }

    // length letters, never a backslash, CR or LF.
    static std::string letters(size_t length)
    {
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += static_cast<char>('a' + (i * 7 + length) % 26);
        return text;
    }

private:
    std::string text_;
    std::vector<Delivered> lines_;
    long line_number_ = 0;
};

// Lines of every length from 0 to 300, some continued or ending in CR LF,
// over several 64 KiB buffers of the stream; at the ends of the first three
// buffers a line feed, a continuation's backslash and line feed, and a CR LF
// meet the end.  A short line is taken from the buffer 16 bytes a step while
// 128 bytes are buffered; a longer one, one near the buffer's end and every
// continuation line come through getc and what the buffer holds after it:
// every way must give the same lines.
LineSweep sweep_across_buffers()
{
    constexpr size_t buffer = size_t{64} << 10;
    LineSweep sweep;
    size_t length = 0;
    for (int boundary = 1; boundary <= 4; ++boundary) {
        const size_t end = boundary * buffer;
        while (sweep.text().size() + 700 < end) {
            const std::string text = LineSweep::letters(length);
            if (length % 11 == 5)
                sweep.add({text, LineSweep::letters(length / 3)}, length % 2 ? "\r\n" : "\n");
            else
                sweep.add({text}, length % 7 == 3 ? "\r\n" : "\n");
            length = (length + 1) % 301;
        }
        switch (boundary) {
        case 1: // The line feed is the buffer's last byte.
            sweep.fill_to(end);
            break;
        case 2: // The backslash is its last byte, the line feed the next's first.
            sweep.fill_to(end - 39);
            sweep.add({LineSweep::letters(38), "continued"}, "\n");
            break;
        case 3: // CR is its last byte.
            sweep.fill_to(end - 30);
            sweep.add({LineSweep::letters(29)}, "\r\n");
            break;
        }
    }
    return sweep;
}

TEST_F(LineInput, LinesOfEveryLengthAcrossBufferRefills)
{
    const LineSweep sweep = sweep_across_buffers();
    LineReader reader(write_case(sweep.text()));
    ASSERT_TRUE(reader.opened());
    EXPECT_EQ(read_all(reader), sweep.lines());
    EXPECT_EQ(reader.parser()->at_eof, 1);
}

// The same lines from a FIFO written in pieces of 997 bytes: the stream's
// buffer then holds whatever the pipe gave, often part of a line.
TEST_F(LineInput, LinesOfEveryLengthFromAFifoWrittenInPieces)
{
    const LineSweep sweep = sweep_across_buffers();
    std::string fifo = dir.path("pipe.conf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SigpipeIgnored sigpipe_ignored;
    std::thread writer(write_to_fifo_in_pieces, fifo, sweep.text(), size_t{997});
    LineReader reader(fifo);
    if (reader.opened()) {
        EXPECT_EQ(read_all(reader), sweep.lines());
    } else {
        ADD_FAILURE() << "cannot open the FIFO";
        ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    }
    reader.close();
    writer.join();
}

} // namespace
