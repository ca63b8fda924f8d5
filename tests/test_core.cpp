// Parser core: record layout, varnel_create and its include path, tables,
// hooks, the path helpers and varnel_warning.
#include "test_support.hpp"

#include <fcntl.h>

#include <cstring>

using namespace varnel_test;

namespace {

// The layout of the public records is ABI: a change here must be deliberate.
#if defined(__x86_64__) || defined(__aarch64__)
static_assert(sizeof(varnel_option) == 40);
// With 8-byte pointers the last field starts at 32 and ends at 40, so a field appended at the end
// leaves each offset intact and is caught by the size check alone.
static_assert(offsetof(varnel_option, name) == 0);
static_assert(offsetof(varnel_option, type) == 8);
static_assert(offsetof(varnel_option, handler) == 16);
static_assert(offsetof(varnel_option, info) == 24);
static_assert(offsetof(varnel_option, context) == 32);

static_assert(sizeof(varnel_command) == 72);
static_assert(offsetof(varnel_command, name) == 0);
static_assert(offsetof(varnel_command, option) == 8);
static_assert(offsetof(varnel_command, parser) == 16);
static_assert(offsetof(varnel_command, user_context) == 24);
static_assert(offsetof(varnel_command, arg_count) == 32);
// number, text, args and real have separate offsets (40, 48, 56, 64), so data is not a union: a
// handler may read several of them from one command, as record_command does with args, text and
// number.
static_assert(offsetof(varnel_command, data.number) == 40);
static_assert(offsetof(varnel_command, data.text) == 48);
static_assert(offsetof(varnel_command, data.args) == 56);
static_assert(offsetof(varnel_command, data.real) == 64);

// Tests below read these fields directly and even set line_number, so the record is open to
// callers and not just an opaque handle. compare_names at 96 plus eight bytes gives the 104.
static_assert(sizeof(varnel_parser) == 104);
static_assert(offsetof(varnel_parser, file) == 0);
static_assert(offsetof(varnel_parser, at_eof) == 8);
static_assert(offsetof(varnel_parser, file_size) == 16);
static_assert(offsetof(varnel_parser, user_context) == 24);
static_assert(offsetof(varnel_parser, option_tables) == 32);
static_assert(offsetof(varnel_parser, option_table_count) == 40);
static_assert(offsetof(varnel_parser, file_name) == 48);
static_assert(offsetof(varnel_parser, line_number) == 56);
static_assert(offsetof(varnel_parser, flags) == 64);
static_assert(offsetof(varnel_parser, include_path) == 72);
static_assert(offsetof(varnel_parser, error_handler) == 80);
static_assert(offsetof(varnel_parser, context_checker) == 88);
static_assert(offsetof(varnel_parser, compare_names) == 96);
#endif

// The constants are part of the file format and of the ABI.
static_assert(VARNEL_LINE_SIZE == 4096 && VARNEL_NAME_SIZE == 32 && VARNEL_VALUE_SIZE == 4064 &&
              VARNEL_ARG_SLOTS == 16 && VARNEL_PATH_SIZE == 256);
static_assert(VARNEL_TYPE_TOGGLE == 0 && VARNEL_TYPE_LONG == 1 && VARNEL_TYPE_STRING == 2 &&
              VARNEL_TYPE_LIST == 3 && VARNEL_TYPE_ANY_NAME == 4 && VARNEL_TYPE_RAW == 5 &&
              VARNEL_TYPE_OTHER == 6 && VARNEL_TYPE_DOUBLE == 7);
// Each flag is a bit of its own, so flags can be joined with | and tested one by one; a new flag
// needs the next free bit, 0x20.
static_assert(VARNEL_IGNORE_CASE == 0x1 && VARNEL_NO_ENV_EXPANSION == 0x2 &&
              VARNEL_NO_TRAILING_COMMENTS == 0x4 && VARNEL_SHARED_NAMES == 0x8 &&
              VARNEL_LINT == 0x10);
// The ids start at 1. The Callback test uses 0 and 3 as ids that name no hook, so a new hook
// numbered 3 would have to change that test too.
static_assert(VARNEL_HOOK_ERRORS == 1 && VARNEL_HOOK_CONTEXT == 2);
static_assert(VARNEL_SEV_EMERGENCY == 0 && VARNEL_SEV_ERROR == 3 && VARNEL_SEV_WARNING == 4 &&
              VARNEL_SEV_NOTICE == 5 && VARNEL_SEV_INFO == 6);
static_assert(VARNEL_E_CALLBACK == 0 && VARNEL_E_SYNTAX == 1 && VARNEL_E_UNKNOWN_OPTION == 2 &&
              VARNEL_E_MISSING_ARGUMENT == 3 && VARNEL_E_INCLUDE == 4 && VARNEL_E_FILE_ACCESS == 5 &&
              VARNEL_E_SUSPICIOUS == 6);

// Holds just the terminator. It gives tests a table whose address they can recognise in
// option_tables, without adding an option.
const varnel_option empty_table[] = {VARNEL_LAST_OPTION};

// A directory under base whose absolute path has more than `length` characters.
std::string make_deep_directory(const TempDir &dir, size_t length)
{
    // The loop adds 41 characters a turn, a slash and a 40-character name, so no single component
    // gets near the usual name limit. With a temporary directory of 20 characters and length 200
    // the sizes run 22, 63, 104, 145, 186, 227 and the loop stops there. The overshoot is at most
    // 41, which JoinedRelativePathIsCutTo255 relies on.
    std::string relative = "d";
    while (dir.path(relative).size() <= length)
        relative += "/" + std::string(40, 'x');
    return dir.mkdir(relative);
}

} // namespace

