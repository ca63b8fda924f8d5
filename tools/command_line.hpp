// The command lines of the tools: a table of options (--name, --name VALUE,
// --name=VALUE, -c, -cVALUE, -c VALUE), operands between them, "--" to end
// the options, the --help text made of the table, and the one-line usage
// message of a wrong command line.
#ifndef VARNEL_TOOLS_COMMAND_LINE_HPP
#define VARNEL_TOOLS_COMMAND_LINE_HPP

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnel_tools {

// The exit status of a wrong command line.
constexpr int exit_usage = 2;

// What the command line asks for beyond the program's work.
enum class request { work, help, version };

// What every program's settings hold.
struct command_request {
    request wanted = request::work;
};

// What an option does to the settings, given its value (null for an option
// without one).  Returns the problem for the usage message, or an empty text.
template <class Settings>
using option_action = std::string (*)(Settings &settings, const char *value);

template <class Settings>
struct command_line_option {
    // Written as --name, --name VALUE or --name=VALUE.
    std::string_view name;
    // Written as -c (and -c VALUE, -cVALUE); '\0' for none.
    char short_name;
    // Shown in the help after the name when the option takes a value, and
    // what the usage message says is missing without it; null for an option
    // without one.
    const char *value_name;
    const char *value_missing;
    const char *help;
    option_action<Settings> apply;
    // Non-null for an option whose value the rest of the command line
    // follows: each later argument goes to it as it is, options or not.
    option_action<Settings> take_rest = nullptr;
};

// The texts of a program's --help and usage message.
struct program_texts {
    const char *name;
    // What follows the name in a synopsis: "[OPTION]... FILE".
    const char *synopsis;
    // Before and after the options in --help.
    const char *help_intro;
    const char *help_outro;
};

// The exit status of a wrong command line, after one line that says what
// is wrong and how the program is called.
inline int usage_error(const program_texts &texts, const std::string &problem)
{
    std::fprintf(stderr, "%s: %s; usage: %s %s (see --help)\n", texts.name, problem.c_str(),
                 texts.name, texts.synopsis);
    return exit_usage;
}

template <class Settings>
void print_help(const program_texts &texts, std::span<const command_line_option<Settings>> options)
{
    std::printf("Usage: %s %s\n", texts.name, texts.synopsis);
    std::fputs(texts.help_intro, stdout);
    constexpr int help_column = 26;
    for (const command_line_option<Settings> &option : options) {
        std::string left = "  ";
        left += option.short_name ? std::string{'-', option.short_name, ',', ' '} : "    ";
        left += "--";
        left += option.name;
        if (option.value_name)
            left += std::string(" ") + option.value_name;
        std::printf("%-*s", help_column, left.c_str());
        if (left.size() >= static_cast<size_t>(help_column))
            std::printf("\n%*s", help_column, "");
        for (const char *text = option.help; *text; ++text) {
            std::putchar(*text);
            if (*text == '\n')
                std::printf("%*s", help_column, "");
        }
        std::putchar('\n');
    }
    std::fputs(texts.help_outro, stdout);
}

// Reads the options and operands of argv into settings; take_operand gets
// each argument that is no option ("-" is one, and so is every argument
// after "--").  Reading ends early at --help or --version.
template <class Settings>
class argument_reader {
public:
    argument_reader(std::span<const command_line_option<Settings>> options,
                    option_action<Settings> take_operand, int argc, char **argv)
        : options_(options), take_operand_(take_operand), argc_(argc), argv_(argv)
    {
    }

    // The problem, or an empty text.
    std::string read(Settings &settings)
    {
        bool options_ended = false;
        for (index_ = 1; index_ < argc_ && settings.wanted == request::work; ++index_) {
            const std::string_view argument = argv_[index_];
            std::string problem;
            if (rest_ != nullptr)
                problem = rest_(settings, argv_[index_]);
            else if (options_ended || argument == "-" || argument.size() < 2 || argument[0] != '-')
                problem = take_operand_(settings, argv_[index_]);
            else if (argument == "--")
                options_ended = true;
            else if (argument[1] == '-')
                problem = take_long(settings, argument.substr(2));
            else
                problem = take_short(settings, argument.substr(1));
            if (!problem.empty())
                return problem;
        }
        return {};
    }

private:
    const command_line_option<Settings> *named(std::string_view name) const
    {
        for (const command_line_option<Settings> &option : options_)
            if (option.name == name)
                return &option;
        return nullptr;
    }

    const command_line_option<Settings> *of_letter(char letter) const
    {
        for (const command_line_option<Settings> &option : options_)
            if (option.short_name == letter)
                return &option;
        return nullptr;
    }

    // --name, --name=VALUE, --name VALUE.
    std::string take_long(Settings &settings, std::string_view written)
    {
        const size_t equals = written.find('=');
        const std::string_view name = written.substr(0, equals);
        const command_line_option<Settings> *option = named(name);
        if (!option)
            return "unknown option '--" + std::string(name) + "'";
        const char *value = nullptr;
        if (equals != std::string_view::npos) {
            if (!option->value_name)
                return "option '--" + std::string(name) + "' takes no value";
            value = argv_[index_] + 2 + equals + 1;
        } else if (option->value_name) {
            value = next_value();
            if (!value)
                return "--" + std::string(name) + " needs " + option->value_missing;
        }
        return apply(settings, *option, value);
    }

    // -c, -cVALUE, -c VALUE.
    std::string take_short(Settings &settings, std::string_view written)
    {
        const command_line_option<Settings> *option = of_letter(written[0]);
        if (!option || (written.size() > 1 && !option->value_name))
            return "unknown option '-" + std::string(written) + "'";
        const char *value = nullptr;
        if (option->value_name) {
            value = written.size() > 1 ? argv_[index_] + 2 : next_value();
            if (!value)
                return "-" + std::string(1, written[0]) + " needs " + option->value_missing;
        }
        return apply(settings, *option, value);
    }

    std::string apply(Settings &settings, const command_line_option<Settings> &option,
                      const char *value)
    {
        rest_ = option.take_rest;
        return option.apply(settings, value);
    }

    const char *next_value() { return index_ + 1 < argc_ ? argv_[++index_] : nullptr; }

    std::span<const command_line_option<Settings>> options_;
    option_action<Settings> take_operand_;
    // Set once an option took the rest of the command line.
    option_action<Settings> rest_ = nullptr;
    int argc_;
    char **argv_;
    int index_ = 1;
};

// Fills settings from argv.  Returns the exit status when there is no work
// (--help, --version, a wrong command line), nullopt otherwise; check tells
// what is wrong with settings once every argument was read, or nothing.
template <class Settings>
std::optional<int> read_command_line(const program_texts &texts, const char *version,
                                     std::span<const command_line_option<Settings>> options,
                                     option_action<Settings> take_operand,
                                     std::string (*check)(const Settings &), int argc, char **argv,
                                     Settings &settings)
{
    argument_reader<Settings> reader(options, take_operand, argc, argv);
    std::string problem = reader.read(settings);
    if (problem.empty() && settings.wanted == request::work)
        problem = check(settings);
    if (!problem.empty())
        return usage_error(texts, problem);
    switch (settings.wanted) {
    case request::help:
        print_help(texts, options);
        return 0;
    case request::version:
        std::printf("%s (libvarnel) %s\n", texts.name, version);
        return 0;
    case request::work:
        break;
    }
    return std::nullopt;
}

} // namespace varnel_tools

#endif
