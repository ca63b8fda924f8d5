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
static_assert(offsetof(varnel_command, data.number) == 40);
static_assert(offsetof(varnel_command, data.text) == 48);
static_assert(offsetof(varnel_command, data.args) == 56);
static_assert(offsetof(varnel_command, data.real) == 64);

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
static_assert(VARNEL_IGNORE_CASE == 0x1 && VARNEL_NO_ENV_EXPANSION == 0x2 &&
              VARNEL_NO_TRAILING_COMMENTS == 0x4 && VARNEL_SHARED_NAMES == 0x8);
static_assert(VARNEL_HOOK_ERRORS == 1 && VARNEL_HOOK_CONTEXT == 2);
static_assert(VARNEL_SEV_EMERGENCY == 0 && VARNEL_SEV_ERROR == 3 && VARNEL_SEV_WARNING == 4 &&
              VARNEL_SEV_INFO == 6);
static_assert(VARNEL_E_CALLBACK == 0 && VARNEL_E_SYNTAX == 1 && VARNEL_E_UNKNOWN_OPTION == 2 &&
              VARNEL_E_MISSING_ARGUMENT == 3 && VARNEL_E_INCLUDE == 4 && VARNEL_E_FILE_ACCESS == 5);

const varnel_option empty_table[] = {VARNEL_LAST_OPTION};

// Changes the current directory for one scope and goes back afterwards, even
// when the directory it left was removed meanwhile.
class CwdGuard {
public:
    explicit CwdGuard(const std::string &directory) : saved_(::open(".", O_RDONLY | O_DIRECTORY))
    {
        if (::chdir(directory.c_str()) != 0)
            throw std::runtime_error("chdir " + directory);
    }
    ~CwdGuard()
    {
        if (::fchdir(saved_) != 0)
            std::abort();
        ::close(saved_);
    }
    CwdGuard(const CwdGuard &) = delete;
    CwdGuard &operator=(const CwdGuard &) = delete;

private:
    int saved_;
};

// A directory under base whose absolute path has more than `length` characters.
std::string make_deep_directory(const TempDir &dir, size_t length)
{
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
    unsigned long flags = 0xF0F0F0F0F0F00000UL | VARNEL_IGNORE_CASE;
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    ParserPtr parser = open_parser(path, empty_table, &context, flags);
    ASSERT_TRUE(parser);

    EXPECT_NE(parser->file, nullptr);
    EXPECT_EQ(parser->at_eof, 0);
    EXPECT_EQ(parser->file_size, 0u);
    EXPECT_EQ(parser->user_context, &context);
    ASSERT_EQ(parser->option_table_count, 2);
    EXPECT_STREQ(parser->option_tables[0][0].name, "Include");
    EXPECT_EQ(parser->option_tables[0][0].type, VARNEL_TYPE_STRING);
    EXPECT_STREQ(parser->option_tables[0][1].name, "IncludePath");
    EXPECT_EQ(parser->option_tables[0][1].type, VARNEL_TYPE_STRING);
    EXPECT_STREQ(parser->option_tables[0][2].name, "");
    EXPECT_EQ(parser->option_tables[0][2].handler, nullptr);
    EXPECT_EQ(parser->option_tables[1], empty_table);
    EXPECT_EQ(parser->option_tables[2], nullptr);
    EXPECT_STREQ(parser->file_name, path.c_str());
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
    EXPECT_EQ(parser->option_tables[1], nullptr);
    EXPECT_EQ(parser->option_table_count, 2);
}

TEST(Create, MissingFileIsReportedOnStderr)
{
    TempDir dir;
    std::string path = dir.path("no/such.conf");
    StderrCapture err;
    EXPECT_EQ(varnel_create(path.c_str(), empty_table, nullptr, 0), nullptr);
    EXPECT_EQ(err.text(), "Error opening configuration file '" + path + "'\n");
}

TEST(Create, CleanupOfNullDoesNothing)
{
    varnel_cleanup(nullptr);
}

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

class IncludePathOfNewParser : public ::testing::TestWithParam<IncludePathCase> {};

TEST_P(IncludePathOfNewParser, Derived)
{
    const IncludePathCase &c = GetParam();
    TempDir dir;
    std::string absolute = dir.write(c.file, "");
    EnvGuard env("VN_INCLUDEPATH", c.environment);
    CwdGuard cwd(dir.path());
    ParserPtr parser = open_parser(c.opened_as.empty() ? absolute : c.opened_as);
    ASSERT_TRUE(parser);
    std::string expected = c.expected;
    if (size_t at = expected.find('@'); at != std::string::npos)
        expected.replace(at, 1, dir.path());
    EXPECT_EQ(parser->include_path, expected);
}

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
    std::string deep = make_deep_directory(dir, 200);
    std::string relative = std::string(100, 'r') + "/app.conf";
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
    CwdGuard cwd(doomed);
    ASSERT_EQ(::rmdir(doomed.c_str()), 0);
    ParserPtr parser = open_parser("../conf/app.conf");
    ASSERT_TRUE(parser);
    EXPECT_STREQ(parser->include_path, "../conf");
}