TEST(Create, FillsEveryField)
{
    TempDir dir;
    std::string path = dir.write("app.conf", "");
    int context = 0;
    // The high bits belong to no public flag. Together with the later comparison they show that
    // unknown bits are stored as given, neither masked out nor refused.
    unsigned long flags = 0xF0F0F0F0F0F00000UL | VARNEL_IGNORE_CASE;
    // The variable takes precedence over the directory of the file, so a value left in the
    // environment of the test run would break the include_path check below.
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    ParserPtr parser = open_parser(path, empty_table, &context, flags);
    ASSERT_TRUE(parser);

    EXPECT_NE(parser->file, nullptr);
    EXPECT_EQ(parser->at_eof, 0);
    EXPECT_EQ(parser->file_size, 0u);
    EXPECT_EQ(parser->user_context, &context);
    // Slot 0 is the built-in table with Include and IncludePath, slot 1 is the caller's. The null
    // in slot 2 ends the array and is not counted. This is an ASSERT because the next lines index
    // the array.
    ASSERT_EQ(parser->option_table_count, 2);
    EXPECT_STREQ(parser->option_tables[0][0].name, "Include");
    EXPECT_EQ(parser->option_tables[0][0].type, VARNEL_TYPE_STRING);
    EXPECT_STREQ(parser->option_tables[0][1].name, "IncludePath");
    EXPECT_EQ(parser->option_tables[0][1].type, VARNEL_TYPE_STRING);
    // An empty name with a null handler ends a table, so a walk over the entries has to stop here.
    EXPECT_STREQ(parser->option_tables[0][2].name, "");
    EXPECT_EQ(parser->option_tables[0][2].handler, nullptr);
    EXPECT_EQ(parser->option_tables[1], empty_table);
    EXPECT_EQ(parser->option_tables[2], nullptr);
    EXPECT_STREQ(parser->file_name, path.c_str());
    // Compares the pointers, not the text: the parser keeps its own copy of the name, so the
    // caller's string need not outlive the call.
    EXPECT_NE(parser->file_name, path.c_str());
    EXPECT_EQ(parser->line_number, 0);
    EXPECT_EQ(parser->flags, flags);
    EXPECT_STREQ(parser->include_path, dir.path().c_str());
    EXPECT_EQ(parser->error_handler, nullptr);
    EXPECT_EQ(parser->context_checker, nullptr);
}

TEST(Create, CompareNamesFollowsIgnoreCase)
{
    TempDir dir;
    std::string path = dir.write("app.conf", "");
    // The comparison function is picked once, at creation, from VARNEL_IGNORE_CASE. As with
    // strcmp, 0 means equal.
    ParserPtr exact = open_parser(path, empty_table, nullptr, 0);
    ParserPtr folding = open_parser(path, empty_table, nullptr, VARNEL_IGNORE_CASE);
    ASSERT_TRUE(exact && folding);
    EXPECT_NE(exact->compare_names("Include", "include", VARNEL_NAME_SIZE), 0);
    EXPECT_EQ(folding->compare_names("Include", "include", VARNEL_NAME_SIZE), 0);
    EXPECT_EQ(exact->compare_names("Include", "Include", VARNEL_NAME_SIZE), 0);
}

TEST(Create, NullTableIsKeptInSlotOne)
{
    TempDir dir;
    ParserPtr parser = open_parser(dir.write("app.conf", ""), nullptr);
    ASSERT_TRUE(parser);
    // The null still takes up slot 1 and is counted, so code that walks the tables by
    // option_table_count has to cope with a null entry there.
    EXPECT_EQ(parser->option_tables[1], nullptr);
    EXPECT_EQ(parser->option_table_count, 2);
}

TEST(Create, MissingFileIsReportedOnStderr)
{
    TempDir dir;
    std::string path = dir.path("no/such.conf");
    // Creation fails before there is a parser to install a handler on, so stderr is the one
    // channel for this message. Capturing has to start before the call.
    StderrCapture err;
    EXPECT_EQ(varnel_create(path.c_str(), empty_table, nullptr, 0), nullptr);
    // Comparing the whole text also proves that nothing else is printed and that the path appears
    // exactly as it was passed.
    EXPECT_EQ(err.text(), "Error opening configuration file '" + path + "'\n");
}

// Nothing to observe but that the call returns.
TEST(Create, CleanupOfNullReturnsWithoutCrashing)
{
    varnel_cleanup(nullptr);
}

