// varnel-dump: reads a configuration file the way an application built on
// libvarnel reads it and prints every command the application receives.
//
// The option table is a catch-all terminator (every name is accepted) plus
// one string option for each --string NAME, so here-documents of those names
// are collected.  Include and IncludePath are the library's own.  Each
// command is printed as FILE:LINE: NAME "ARG"... or, with --json, as one JSON
// object per line.  With a list of known names (--options, --options-file)
// the catch-all goes: every other name is reported as an unknown option,
// with the closest known name.  The options a declaration file declares
// (--options-file) have their arguments checked as the application checks
// them; required ones must be set, and under --lint the others once.  The
// lines of --override follow the file, as a text of their own.  With
// --effective the commands are collected instead of printed, and what each
// option ends up with is printed after the parse.
// Diagnostics are written as they are reported, in the same form, to
// standard error, and counted: any makes the exit status 1.
#include "command_line.hpp"
#include "declared_options.hpp"
#include "effective_configuration.hpp"
#include "text_output.hpp"

#include <varnel.h>

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using varnel_tools::append_json_string;
using varnel_tools::append_plain;
using varnel_tools::append_unquoted;
using varnel_tools::received_arguments;

constexpr int exit_clean = 0;
constexpr int exit_diagnostics = 1;
constexpr int exit_trouble = 2;

constexpr varnel_tools::program_texts texts = {
    "varnel-dump", "[OPTION]... FILE",
    "Read the configuration file FILE (standard input for -) the way an\n"
    "application built on libvarnel reads it, accepting every option name, and\n"
    "print each command the application receives as FILE:LINE: NAME \"ARG\"...\n"
    "Include and IncludePath work as always; the lines of included files are\n"
    "printed under their own file name and line number.  Diagnostics go to\n"
    "standard error as they happen, in their place among the commands.\n"
    "\n",
    "\n"
    "Exit status: 0 when FILE was read without a diagnostic, 1 when any\n"
    "diagnostic was reported (a wrong value of a declared option, a required\n"
    "one not set), 2 when FILE or a declaration file cannot be read, a\n"
    "declaration file holds a bad line, or the arguments are wrong.\n"};

// ---- The command line ---------------------------------------------------------

enum class output_form { plain, json };

struct dump_settings : varnel_tools::command_request {
    output_form form = output_form::plain;
    // --check: the commands are read but not printed.
    bool check = false;
    // --effective, and how its lines are written.
    bool effective = false;
    varnel_tools::effective_form effective_form{};
    // Names of the --string options, borrowed from argv.
    std::vector<const char *> string_options;
    unsigned long flags = 0;
    // Names of --options; with none, and no --options-file, every name is
    // known.
    std::vector<std::string> known_options;
    bool known_options_given = false;
    // The declaration files of --options-file, borrowed from argv.
    std::vector<const char *> option_files;
    // The lines of --override, borrowed from argv.
    std::vector<const char *> overrides;
    // FILE as given; "-" is standard input.
    const char *path = nullptr;
};

using command_line_option = varnel_tools::command_line_option<dump_settings>;

// A name that no line can carry (empty, or holding a blank) is refused; the
// empty name would also end the option table early.
bool is_option_name(std::string_view name)
{
    return !name.empty() && name.find_first_of(" \t\n\v\f\r") == std::string_view::npos;
}

// ---- Known option names ------------------------------------------------------

// Appends the names of list, separated by commas; a problem for the usage
// message, or nullopt.
std::optional<std::string> add_option_names(std::string_view list, std::vector<std::string> &names)
{
    for (;;) {
        const size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        if (!is_option_name(name))
            return "not an option name: '" + std::string(name) + "'";
        names.emplace_back(name);
        if (comma == std::string_view::npos)
            return std::nullopt;
        list.remove_prefix(comma + 1);
    }
}

// The action of an option that sets a flag of the parser.
template <unsigned long flag>
std::string set_flag(dump_settings &settings, const char *)
{
    settings.flags |= flag;
    return {};
}

// The action of an option that sets a bool of the settings.
template <bool dump_settings::*setting>
std::string set(dump_settings &settings, const char *)
{
    settings.*setting = true;
    return {};
}