TEST(IncludePath, OverlongCurrentDirectoryKeepsRelativeDirectory)
{
    TempDir dir;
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
    EXPECT_EQ(result.get(), directory.substr(0, 255));
}

TEST(GetCwd, CurrentDirectoryOrEmpty)
{
    TempDir dir;
    {
        CwdGuard cwd(dir.path());
        TextPtr current(get_cwd());
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(current.get(), dir.path());
    }
    std::string deep = make_deep_directory(dir, 300);
    CwdGuard cwd(deep);
    TextPtr current(get_cwd());
    ASSERT_NE(current, nullptr);
    EXPECT_STREQ(current.get(), "");
}

TEST(RegisterOptions, TableArrayGrowsInStepsOfTen)
{
    TempDir dir;
    ParserPtr parser = open_parser(dir.write("app.conf", ""), empty_table);
    ASSERT_TRUE(parser);
    std::vector<varnel_option> tables(30, varnel_option VARNEL_LAST_OPTION);
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(varnel_register_options(parser.get(), &tables[i]), 1);
        ASSERT_EQ(parser->option_table_count, 3 + i);
        ASSERT_EQ(parser->option_tables[parser->option_table_count], nullptr);
    }
    EXPECT_EQ(parser->option_tables[1], empty_table);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(parser->option_tables[2 + i], &tables[i]);
}

TEST(Callback, InstallsReplacesAndRemovesHooks)
{
    TempDir dir;
    ParserPtr parser = open_parser(dir.write("app.conf", ""), empty_table);
    ASSERT_TRUE(parser);
    auto checker = [](varnel_command *, unsigned long) -> const char * { return nullptr; };
    varnel_context_checker as_checker = checker;
    DiagnosticLog log;
    log.install(parser.get());
    varnel_callback(parser.get(), VARNEL_HOOK_CONTEXT, reinterpret_cast<varnel_hook>(as_checker));
    EXPECT_NE(parser->error_handler, nullptr);
    EXPECT_EQ(parser->context_checker, as_checker);

    varnel_error_handler handler = parser->error_handler;
    varnel_callback(parser.get(), 3, nullptr);
    varnel_callback(parser.get(), 0, nullptr);
    EXPECT_EQ(parser->error_handler, handler);
    EXPECT_EQ(parser->context_checker, as_checker);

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
    parser->line_number = 12;
    StderrCapture err;
    EXPECT_EQ(varnel_warning(parser.get(), VARNEL_SEV_WARNING, VARNEL_E_MISSING_ARGUMENT,
                             "Missing argument to option '%s'", "Port"),
              0);
    EXPECT_EQ(err.text(), std::string(parser->file_name) + ":12: Missing argument to option 'Port'\n");
}

TEST(Warning, MessageEndingInNewlineLeavesAnEmptyLine)
{
    TempDir dir;
    ParserPtr parser = open_parser(dir.write("app.conf", ""), empty_table);
    ASSERT_TRUE(parser);
    StderrCapture err;
    varnel_warning(parser.get(), VARNEL_SEV_WARNING, VARNEL_E_INCLUDE,
                   "Cannot open %s for inclusion.\nIncludePath is '%s'\n", "x.conf", "/etc");
    EXPECT_EQ(err.text(), std::string(parser->file_name) +
                              ":0: Cannot open x.conf for inclusion.\nIncludePath is '/etc'\n\n");
}

TEST(Warning, HandlerGetsEverythingUnchangedAndAnswers)
{
    TempDir dir;
    ParserPtr parser = open_parser(dir.write("app.conf", ""), empty_table);
    ASSERT_TRUE(parser);
    DiagnosticLog log;
    log.install(parser.get());
    log.answer = 7;
    parser->line_number = 12;
    StderrCapture err;
    EXPECT_EQ(varnel_warning(parser.get(), VARNEL_SEV_WARNING, VARNEL_E_MISSING_ARGUMENT,
                             "Missing argument to option '%s'", "Port"),
              7);
    EXPECT_EQ(varnel_warning(parser.get(), 99, 12345UL, "odd"), 7);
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