// One row drives two tests, one opening the file and one lending a stream of the same name. The
// title also becomes the suffix of the test name, so it must be unique and made of letters, digits
// and underscores.
struct IncludePathCase {
    const char *title;
    std::optional<std::string> environment; // VN_INCLUDEPATH, unset when nullopt
    std::string file;                       // relative to the temporary directory
    std::string opened_as;                  // "" = absolute path, else the relative path used
    std::string expected;                   // "@" stands for the temporary directory
};

// Names the case; the default printer would read the padding bytes.
void PrintTo(const IncludePathCase &c, std::ostream *os)
{
    *os << c.title;
}

// Adds no state; it ties the rows to the tests. Seven rows and two TEST_P bodies make 14 tests,
// and a new row is run by both.
class IncludePathOfNewParser : public ::testing::TestWithParam<IncludePathCase> {};

TEST_P(IncludePathOfNewParser, Derived)
{
    const IncludePathCase &c = GetParam();
    TempDir dir;
    std::string absolute = dir.write(c.file, "");
    // The environment and the current directory must both be in place before the parser is made,
    // since include_path is worked out during creation. Being declared after dir, the guards are
    // also destroyed before it.
    EnvGuard env("VN_INCLUDEPATH", c.environment);
    CwdGuard cwd(dir.path());
    ParserPtr parser = open_parser(c.opened_as.empty() ? absolute : c.opened_as);
    ASSERT_TRUE(parser);
    std::string expected = c.expected;
    // "@/etc/app" turns into the temporary directory followed by "/etc/app". Expectations without
    // an "@", such as "/opt/inc" or the empty string, are compared as they stand.
    if (size_t at = expected.find('@'); at != std::string::npos)
        expected.replace(at, 1, dir.path());
    EXPECT_EQ(parser->include_path, expected);
}

// A stream's name gives the include path exactly as a path does, whatever
// the stream reads.
TEST_P(IncludePathOfNewParser, DerivedFromTheNameOfAStream)
{
    const IncludePathCase &c = GetParam();
    TempDir dir;
    std::string absolute = dir.write(c.file, "");
    EnvGuard env("VN_INCLUDEPATH", c.environment);
    CwdGuard cwd(dir.path());
    std::string name = c.opened_as.empty() ? absolute : c.opened_as;
    // An empty temporary stream that has no link to the file on disk, so a correct include_path
    // can have come from the name argument and from nowhere else.
    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    ParserPtr parser(varnel_create_stream(stream, name.c_str(), nullptr, nullptr, 0));
    ASSERT_TRUE(parser);
    std::string expected = c.expected;
    if (size_t at = expected.find('@'); at != std::string::npos)
        expected.replace(at, 1, dir.path());
    EXPECT_EQ(parser->include_path, expected);
    EXPECT_STREQ(parser->file_name, name.c_str());
    // The parser holds the FILE pointer, so it goes first. Its cleanup leaves a lent stream open,
    // which makes the fclose below the one close and the test's own duty.
    parser.reset();
    std::fclose(stream);
}

// "app.conf" has no slash, hence no directory part and an empty include path. "./app.conf" has the
// part ".", which is joined to the current directory without being simplified, giving "@/.". A set
// variable wins even when it is empty, so environment_empty expects "" and not "@/etc". Its 300
// characters in the last row are cut to 255, as VARNEL_PATH_SIZE is 256 including the terminator.
INSTANTIATE_TEST_SUITE_P(
    Cases, IncludePathOfNewParser,
    ::testing::Values(
        IncludePathCase{"absolute", std::nullopt, "etc/app/app.conf", "", "@/etc/app"},
        IncludePathCase{"bare_name", std::nullopt, "app.conf", "app.conf", ""},
        IncludePathCase{"relative_dir", std::nullopt, "conf/app.conf", "conf/app.conf", "@/conf"},
        IncludePathCase{"dot_slash", std::nullopt, "app.conf", "./app.conf", "@/."},
        IncludePathCase{"environment", std::string("/opt/inc"), "etc/app.conf", "", "/opt/inc"},
        IncludePathCase{"environment_empty", std::string(""), "etc/app.conf", "", ""},
        IncludePathCase{"environment_long", std::string(300, 'e'), "app.conf", "",
                        std::string(255, 'e')}),
    [](const auto &info) { return std::string(info.param.title); });

TEST(IncludePath, JoinedRelativePathIsCutTo255)
{
    TempDir dir;
    // More than 200 characters, yet short enough for get_cwd to deliver, so the limit is passed by
    // the join and not by the directory alone. With a directory of 227 characters the slash makes
    // 228 and 27 of the 100 r's survive the cut at 255.
    std::string deep = make_deep_directory(dir, 200);
    std::string relative = std::string(100, 'r') + "/app.conf";
    // write takes a path relative to the temporary directory, so that prefix and the slash after
    // it are stripped from deep first.
    dir.write(deep.substr(dir.path().size() + 1) + "/" + relative, "");
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    CwdGuard cwd(deep);
    ParserPtr parser = open_parser(relative);
    ASSERT_TRUE(parser);
    EXPECT_EQ(parser->include_path, (deep + "/" + std::string(100, 'r')).substr(0, 255));
}