// The same for a bool of the form of --effective.
template <bool varnel_tools::effective_form::*setting>
std::string set_effective(dump_settings &settings, const char *)
{
    settings.effective_form.*setting = true;
    return {};
}

// Every option of the program, in the order --help lists them: adding an
// option is adding a row.
const command_line_option command_line_options[] = {
    {"json", '\0', nullptr, nullptr, "one JSON object per command, and per diagnostic",
     [](dump_settings &settings, const char *) {
         settings.form = output_form::json;
         settings.effective_form.json = true;
         return std::string();
     }},
    {"string", '\0', "NAME", "an option name",
     "take NAME as a string option, so that NAME <<MARK\n"
     "collects a here-document (repeatable)",
     [](dump_settings &settings, const char *name) {
         if (!is_option_name(name))
             return "not an option name: '" + std::string(name) + "'";
         settings.string_options.push_back(name);
         return std::string();
     }},
    {"options", '\0', "NAME,NAME...", "option names",
     "the option names the application knows: every\n"
     "other name is reported as unknown (repeatable)",
     [](dump_settings &settings, const char *list) {
         settings.known_options_given = true;
         return add_option_names(list, settings.known_options).value_or("");
     }},
    {"options-file", '\0', "FILE", "a FILE",
     "the options the application declares, one a line\n"
     "of FILE: NAME [KIND [LIMITS...]] [required]\n"
     "[repeatable] [secret] [default VALUE...]; values\n"
     "are checked by KIND (repeatable)",
     [](dump_settings &settings, const char *path) {
         settings.known_options_given = true;
         settings.option_files.push_back(path);
         return std::string();
     }},
    {"override", 'o', "LINE", "a LINE",
     "read LINE after FILE, as a line of a text of\n"
     "its own named <command line> (repeatable)",
     [](dump_settings &settings, const char *line) {
         settings.overrides.push_back(line);
         return std::string();
     }},
    {"ignore-case", '\0', nullptr, nullptr, "match option names regardless of case",
     set_flag<VARNEL_IGNORE_CASE>},
    {"no-env", '\0', nullptr, nullptr, "leave ${VAR} references as they are",
     set_flag<VARNEL_NO_ENV_EXPANSION>},
    {"no-trailing-comments", '\0', nullptr, nullptr,
     "a '#' inside or after an argument starts no comment\n"
     "(one right after the option name still does)",
     set_flag<VARNEL_NO_TRAILING_COMMENTS>},
    {"all-arguments", '\0', nullptr, nullptr,
     "every argument on its own, however many, and \"\"\n"
     "as an empty one (VARNEL_ALL_ARGUMENTS)",
     set_flag<VARNEL_ALL_ARGUMENTS>},
    {"lint", '\0', nullptr, nullptr, "also report what is legal but likely a mistake",
     set_flag<VARNEL_LINT>},
    {"strict", '\0', nullptr, nullptr,
     "refuse, as errors, the lines read otherwise than\nthey look (VARNEL_STRICT)",
     set_flag<VARNEL_STRICT>},
    {"check", '\0', nullptr, nullptr, "print nothing but the diagnostics",
     set<&dump_settings::check>},
    {"effective", '\0', nullptr, nullptr,
     "print what each option ends up with after the\n"
     "parse, as NAME ARG... lines, instead of the commands",
     set<&dump_settings::effective>},
    {"show-origin", '\0', nullptr, nullptr,
     "with --effective: # FILE:LINE after each line",
     set_effective<&varnel_tools::effective_form::show_origin>},
    {"show-secrets", '\0', nullptr, nullptr,
     "the values of secret options, not ***",
     set_effective<&varnel_tools::effective_form::show_secrets>},
    {"non-default", '\0', nullptr, nullptr,
     "with --effective: only the values that differ\n"
     "from their declared default",
     set_effective<&varnel_tools::effective_form::non_default>},
    {"help", 'h', nullptr, nullptr, "print this help and exit",
     [](dump_settings &settings, const char *) {
         settings.wanted = varnel_tools::request::help;
         return std::string();
     }},
    {"version", '\0', nullptr, nullptr, "print the version and exit",
     [](dump_settings &settings, const char *) {
         settings.wanted = varnel_tools::request::version;
         return std::string();
     }},
};

