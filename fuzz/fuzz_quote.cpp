// fuzz_quote: values written back.  An input up to its first NUL byte is a
// value.  varnel_quote_arg refuses exactly the values no argument can carry
// (empty, holding a line feed, longer than an argument: one less when
// quoted), and what it gives
// for any other is read back by varnel_read_arg, under the default flags and
// with the variables of set_environment set, as exactly the value and as one
// argument.  Written after the name of a string option and of a list option
// in a line that fits, it reaches both handlers as their one argument.
#include "harness.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace varnel_fuzz;

namespace {

// The arguments a handler received, for the round trip through a line.
struct received {
    int calls = 0;
    std::string value;
};

const char *keep_argument(varnel_command *command, void *user_context)
{
    auto *seen = static_cast<received *>(user_context);
    ++seen->calls;
    require(command->arg_count == 1 && command->data.args && command->data.args[0],
            "one argument");
    touch(command->data.args[0]);
    seen->value = command->data.args[0];
    return nullptr;
}

const varnel_option written_options[] = {
    {"Text", VARNEL_TYPE_STRING, keep_argument, nullptr, 0},
    {"List", VARNEL_TYPE_LIST, keep_argument, nullptr, 0},
    VARNEL_LAST_OPTION,
};

// A parser with the default flags that reads nothing of its own: the round
// trips read texts of this target's making.
varnel_parser *default_parser(received *seen)
{
    static FILE *nothing = [] {
        set_environment();
        static char empty[1] = "";
        return fmemopen(empty, 1, "r");
    }();
    return varnel_create_stream(nothing, "written", written_options, seen, 0);
}

// What varnel_read_arg cuts from the start of text, one argument and what
// follows, "(none)" for none.
std::string first_argument(varnel_parser *parser, const std::string &text, bool *more)
{
    std::string copy = text;
    char *cursor = copy.data();
    char *argument = varnel_read_arg(parser, &cursor);
    const std::string first = argument ? argument : "(none)";
    std::free(argument);
    argument = varnel_read_arg(parser, &cursor);
    *more = argument != nullptr;
    std::free(argument);
    return first;
}

void read_back(varnel_parser *parser, const std::string &value, const char *quoted)
{
    bool more = false;
    require(first_argument(parser, quoted, &more) == value,
            "the quoted value reads back as the value");
    require(!more, "the quoted value is one argument");
}

void read_back_in_lines(varnel_parser *parser, received *seen, const std::string &value,
                        const char *quoted)
{
    if (std::strlen("Text ") + std::strlen(quoted) > VARNEL_LINE_SIZE - 1)
        return; // a line holds at most 4095 characters
    const std::string lines = std::string("Text ") + quoted + "\nList " + quoted + "\n";
    require(varnel_parse_text(parser, lines.c_str(), "written") == 1, "the lines are parsed");
    require(seen->calls == 2 && seen->value == value,
            "the quoted value is the argument of a string and a list option");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string value(reinterpret_cast<const char *>(data),
                            strnlen(reinterpret_cast<const char *>(data), size));
    char *quoted = varnel_quote_arg(value.c_str());
    const bool carried = !value.empty() && value.find('\n') == std::string::npos &&
                         value.size() <= VARNEL_VALUE_SIZE - 1;
    require((quoted != nullptr) == carried, "quoted exactly when an argument can carry it");
    if (!quoted)
        return 0;
    received seen;
    varnel_parser *parser = default_parser(&seen);
    require(parser != nullptr, "a parser");
    read_back(parser, value, quoted);
    read_back_in_lines(parser, &seen, value, quoted);
    varnel_cleanup(parser);
    std::free(quoted);
    return 0;
}