// When the current directory cannot be learnt, the relative directory part is
// kept, so that Include resolves the way opening the file did.
TEST(IncludePath, UnknownCurrentDirectoryKeepsRelativeDirectory)
{
    TempDir dir;
    dir.write("conf/app.conf", "");
    std::string doomed = dir.mkdir("gone");
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    // The directory must be entered before it is removed. The process then stands in a directory
    // without a name, which getcwd cannot report, while ".." still leads to the parent. Nothing
    // may be written into "gone", because rmdir refuses a directory that is not empty.
    CwdGuard cwd(doomed);
    ASSERT_EQ(::rmdir(doomed.c_str()), 0);
    ParserPtr parser = open_parser("../conf/app.conf");
    ASSERT_TRUE(parser);
    EXPECT_STREQ(parser->include_path, "../conf");
}

TEST(IncludePath, OverlongCurrentDirectoryKeepsRelativeDirectory)
{
    TempDir dir;
    // Over 300 characters cannot fit a buffer of VARNEL_PATH_SIZE bytes, so get_cwd yields an
    // empty string. The result is then the bare "conf", not a cut absolute path that would point
    // to some other place.
    std::string deep = make_deep_directory(dir, 300);
    dir.write(deep.substr(dir.path().size() + 1) + "/conf/app.conf", "");
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    CwdGuard cwd(deep);
    ParserPtr parser = open_parser("conf/app.conf");
    ASSERT_TRUE(parser);
    EXPECT_STREQ(parser->include_path, "conf");
}

TEST(GetPath, DirectoryParts)
{
    // The path is cut at its last slash, and further slashes right before it go too, except that
    // the root stays "/": "//app.conf" gives "/". A trailing slash counts as the last one, so
    // "a/b/" gives "a/b", where dirname would give "a". A path without a slash gives null and not
    // an empty string, so callers must test for it.
    const struct {
        const char *path;
        const char *expected; // nullptr: no directory part
    } cases[] = {
        {"/etc/app/app.conf", "/etc/app"}, {"/app.conf", "/"}, {"/", "/"},
        {"//app.conf", "/"},               {"a/b/", "a/b"},    {"conf/app.conf", "conf"},
        {"./app.conf", "."},               {"app.conf", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        TextPtr directory(get_path(c.path));
        if (!c.expected) {
            EXPECT_EQ(directory, nullptr);
            continue;
        }
        // A failed ASSERT leaves the whole test, not just this case; going on would read through a
        // null pointer.
        ASSERT_NE(directory, nullptr);
        EXPECT_STREQ(directory.get(), c.expected);
        // The whole buffer of VARNEL_PATH_SIZE bytes is there and zero-filled.
        for (size_t i = std::strlen(c.expected); i < VARNEL_PATH_SIZE; ++i)
            ASSERT_EQ(directory.get()[i], '\0') << i;
    }
}

TEST(GetPath, LongDirectoryIsCutTo255)
{
    std::string directory(300, 'd');
    TextPtr result(get_path((directory + "/x.conf").c_str()));
    ASSERT_NE(result, nullptr);
    // Compares text, since the right side is a std::string. The buffer holds 256 bytes, of which
    // the last is the terminator.
    EXPECT_EQ(result.get(), directory.substr(0, 255));
}

TEST(GetCwd, CurrentDirectoryOrEmpty)
{
    TempDir dir;
    {
        // The inner block ends this guard before the second directory is entered, so the two
        // changes of directory do not overlap.
        CwdGuard cwd(dir.path());
        TextPtr current(get_cwd());
        ASSERT_NE(current, nullptr);
        // getcwd reports a path without symbolic links, so this holds only if dir.path() is
        // already a resolved path.
        EXPECT_EQ(current.get(), dir.path());
    }
    std::string deep = make_deep_directory(dir, 300);
    CwdGuard cwd(deep);
    TextPtr current(get_cwd());
    ASSERT_NE(current, nullptr);
    // Failure is an empty string, unlike get_path, which returns null. A caller that tests just
    // for null would miss it.
    EXPECT_STREQ(current.get(), "");
}

TEST(RegisterOptions, ThirtyTablesKeepTheirOrderWithNullAfterTheLast)
{
    TempDir dir;
    ParserPtr parser = open_parser(dir.write("app.conf", ""), empty_table);
    ASSERT_TRUE(parser);
    // Sized once and not grown afterwards: the parser stores the addresses of the tables, not
    // copies, and a reallocation of the vector would leave it with stale pointers.
    std::vector<varnel_option> tables(30, varnel_option VARNEL_LAST_OPTION);
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(varnel_register_options(parser.get(), &tables[i]), 1);
        // Two tables are there from creation, so after pass i the count is 3 + i, the new table
        // sits in slot 2 + i and the null in slot 3 + i. The last pass, i = 29, gives count 32
        // with the null in slot 32.
        ASSERT_EQ(parser->option_table_count, 3 + i);
        ASSERT_EQ(parser->option_tables[parser->option_table_count], nullptr);
    }
    EXPECT_EQ(parser->option_tables[1], empty_table);
    // Checked again after the last registration, because the array has grown many times and each
    // growth must carry over the earlier entries in order.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(parser->option_tables[2 + i], &tables[i]);
}