std::string take_file(dump_settings &settings, const char *path)
{
    if (settings.path)
        return "only one FILE can be read";
    settings.path = path;
    return {};
}

// What the options cannot mean together.
std::string check_settings(const dump_settings &settings)
{
    if (!settings.path)
        return "no FILE given";
    if (settings.effective && settings.check)
        return "--check and --effective exclude each other";
    const varnel_tools::effective_form &form = settings.effective_form;
    if (!settings.effective) {
        if (form.show_origin)
            return "--show-origin needs --effective";
        if (form.non_default)
            return "--non-default needs --effective";
    }
    return {};
}

// Fills settings from argv.  Returns the exit status when there is nothing
// to read (--help, --version, wrong arguments), nullopt otherwise.
std::optional<int> read_command_line(int argc, char **argv, dump_settings &settings)
{
    return varnel_tools::read_command_line<dump_settings>(
        texts, VARNEL_DUMP_VERSION, command_line_options, take_file, check_settings, argc, argv,
        settings);
}

// ---- Printing the commands -----------------------------------------------------

// The arguments to print: those received, or *** alone for a secret option.
std::vector<std::string_view> shown_arguments(const varnel_command *command, bool hidden)
{
    if (hidden)
        return {"***"};
    return received_arguments(command);
}

void format_plain(std::string &line, const varnel_command *command, bool hidden)
{
    append_plain(line, command->parser->file_name);
    line += ':';
    line += std::to_string(command->parser->line_number);
    line += ": ";
    append_plain(line, command->name);
    for (std::string_view argument : shown_arguments(command, hidden)) {
        line += " \"";
        append_plain(line, argument);
        line += '"';
    }
}

void format_json(std::string &line, const varnel_command *command, bool hidden)
{
    line += "{\"file\":";
    append_json_string(line, command->parser->file_name);
    line += ",\"line\":";
    line += std::to_string(command->parser->line_number);
    line += ",\"name\":";
    append_json_string(line, command->name);
    line += ",\"args\":[";
    const char *separator = "";
    for (std::string_view argument : shown_arguments(command, hidden)) {
        line += separator;
        append_json_string(line, argument);
        separator = ",";
    }
    line += "]}";
}

// ---- Diagnostics ---------------------------------------------------------------

// Writes every diagnostic to standard error the moment it is reported, in
// its place among the printed commands, and counts them.  The reports of
// varnel_warning reach it through the error handler (report); the two
// messages the library writes straight to stderr ("Error opening
// configuration file ..." and "[varnel] Parse error. Unexpected end of file
// ...", which no error handler sees) reach it through a stream that takes
// the place of stderr while the library runs (glibc lets a program assign
// stderr, and fopencookie makes a stream of our own writer).
class diagnostics {
public:
    explicit diagnostics(output_form form) : form_(form) {}
    diagnostics(const diagnostics &) = delete;
    diagnostics &operator=(const diagnostics &) = delete;
    ~diagnostics() { stop_capture(); }

    // False when the stream cannot be made (errno tells why).
    bool capture_direct_messages()
    {
        static constexpr cookie_io_functions_t functions = {nullptr, write_direct, nullptr,
                                                            nullptr};
        std::FILE *capture = fopencookie(this, "w", functions);
        if (!capture)
            return false;
        std::setvbuf(capture, nullptr, _IOLBF, 0);
        real_stderr_ = stderr;
        stderr = capture;
        return true;
    }

    void stop_capture()
    {
        if (real_stderr_ == nullptr)
            return;
        std::FILE *capture = stderr;
        stderr = real_stderr_;
        real_stderr_ = nullptr;
        std::fclose(capture);
        if (!pending_.empty())
            direct_message(pending_);
        pending_.clear();
    }

    // A report of varnel_warning on parser.  Counted even when memory to
    // write it runs out.
    void report(const varnel_parser *parser, int severity, unsigned long code,
                std::string_view message) noexcept
    {
        try {
            format_report(parser, severity, code, message);
        } catch (const std::exception &) {
            ++count_;
            return;
        }
        write_line();
    }

