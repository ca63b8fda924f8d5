// The environment index: ${NAME} and $VN_INCLUDEPATH give what getenv gives
// at that moment, whatever a handler did to the environment between two
// lines (setenv, unsetenv, putenv and altering the string given to it, a new
// array for environ).
#include "test_support.hpp"

#include <cstring>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

using namespace varnel_test;

namespace {

// An array of the test's own for environ, always at the same address, and
// the environment it replaced, null while it replaces none.
char *own_environment[8];
char **replaced_environment = nullptr;

// The string given to putenv, altered in place by later lines.
char put_string[64];

// The texts of own_environment's entries, kept for the whole run: the same
// text is always the same entry.
const char *kept_entry(const std::string &text)
{
    static std::set<std::string> entries;
    return entries.insert(text).first->c_str();
}

// A Set line's handler changes the environment:
//   Set NAME VALUE    setenv          Set NAME          unsetenv
//   Set many          setenv of 300 variables (the environment grows)
//   Set put TEXT      putenv of put_string holding TEXT
//   Set alter TEXT    TEXT written over put_string in place
//   Set cut N         a terminator written at offset N of put_string
//   Set array E...    environ becomes own_environment holding the entries E
// Show lines record what they were given.
const char *change_environment(varnel_command *command, void *)
{
    const std::string operation = command->data.args[0];
    const int count = command->arg_count;
    if (operation == "many") {
        for (int i = 0; i < 300; ++i)
            ::setenv(("VT_MANY_" + std::to_string(i)).c_str(), std::to_string(i).c_str(), 1);
    } else if (operation == "put" || operation == "alter") {
        std::strncpy(put_string, command->data.args[1], sizeof put_string - 1);
        if (operation == "put")
            ::putenv(put_string);
    } else if (operation == "cut") {
        put_string[std::stoul(command->data.args[1])] = '\0';
    } else if (operation == "array") {
        for (int i = 1; i < count; ++i)
            own_environment[i - 1] = const_cast<char *>(kept_entry(command->data.args[i]));
        own_environment[count - 1] = nullptr;
        if (!replaced_environment)
            replaced_environment = environ;
        environ = own_environment;
    } else if (count > 1) {
        ::setenv(operation.c_str(), command->data.args[1], 1);
    } else {
        ::unsetenv(operation.c_str());
    }
    return nullptr;
}

struct EnvironmentCase {
    const char *name;
    std::string content; // @DIR@ stands for the test's directory
    std::vector<std::string> shown; // the arguments of each Show line, joined by '|'
};

void PrintTo(const EnvironmentCase &row, std::ostream *out)
{
    *out << row.name;
}

std::string with_directory(std::string text, const std::string &directory)
{
    for (size_t at; (at = text.find("@DIR@")) != std::string::npos;)
        text.replace(at, 5, directory);
    return text;
}

class EnvironmentBetweenLinesTest : public ::testing::TestWithParam<EnvironmentCase> {
protected:
    ~EnvironmentBetweenLinesTest() override
    {
        if (replaced_environment)
            environ = std::exchange(replaced_environment, nullptr);
        for (int i = 0; i < 300; ++i)
            ::unsetenv(("VT_MANY_" + std::to_string(i)).c_str());
        // Named again, so that the guard of its name takes it out.
        std::strcpy(put_string, "VT_P=");
    }