TEST(Callback, InstallsReplacesAndRemovesHooks)
{
    TempDir dir;
    ParserPtr parser = open_parser(dir.write("app.conf", ""), empty_table);
    ASSERT_TRUE(parser);
    auto checker = [](varnel_command *, unsigned long) -> const char * { return nullptr; };
    // A lambda without captures converts to a function pointer. Keeping the converted value gives
    // one address to compare with the stored hook.
    varnel_context_checker as_checker = checker;
    DiagnosticLog log;
    log.install(parser.get());
    // Hooks of different signatures pass through one generic function pointer type. The id tells
    // which type it really is, so a wrong pairing of id and function would compile and fail when
    // called.
    varnel_callback(parser.get(), VARNEL_HOOK_CONTEXT, reinterpret_cast<varnel_hook>(as_checker));
    EXPECT_NE(parser->error_handler, nullptr);
    EXPECT_EQ(parser->context_checker, as_checker);

    // Ids 3 and 0 name no hook. Passing null with them must not clear either of the installed
    // ones.
    varnel_error_handler handler = parser->error_handler;
    varnel_callback(parser.get(), 3, nullptr);
    varnel_callback(parser.get(), 0, nullptr);
    EXPECT_EQ(parser->error_handler, handler);
    EXPECT_EQ(parser->context_checker, as_checker);

    // Sent while the handler is installed, so it lands in the log. The second message comes after
    // the removal and must reach stderr instead; the single log entry at the end proves the split.
    varnel_warning(parser.get(), VARNEL_SEV_INFO, 0, "to the handler");
    varnel_callback(parser.get(), VARNEL_HOOK_ERRORS, nullptr);
    varnel_callback(parser.get(), VARNEL_HOOK_CONTEXT, nullptr);
    EXPECT_EQ(parser->error_handler, nullptr);
    EXPECT_EQ(parser->context_checker, nullptr);
    StderrCapture err;
    varnel_warning(parser.get(), VARNEL_SEV_INFO, 0, "to stderr");
    EXPECT_EQ(err.text(), std::string(parser->file_name) + ":0: to stderr\n");
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].message, "to the handler");
}

TEST(Warning, StderrCarriesFileAndLine)
{
    TempDir dir;
    ParserPtr parser = open_parser(dir.write("app.conf", ""), empty_table);
    ASSERT_TRUE(parser);
    // Set by hand because nothing is parsed here: varnel_warning takes the line from the parser at
    // the moment of the call.
    parser->line_number = 12;
    StderrCapture err;
    EXPECT_EQ(varnel_warning(parser.get(), VARNEL_SEV_WARNING, VARNEL_E_MISSING_ARGUMENT,
                             "Missing argument to option '%s'", "Port"),
              0);
    EXPECT_EQ(err.text(), std::string(parser->file_name) + ":12: Missing argument to option 'Port'\n");
}

// The message's own final newline stays one (an empty line follows); a
// newline inside it is written escaped, as every control character is.
TEST(Warning, MessageEndingInNewlineLeavesAnEmptyLine)
{
    TempDir dir;
    ParserPtr parser = open_parser(dir.write("app.conf", ""), empty_table);
    ASSERT_TRUE(parser);
    StderrCapture err;
    varnel_warning(parser.get(), VARNEL_SEV_WARNING, VARNEL_E_INCLUDE,
                   "Cannot open %s for inclusion.\nIncludePath is '%s'\n", "x.conf", "/etc");
    // The inner newline comes out as a backslash and an n. The final one is written as it is, and
    // varnel_warning then adds its own, which makes the two line ends expected here.
    EXPECT_EQ(err.text(), std::string(parser->file_name) +
                              ":0: Cannot open x.conf for inclusion.\\nIncludePath is '/etc'\n\n");
}

TEST(Warning, HandlerGetsEverythingUnchangedAndAnswers)
{
    TempDir dir;
    ParserPtr parser = open_parser(dir.write("app.conf", ""), empty_table);
    ASSERT_TRUE(parser);
    DiagnosticLog log;
    log.install(parser.get());
    // Any value but 0 would do: without a handler varnel_warning returns 0, so 7 can only be the
    // handler's answer passed back.
    log.answer = 7;
    parser->line_number = 12;
    StderrCapture err;
    EXPECT_EQ(varnel_warning(parser.get(), VARNEL_SEV_WARNING, VARNEL_E_MISSING_ARGUMENT,
                             "Missing argument to option '%s'", "Port"),
              7);
    // Neither number is a defined severity or code. The handler has to receive them as they are,
    // without a range check or a default.
    EXPECT_EQ(varnel_warning(parser.get(), 99, 12345UL, "odd"), 7);
    // An installed handler replaces the stderr output; it does not come on top of it.
    EXPECT_EQ(err.text(), "");
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].parser, parser.get());
    EXPECT_EQ(log.entries[0].severity, VARNEL_SEV_WARNING);
    EXPECT_EQ(log.entries[0].code, static_cast<unsigned long>(VARNEL_E_MISSING_ARGUMENT));
    EXPECT_EQ(log.entries[0].message, "Missing argument to option 'Port'");
    EXPECT_EQ(log.entries[1].severity, 99);
    EXPECT_EQ(log.entries[1].code, 12345UL);
}