    // A message of varnel-dump itself about path, with the system's reason.
    void trouble(const char *what, const char *path, int error)
    {
        std::string message = "varnel-dump: " + std::string(what) + " '" + path + "'";
        if (error)
            message += std::string(": ") + std::strerror(error);
        direct_message(message);
    }

    // A message of varnel-dump about the whole file at path.
    void about_file(const char *path, std::string_view message) { unplaced(path, message); }

    int count() const { return count_; }

private:
    void format_report(const varnel_parser *parser, int severity, unsigned long code,
                       std::string_view message)
    {
        line_.clear();
        if (form_ == output_form::json) {
            line_ += "{\"file\":";
            append_json_string(line_, parser->file_name);
            line_ += ",\"line\":" + std::to_string(parser->line_number);
            line_ += ",\"severity\":" + std::to_string(severity);
            line_ += ",\"code\":" + std::to_string(code);
            line_ += ",\"message\":";
            append_json_string(line_, message);
            line_ += '}';
        } else {
            append_unquoted(line_, parser->file_name);
            line_ += ':' + std::to_string(parser->line_number) + ": ";
            append_unquoted(line_, without_final_newline(message));
        }
    }

    // A message written straight to stderr: it names its file and line in
    // its text, if at all, so JSON gives them as null.
    void direct_message(std::string_view message) { unplaced(nullptr, message); }

    // A message of no line, about the file at path or (null) named in its
    // text: "PATH: MESSAGE", or JSON with the line null.
    void unplaced(const char *path, std::string_view message)
    {
        line_.clear();
        if (form_ == output_form::json) {
            line_ += "{\"file\":";
            if (path)
                append_json_string(line_, path);
            else
                line_ += "null";
            line_ += R"(,"line":null,"severity":3,"code":null,"message":)";
            append_json_string(line_, message);
            line_ += '}';
        } else {
            if (path) {
                append_unquoted(line_, path);
                line_ += ": ";
            }
            append_unquoted(line_, message);
        }
        write_line();
    }

    // The writer of the stream that stands for stderr: each line is one
    // message.
    static ssize_t write_direct(void *cookie, const char *bytes, size_t size)
    {
        auto *self = static_cast<diagnostics *>(cookie);
        try {
            self->pending_.append(bytes, size);
            for (size_t end; (end = self->pending_.find('\n')) != std::string::npos;) {
                self->direct_message(std::string_view(self->pending_).substr(0, end));
                self->pending_.erase(0, end + 1);
            }
        } catch (const std::exception &) {
            return -1;
        }
        return static_cast<ssize_t>(size);
    }

    static std::string_view without_final_newline(std::string_view message)
    {
        if (!message.empty() && message.back() == '\n')
            message.remove_suffix(1);
        return message;
    }

    // One diagnostic per line of standard error, after the commands printed
    // before it.
    void write_line()
    {
        ++count_;
        line_ += '\n';
        std::fflush(stdout);
        std::FILE *out = real_stderr_ ? real_stderr_ : stderr;
        std::fwrite(line_.data(), 1, line_.size(), out);
        std::fflush(out);
    }

    output_form form_;
    std::FILE *real_stderr_ = nullptr;
    // A direct message not yet ended by its newline.
    std::string pending_;
    // Reused for every diagnostic.
    std::string line_;
    int count_ = 0;
};

struct dump_state {
    const dump_settings &settings;
    diagnostics &reported;
    // Null unless --effective.
    varnel_tools::effective_configuration *effective;
    // Reused for every command.
    std::string line;
};

// What the parse learns of one declared option.
struct declared_use {
    const varnel_tools::option_declaration *declaration;
    unsigned long times_set = 0;
    // FILE:LINE of the first setting.
    std::string first_setting{};
};