    TempDir dir_;

private:
    EnvGuard v_{"VT_V", "v"};
    EnvGuard new_{"VT_NEW", std::nullopt};
    EnvGuard put_{"VT_P", std::nullopt};
    EnvGuard renamed_{"VT_Q", std::nullopt};
    EnvGuard first_{"VT_M1", std::nullopt};
    EnvGuard second_{"VT_M2", std::nullopt};
    EnvGuard last_{"VT_ZLAST", std::nullopt};
    EnvGuard include_path_{"VN_INCLUDEPATH", std::nullopt};
};

TEST_P(EnvironmentBetweenLinesTest, EveryLineSeesTheEnvironmentAsItStands)
{
    Calls calls{dir_.path() + "/", {}};
    const varnel_option table[] = {
        {"Set", VARNEL_TYPE_LIST, change_environment, nullptr, 0},
        {"Show", VARNEL_TYPE_LIST, record_call, nullptr, 0},
        VARNEL_LAST_OPTION,
    };
    dir_.write("inc.conf", "Show ${VT_V} ${VT_NEW:-none}\n");
    dir_.write("nested.conf", "Include inc.conf\n");
    dir_.write("env/inc.conf", "Show env\n");
    const std::string content = with_directory(GetParam().content, dir_.path());
    ParserPtr parser = open_parser(dir_.write("app.conf", content), table, &calls);
    ASSERT_TRUE(parser);
    ASSERT_EQ(varnel_command_loop(parser.get()), 1);
    std::vector<std::string> shown;
    for (const std::string &call : calls.seen)
        shown.push_back(call.substr(call.find(" Show ") + 6));
    EXPECT_EQ(shown, GetParam().shown);
}

// Three variables set and a line that looks at the environment, then the
// last two unset, change made, and the last set again with its value (which
// setenv gives the same entry again) before the look is repeated: the
// environment ends at the same address with the same count and last entry.
std::string around_the_last(const std::string &look, const std::string &change)
{
    return "Set VT_M1 1\nSet VT_M2 2\nSet VT_ZLAST z\n" + look + "Set VT_ZLAST\nSet VT_M2\n" +
           change + "Set VT_ZLAST z\n" + look;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentBetweenLinesTest,
    ::testing::Values(
        EnvironmentCase{"ValueReplaced", "Show ${VT_V}\nSet VT_V w\nShow ${VT_V}\n", {"v", "w"}},
        EnvironmentCase{"VariableAdded", "Show ${VT_NEW:-none}\nSet VT_NEW n\nShow ${VT_NEW}\n",
                        {"none", "n"}},
        EnvironmentCase{"VariableRemoved",
                        "Show ${VT_V:-gone}\nSet VT_V\nShow ${VT_V:-gone}\nSet VT_V back\n"
                        "Show ${VT_V}\n",
                        {"v", "gone", "back"}},
        EnvironmentCase{"EnvironmentGrown",
                        "Show ${VT_V}\nSet many\nShow ${VT_MANY_0} ${VT_MANY_299} ${VT_V}\n",
                        {"v", "0|299|v"}},
        EnvironmentCase{"VariableAddedWithTheSameCountAndLastEntry",
                        around_the_last("Show ${VT_NEW:-none}\n", "Set VT_NEW q\n"),
                        {"none", "q"}},
        EnvironmentCase{"PutenvValueAlteredInPlace",
                        "Set put VT_P=a\nShow ${VT_P}\nSet alter VT_P=b\nShow ${VT_P}\n",
                        {"a", "b"}},
        EnvironmentCase{"PutenvValueShortenedInPlace",
                        "Set put VT_P=0123456789\nShow ${VT_P}\nSet alter VT_P=01234\n"
                        "Show ${VT_P}\n",
                        {"0123456789", "01234"}},
        EnvironmentCase{"PutenvValueCutShortInPlace",
                        "Set put VT_P=0123456789\nShow ${VT_P}\nSet cut 10\nShow ${VT_P}\n",
                        {"0123456789", "01234"}},
        EnvironmentCase{"PutenvValueLengthenedInPlace",
                        "Set put VT_P=0123456789\nShow ${VT_P}\n"
                        "Set alter VT_P=0123456789abcdef\nShow ${VT_P}\n",
                        {"0123456789", "0123456789abcdef"}},
        EnvironmentCase{"PutenvNameAlteredInPlace",
                        "Set put VT_P=a\nShow ${VT_P}\nSet alter VT_Q=a\n"
                        "Show ${VT_P:-none} ${VT_Q:-none}\n",
                        {"a", "none|a"}},
        EnvironmentCase{"PutenvEqualsSignCutOff",
                        "Set put VT_P=a\nShow ${VT_P}\nSet cut 4\nShow ${VT_P:-gone}\n",
                        {"a", "gone"}},
        EnvironmentCase{"VariableWrittenIntoAnEmptyEnvironment",
                        "Show ${VT_IN_PLACE:-none}\nSet array\nShow ${VT_V:-none}\n"
                        "Set array VT_IN_PLACE=written\nShow ${VT_IN_PLACE:-none}\n",
                        {"none", "none", "written"}},
        EnvironmentCase{"NewArrayAtTheSameAddress",
                        "Set array VT_A=1 VT_B=2\nShow ${VT_A} ${VT_B}\n"
                        "Set array VT_C=3 VT_B=2\nShow ${VT_C:-none} ${VT_A:-none} ${VT_B}\n",
                        {"1|2", "3|none|2"}},
        EnvironmentCase{"IncludedFileSeesTheChange",
                        "Show ${VT_V}\nSet VT_NEW n\nSet VT_V w\nInclude inc.conf\n",
                        {"v", "w|n"}},
        EnvironmentCase{"IncludePathSetWithTheSameCountAndLastEntry",
                        around_the_last("Include nested.conf\n",
                                        "Set VN_INCLUDEPATH @DIR@/env\n"),
                        {"v|none", "env"}},
        // Neither a longer name nor the name without '=' is the variable.
        EnvironmentCase{"IncludePathOnlyFromAnEntryOfItsName",
                        "Set array VN_INCLUDEPATHX=@DIR@/env VN_INCLUDEPATH VT_V=v\n"
                        "Include nested.conf\n"
                        "Set array VN_INCLUDEPATHX=x VN_INCLUDEPATH=@DIR@/env\n"
                        "Include nested.conf\n",
                        {"v|none", "env"}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