TEST(Warning, LongMessageIsCutForHandlerOnly)
{
    TempDir dir;
    ParserPtr parser = open_parser(dir.write("app.conf", ""), empty_table);
    ASSERT_TRUE(parser);
    // Longer than VARNEL_LINE_SIZE. stderr gets all 5000 characters, while the handler gets a
    // finished string of at most 4095 characters plus the terminator.
    std::string long_text(5000, 'm');
    {
        StderrCapture err;
        varnel_warning(parser.get(), VARNEL_SEV_INFO, 0, "%s", long_text.c_str());
        EXPECT_EQ(err.text(), std::string(parser->file_name) + ":0: " + long_text + "\n");
    }
    DiagnosticLog log;
    log.install(parser.get());
    varnel_warning(parser.get(), VARNEL_SEV_INFO, 0, "%s", long_text.c_str());
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].message, long_text.substr(0, 4095));
}

// ---- Parsers that read a stream the application lends ------------------------

namespace {

using Kind = InputStream::Kind;
// A pipe cannot seek and a memory stream has no file descriptor, so running a test over all three
// shows that the parser depends on neither.
constexpr Kind every_stream_kind[] = {Kind::regular_file, Kind::pipe, Kind::memory};

// What the handlers of a parse saw: one text per command, in order.
using Seen = std::vector<std::string>;

// Records the command; the option's info, when set, is its message.
const char *record_command(varnel_command *command, void *user_context)
{
    // Builds text such as "Port in main.conf:3 [9] number=9". Everything is copied into a string
    // of its own, so the record stays valid whatever happens to the command later. user_context
    // must point to a Seen, or the cast below is wrong.
    std::string seen = std::string(command->name) + " in " + command->parser->file_name + ":" +
                       std::to_string(command->parser->line_number);
    for (int i = 0; i < command->arg_count; ++i)
        seen += " [" + text_or(command->data.args[i]) + "]";
    // Added only when text is set. For an ordinary command such as "Port 1" it is null, as the
    // expectations of StreamIncludes show.
    if (command->data.text)
        seen += " text=[" + std::string(command->data.text) + "]";
    seen += " number=" + std::to_string(command->data.number);
    static_cast<Seen *>(user_context)->push_back(seen);
    // Null means success. Any other string is reported as the handler's error, which is how the
    // Fail entry produces a diagnostic while it shares this function with the rest.
    return static_cast<const char *>(command->option->info);
}

// A static array, so the pointer in the table stays valid for the whole run; not const, so that it
// converts to a plain void pointer.
char failure_message[] = "Fail says no";

const varnel_option recording_table[] = {
    {"Name", VARNEL_TYPE_STRING, record_command, nullptr, 0},
    {"Port", VARNEL_TYPE_LONG, record_command, nullptr, 0},
    {"List", VARNEL_TYPE_LIST, record_command, nullptr, 0},
    {"Fail", VARNEL_TYPE_LIST, record_command, failure_message, 0},
    VARNEL_LAST_OPTION,
};

// Everything one parse produced: the commands and the diagnostics.
struct ParseOutcome {
    Seen seen;
    std::vector<std::string> diagnostics;
    // Stays -1 when no parse took place, as when parse_stream gets no parser, so such an outcome
    // differs from a finished loop that returned 1.
    int loop_result = -1;
};

// seen must be the very object given to the parser as user context at creation: the handlers fill
// it during the loop, and this function just copies the result.
ParseOutcome parse_whole(varnel_parser *parser, Seen &seen)
{
    DiagnosticLog log;
    log.install(parser);
    ParseOutcome outcome;
    outcome.loop_result = varnel_command_loop(parser);
    outcome.seen = seen;
    // Flattens each diagnostic to "file:line: severity/code message", for instance "app.conf:12:
    // 4/3 Missing argument to option 'Port'". Two parses can then be compared with one EXPECT_EQ
    // that prints readable differences.
    for (const Diagnostic &entry : log.entries)
        outcome.diagnostics.push_back(entry.file_name + ":" + std::to_string(entry.line_number) +
                                      ": " + std::to_string(entry.severity) + "/" +
                                      std::to_string(entry.code) + " " + entry.message);
    return outcome;
}

ParseOutcome parse_stream(FILE *stream, const std::string &name, unsigned long flags = 0)
{
    // Declared before the parser, which keeps its address, so it is destroyed after the parser.
    Seen seen;
    ParserPtr parser(varnel_create_stream(stream, name.c_str(), recording_table, &seen, flags));
    if (!parser) {
        // ASSERT macros need a function that returns void, so the failure is recorded by hand and
        // an empty outcome returned.
        ADD_FAILURE() << "varnel_create_stream gave NULL";
        return {};
    }
    return parse_whole(parser.get(), seen);
}

} // namespace