// Prints the command, or under --effective keeps it as a setting of the
// option that declaration declares (null: an undeclared one).  A failure
// becomes the line's message.
const char *take_command(varnel_command *command, dump_state &state,
                         const varnel_tools::option_declaration *declaration) noexcept
{
    try {
        if (state.effective) {
            state.effective->add(command, declaration);
            return nullptr;
        }
        if (state.settings.check)
            return nullptr;
        state.line.clear();
        const bool hidden = declaration && declaration->secret &&
                            !state.settings.effective_form.show_secrets;
        if (state.settings.form == output_form::json)
            format_json(state.line, command, hidden);
        else
            format_plain(state.line, command, hidden);
        state.line += '\n';
    } catch (const std::exception &) {
        return "varnel-dump: out of memory while printing this command";
    }
    std::fwrite(state.line.data(), 1, state.line.size(), stdout);
    return nullptr;
}

// The handler of every option that no declaration declares.  Nothing may be
// thrown back into the library.
const char *print_command(varnel_command *command, void *user_context) noexcept
{
    return take_command(command, *static_cast<dump_state *>(user_context), nullptr);
}

// FILE:LINE of the line the parser read last.
std::string origin_of(const varnel_parser *parser)
{
    return std::string(parser->file_name) + ":" + std::to_string(parser->line_number);
}

// Counts a setting of a declared option; under --lint a second setting of
// one that is not repeatable is a notice.
void count_setting(declared_use &use, const varnel_command *command, bool lint)
{
    if (++use.times_set == 1) {
        use.first_setting = origin_of(command->parser);
        return;
    }
    if (lint && !use.declaration->repeatable)
        varnel_warning(command->parser, VARNEL_SEV_NOTICE, VARNEL_E_SUSPICIOUS,
                       "Option '%s' is set again (first at %s): only the last setting counts",
                       command->name, use.first_setting.c_str());
}

// The handler of a declared option: the command is printed, counted, and
// its arguments checked as the application checks them.  Under --effective
// only a setting the application accepts counts.
const char *handle_declared(varnel_command *command, void *user_context) noexcept
{
    auto *state = static_cast<dump_state *>(user_context);
    auto *use = static_cast<declared_use *>(command->option->info);
    const char *problem = varnel_tools::check_setting(*use->declaration, command);
    if (!problem || !state->effective)
        if (const char *failure = take_command(command, *state, use->declaration))
            return failure;
    try {
        count_setting(*use, command, (state->settings.flags & VARNEL_LINT) != 0);
    } catch (const std::exception &) {
        return "varnel-dump: out of memory while counting this setting";
    }
    return problem;
}

// The error handler of the parser and of every nested one: the parse always
// goes on.
int on_diagnostic(varnel_parser *parser, int severity, unsigned long code,
                  const char *message) noexcept
{
    static_cast<dump_state *>(parser->user_context)->reported.report(parser, severity, code,
                                                                     message);
    return 0;
}

// The declared options, one string option per --string name, then the
// known names, if any, and a plain terminator; else the catch-all
// terminator.
std::vector<varnel_option> option_table(const dump_settings &settings,
                                        std::vector<declared_use> &declared)
{
    std::vector<varnel_option> options;
    for (declared_use &use : declared)
        options.push_back({use.declaration->name.c_str(),
                           varnel_tools::table_type(use.declaration->kind), handle_declared, &use,
                           0});
    for (const char *name : settings.string_options)
        options.push_back({name, VARNEL_TYPE_STRING, print_command, nullptr, 0});
    for (const std::string &name : settings.known_options)
        options.push_back({name.c_str(), VARNEL_TYPE_LIST, print_command, nullptr, 0});
    if (settings.known_options_given)
        options.push_back(VARNEL_LAST_OPTION);
    else
        options.push_back({"", VARNEL_TYPE_ANY_NAME, print_command, nullptr, 0});
    return options;
}

// The name diagnostics give standard input.  It holds no '/', so relative
// Include names resolve against the current directory.
constexpr const char standard_input_name[] = "-";

// A parser for FILE, or for standard input when FILE is "-".
varnel_parser *open_parser(const dump_settings &settings, const varnel_option *options,
                           dump_state &state)
{
    const unsigned long flags =
        settings.flags | (settings.known_options_given ? VARNEL_SUGGEST_OPTIONS : 0);
    if (std::string_view(settings.path) == "-")
        return varnel_create_stream(stdin, standard_input_name, options, &state, flags);
    return varnel_create(settings.path, options, &state, flags);
}