TEST(CreateStream, FillsEveryFieldAsCreateDoes)
{
    TempDir dir;
    std::string path = dir.write("app.conf", "");
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    int context = 0;
    unsigned long flags = 0xF0F0F0F0F0F00000UL | VARNEL_IGNORE_CASE;
    InputStream stream(Kind::regular_file, dir, "");
    ParserPtr from_path = open_parser(path, empty_table, &context, flags);
    ParserPtr from_stream(
        varnel_create_stream(stream.get(), path.c_str(), empty_table, &context, flags));
    ASSERT_TRUE(from_path && from_stream);

    EXPECT_EQ(from_stream->file, stream.get());
    EXPECT_EQ(from_stream->at_eof, 0);
    EXPECT_EQ(from_stream->file_size, 0u);
    EXPECT_EQ(from_stream->user_context, &context);
    ASSERT_EQ(from_stream->option_table_count, 2);
    // The same pointer in both parsers: the built-in table is shared, not made anew for each one,
    // so it must not be changed through a parser.
    EXPECT_EQ(from_stream->option_tables[0], from_path->option_tables[0]);
    EXPECT_EQ(from_stream->option_tables[1], empty_table);
    EXPECT_EQ(from_stream->option_tables[2], nullptr);
    EXPECT_STREQ(from_stream->file_name, path.c_str());
    EXPECT_NE(from_stream->file_name, path.c_str());
    EXPECT_EQ(from_stream->line_number, 0);
    EXPECT_EQ(from_stream->flags, flags);
    EXPECT_STREQ(from_stream->include_path, dir.path().c_str());
    EXPECT_EQ(from_stream->error_handler, nullptr);
    EXPECT_EQ(from_stream->context_checker, nullptr);
    EXPECT_EQ(from_stream->compare_names, from_path->compare_names);
}

TEST(CreateStream, NullStreamOrNullNameGivesNullWithoutAMessage)
{
    TempDir dir;
    InputStream stream(Kind::memory, dir, "Port 1\n");
    StderrCapture err;
    // Both calls return null in silence, unlike varnel_create on a missing file, which prints an
    // error.
    EXPECT_EQ(varnel_create_stream(nullptr, "app.conf", empty_table, nullptr, 0), nullptr);
    EXPECT_EQ(varnel_create_stream(stream.get(), nullptr, empty_table, nullptr, 0), nullptr);
    EXPECT_EQ(err.text(), "");
    // The stream was not touched.
    char line[16];
    ASSERT_NE(std::fgets(line, sizeof line, stream.get()), nullptr);
    EXPECT_STREQ(line, "Port 1\n");
}

// The stream stays the application's: after varnel_cleanup it is open and
// goes on where the parser stopped reading.
TEST(CreateStream, CleanupLeavesTheStreamOpen)
{
    for (Kind kind : every_stream_kind) {
        SCOPED_TRACE(InputStream::name_of(kind));
        TempDir dir;
        InputStream stream(kind, dir, "first\nsecond\n");
        // A raw pointer, because varnel_cleanup is called in the middle of the test; an owning
        // pointer would release the parser a second time.
        varnel_parser *parser = varnel_create_stream(stream.get(), "app.conf", empty_table,
                                                     nullptr, 0);
        ASSERT_NE(parser, nullptr);
        char buffer[VARNEL_LINE_SIZE];
        ASSERT_EQ(varnel_get_next_line(buffer, sizeof buffer, parser), 0);
        EXPECT_STREQ(buffer, "first\n");
        varnel_cleanup(parser);
        // A memory stream has no descriptor to ask about, so that check is skipped for it and the
        // fgets below has to do. fcntl returns -1 for a closed descriptor.
        if (int descriptor = ::fileno(stream.get()); kind != Kind::memory) {
            EXPECT_NE(::fcntl(descriptor, F_GETFD), -1) << "descriptor closed";
        }
        // Reads through the same FILE, so this fails if the parser had taken more than one line or
        // had read past stdio's buffer straight from the descriptor.
        ASSERT_NE(std::fgets(buffer, sizeof buffer, stream.get()), nullptr);
        EXPECT_STREQ(buffer, "second\n");
    }
}