// Reads every declaration file of --options-file; false when one cannot be
// read or holds a bad line (each one reported).
bool read_declarations(const dump_settings &settings,
                       varnel_tools::declared_options &declarations, diagnostics &reported)
{
    using varnel_tools::declared_options;
    const declared_options::reporter report = [&reported](const varnel_parser *parser,
                                                          int severity, unsigned long code,
                                                          std::string_view message) {
        reported.report(parser, severity, code, message);
    };
    bool good = true;
    for (const char *path : settings.option_files) {
        const int reported_before = reported.count();
        const declared_options::outcome outcome = declarations.read_file(path, report);
        const int error = errno;
        if (outcome == declared_options::outcome::read)
            continue;
        good = false;
        // The library has said why it cannot open the file, unless memory ran out.
        if (outcome == declared_options::outcome::not_opened && reported.count() == reported_before)
            reported.trouble("cannot open", path, error);
    }
    return good;
}

std::vector<declared_use> uses_of(const varnel_tools::declared_options &declarations)
{
    std::vector<declared_use> uses;
    for (const varnel_tools::option_declaration &declaration : declarations.all())
        uses.push_back({&declaration});
    return uses;
}

void report_unset_required(const dump_settings &settings, const std::vector<declared_use> &uses,
                           diagnostics &reported)
{
    for (const declared_use &use : uses)
        if (use.declaration->required && use.times_set == 0)
            reported.about_file(settings.path,
                                "Required option '" + use.declaration->name + "' is not set");
}

// The name diagnostics and origins give the lines of --override.
constexpr const char override_origin[] = "<command line>";

// The lines of --override, read as one text after the file: the Nth of
// them is line N of <command line>.
void parse_overrides(varnel_parser *parser, const dump_settings &settings)
{
    if (settings.overrides.empty())
        return;
    std::string text;
    for (const char *line : settings.overrides) {
        text += line;
        text += '\n';
    }
    varnel_parse_text(parser, text.c_str(), override_origin);
}

// Parses the file and prints what it gives; the exit status.
int dump(const dump_settings &settings)
{
    diagnostics reported(settings.form);
    if (!reported.capture_direct_messages()) {
        reported.trouble("cannot catch the diagnostics of", settings.path, errno);
        return exit_trouble;
    }
    varnel_tools::declared_options declarations;
    if (!read_declarations(settings, declarations, reported))
        return exit_trouble;
    std::vector<declared_use> declared = uses_of(declarations);
    std::vector<varnel_option> options = option_table(settings, declared);
    varnel_tools::effective_configuration effective(settings.flags);
    dump_state state{settings, reported, settings.effective ? &effective : nullptr, {}};
    varnel_parser *parser = open_parser(settings, options.data(), state);
    if (!parser) {
        const int error = errno;
        const int opening_reported = reported.count();
        reported.stop_capture();
        // The library has said why, unless memory ran out.
        if (!opening_reported)
            reported.trouble("cannot open", settings.path, error);
        return exit_trouble;
    }
    varnel_callback(parser, VARNEL_HOOK_ERRORS, reinterpret_cast<varnel_hook>(on_diagnostic));
    varnel_command_loop(parser);
    // A read error ends the parse as the end of the file would (a directory
    // opens, but cannot be read).
    const bool unreadable = std::ferror(parser->file) != 0;
    if (!unreadable)
        parse_overrides(parser, settings);
    varnel_cleanup(parser);
    reported.stop_capture();
    if (unreadable) {
        reported.trouble("cannot read", settings.path, 0);
        return exit_trouble;
    }
    report_unset_required(settings, declared, reported);
    if (settings.effective) {
        const std::string lines = effective.text(declarations, settings.effective_form);
        std::fwrite(lines.data(), 1, lines.size(), stdout);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        reported.trouble("cannot write the commands of", settings.path, 0);
        return exit_trouble;
    }
    return reported.count() > 0 ? exit_diagnostics : exit_clean;
}

} // namespace

int main(int argc, char **argv)
{
    dump_settings settings;
    if (std::optional<int> status = read_command_line(argc, argv, settings))
        return *status;
    return dump(settings);
}