// Every kind of stream, named like the file, gives the very commands and
// diagnostics that a parser made by varnel_create gives for the file.
TEST(CreateStream, ParsesExactlyAsAParserOfTheFile)
{
    // Nine commands. The first four are valid: a quoted value, a hexadecimal number, a continued
    // line with variables, and a here-document. The last five are faulty: an unknown name, a
    // missing argument, a refusal by the handler, an unclosed brace, and a here-document that
    // meets the end of the file.
    const std::string content = "# a comment line\n"
                                "Name \"a b\"   # a trailing comment\n"
                                "Port 0x10\n"
                                "List one \\\n"
                                "  two ${VARNEL_TEST_STREAM:-fallback} ${VARNEL_TEST_STREAM_SET}\n"
                                "Name <<EOF\n"
                                "body # kept\n"
                                "  ${NOT_EXPANDED}\n"
                                "EOF\n"
                                "Unknown x\n"
                                "Port\n"
                                "Fail now\n"
                                "Name ${unbalanced\n"
                                "Name <<END\n"
                                "never closed\n";
    // One variable is unset so that the text after ":-" is used, the other set so that its value
    // is. Both guards span the reference parse and the stream parses, which must see the same
    // environment.
    EnvGuard unset("VARNEL_TEST_STREAM", std::nullopt);
    EnvGuard set("VARNEL_TEST_STREAM_SET", std::string("from env"));
    TempDir dir;
    std::string path = dir.write("app.conf", content);
    Seen seen;
    ParserPtr file_parser = open_parser(path, recording_table, &seen);
    ASSERT_TRUE(file_parser);
    ParseOutcome expected = parse_whole(file_parser.get(), seen);
    // Eight of nine, since "Unknown" has no handler to reach; the other faulty commands are still
    // delivered. Fixed counts also keep the comparison below from passing on two empty results.
    ASSERT_EQ(expected.seen.size(), 8u);
    ASSERT_EQ(expected.diagnostics.size(), 5u);

    for (Kind kind : every_stream_kind) {
        SCOPED_TRACE(InputStream::name_of(kind));
        InputStream stream(kind, dir, content);
        // The stream is named by the file's own path because the name is part of each recorded
        // line and diagnostic; any other name would make them differ.
        ParseOutcome outcome = parse_stream(stream.get(), path);
        EXPECT_EQ(outcome.loop_result, expected.loop_result);
        EXPECT_EQ(outcome.seen, expected.seen);
        EXPECT_EQ(outcome.diagnostics, expected.diagnostics);
    }
}

TEST(CreateStream, DiagnosticsOnStderrCarryTheName)
{
    TempDir dir;
    InputStream stream(Kind::memory, dir, "\nUnknown x\n");
    Seen seen;
    ParserPtr parser(varnel_create_stream(stream.get(), "<defaults>", recording_table, &seen, 0));
    ASSERT_TRUE(parser);
    StderrCapture err;
    // The loop returns 1 although an option was unknown, so its result does not tell whether there
    // were errors.
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    EXPECT_EQ(err.text(), "<defaults>:2: Unknown Config-Option: 'Unknown'\n");
}

struct StreamIncludeCase {
    const char *title;
    // An "@" is expanded here as well, which is how absolute_name gets a real absolute path.
    std::string name;    // of the stream
    std::string content; // of the stream
    Seen expected;       // "@" stands for the current directory
};

void PrintTo(const StreamIncludeCase &c, std::ostream *os)
{
    *os << c.title;
}

class StreamIncludes : public ::testing::TestWithParam<StreamIncludeCase> {};

// Relative Include names of a stream resolve against the directory of its
// name, made absolute, or against the current directory for a bare name.
TEST_P(StreamIncludes, ResolveAgainstTheDirectoryOfTheName)
{
    const StreamIncludeCase &c = GetParam();
    TempDir dir;
    // Each file sets a different Port, so the number recorded tells which one was opened: 1 and 2
    // lie next to the name dir/main.conf, 3 and 4 in the current directory. A wrong base directory
    // finds a file all the same, but shows the wrong number.
    dir.write("dir/sub.conf", "Port 1\n");
    dir.write("dir/conf.d/a.conf", "Port 2\n");
    dir.write("sub.conf", "Port 3\n");
    dir.write("conf.d/a.conf", "Port 4\n");
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    CwdGuard cwd(dir.path());
    // Takes its argument by value, since it edits the text in place and the shared row must stay
    // as it is for other tests.
    auto in_dir = [&](std::string text) {
        if (size_t at = text.find('@'); at != std::string::npos)
            text.replace(at, 1, dir.path());
        return text;
    };
    Seen expected;
    for (const std::string &line : c.expected)
        expected.push_back(in_dir(line));
    for (Kind kind : every_stream_kind) {
        SCOPED_TRACE(InputStream::name_of(kind));
        // A new stream for each kind, with the full content; a stream that has been parsed is at
        // its end.
        InputStream stream(kind, dir, c.content);
        ParseOutcome outcome = parse_stream(stream.get(), in_dir(c.name));
        EXPECT_EQ(outcome.seen, expected);
        // Compared with an empty vector rather than by size, so that a failure prints the
        // messages.
        EXPECT_EQ(outcome.diagnostics, std::vector<std::string>());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamIncludes,
    ::testing::Values(
        StreamIncludeCase{"relative_name",
                          "dir/main.conf",
                          "Include sub.conf\nInclude conf.d/*.conf\nPort 9\n",
                          {"Port in @/dir/sub.conf:1 [1] number=1",
                           "Port in @/dir/conf.d/a.conf:1 [2] number=2",
                           "Port in dir/main.conf:3 [9] number=9"}},
        StreamIncludeCase{"bare_name",
                          "main.conf",
                          "Include sub.conf\nInclude conf.d/*.conf\n",
                          {"Port in sub.conf:1 [3] number=3",
                           "Port in conf.d/a.conf:1 [4] number=4"}},
        StreamIncludeCase{"absolute_name",
                          "@/dir/main.conf",
                          "Include sub.conf\nPort 5\n",
                          {"Port in @/dir/sub.conf:1 [1] number=1",
                           "Port in @/dir/main.conf:2 [5] number=5"}}),
    [](const auto &info) { return std::string(info.param.title); });
