// varnel-dump: reads a configuration file the way an application built on
// libvarnel reads it and prints every command the application receives.
//
// The option table is a catch-all terminator (every name is accepted) plus
// one string option for each --string NAME, so here-documents of those names
// are collected.  Include and IncludePath are the library's own.  Each
// command is printed as FILE:LINE: NAME "ARG"... or, with --json, as one JSON
// object per line.  With a list of known names (--options, --options-file)
// the catch-all goes: every other name is reported as an unknown option,
// with the closest known name.  No error handler is installed, so the library writes its
// diagnostics itself; the program only needs to know whether it wrote any,
// which decides the exit status (see diagnostic_relay).
#include <varnel.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int exit_clean = 0;
constexpr int exit_diagnostics = 1;
constexpr int exit_trouble = 2;

constexpr const char usage_text[] = "Usage: varnel-dump [OPTION]... FILE\n";

constexpr const char help_text[] =
    "Read the configuration file FILE the way an application built on libvarnel\n"
    "reads it, accepting every option name, and print each command the\n"
    "application receives as FILE:LINE: NAME \"ARG\"...  Include and IncludePath\n"
    "work as always; the lines of included files are printed under their own\n"
    "file name and line number.  Diagnostics go to standard error.\n"
    "\n"
    "  --json                  print one JSON object per command\n"
    "  --string NAME           take NAME as a string option, so that\n"
    "                          NAME <<MARK collects a here-document (repeatable)\n"
    "  --ignore-case           match option names regardless of case\n"
    "  --no-env                leave ${VAR} references as they are\n"
    "  --no-trailing-comments  a '#' after an argument starts no comment\n"
    "  --options NAME,NAME...  the option names the application knows: every\n"
    "                          other name is reported as unknown (repeatable)\n"
    "  --options-file FILE     the same, one name per line of FILE ('#' starts\n"
    "                          a comment)\n"
    "  --lint                  also report what is legal but likely a mistake\n"
    "  --check                 print nothing but the diagnostics\n"
    "  --help                  print this help and exit\n"
    "  --version               print the version and exit\n"
    "\n"
    "Exit status: 0 when FILE was read without a diagnostic, 1 when any\n"
    "diagnostic was reported, 2 when FILE cannot be read or the arguments are\n"
    "wrong.\n";

// ---- The command line ---------------------------------------------------------

enum class output_form { plain, json };

struct dump_settings {
    output_form form = output_form::plain;
    // --check: the commands are read but not printed.
    bool check = false;
    // Names of the --string options, borrowed from argv.
    std::vector<const char *> string_options;
    // Names of --options and --options-file; with none, every name is known.
    std::vector<std::string> known_options;
    bool known_options_given = false;
    unsigned long flags = 0;
    const char *path = nullptr;
};

struct flag_option {
    std::string_view name;
    unsigned long flag;
};

constexpr flag_option flag_options[] = {
    {"--ignore-case", VARNEL_IGNORE_CASE},
    {"--no-env", VARNEL_NO_ENV_EXPANSION},
    {"--no-trailing-comments", VARNEL_NO_TRAILING_COMMENTS},
    {"--lint", VARNEL_LINT},
};

int usage_error(const std::string &problem)
{
    std::fprintf(stderr, "varnel-dump: %s\n%sTry 'varnel-dump --help' for more information.\n",
                 problem.c_str(), usage_text);
    return exit_trouble;
}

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

// Appends the names of the file at path, one per line: blanks around a name
// and everything from a '#' on are dropped, and so are empty lines.
std::optional<std::string> read_option_names(const char *path, std::vector<std::string> &names)
{
    std::FILE *file = std::fopen(path, "r");
    if (!file)
        return "cannot read '" + std::string(path) + "': " + std::strerror(errno);
    std::string line;
    std::optional<std::string> problem;
    for (long number = 1; !problem; ++number) {
        line.clear();
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n')
            line += static_cast<char>(c);
        if (c == EOF && line.empty())
            break;
        std::string_view name = line;
        name = name.substr(0, name.find('#'));
        const size_t first = name.find_first_not_of(" \t\r\v\f");
        if (first == std::string_view::npos)
            continue;
        name = name.substr(first, name.find_last_not_of(" \t\r\v\f") - first + 1);
        if (!is_option_name(name))
            problem = std::string(path) + ":" + std::to_string(number) + ": not an option name: '" +
                      std::string(name) + "'";
        else
            names.emplace_back(name);
    }
    if (!problem && std::ferror(file))
        problem = "cannot read '" + std::string(path) + "'";
    std::fclose(file);
    return problem;
}

// Fills settings from argv.  Returns the exit status when there is nothing
// to read (--help, --version, wrong arguments), nullopt otherwise.
std::optional<int> read_command_line(int argc, char **argv, dump_settings &settings)
{
    bool options_ended = false;
    for (int index = 1; index < argc; ++index) {
        std::string_view argument = argv[index];
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            if (settings.path)
                return usage_error("only one FILE can be read");
            settings.path = argv[index];
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--help") {
            std::fputs(usage_text, stdout);
            std::fputs(help_text, stdout);
            return exit_clean;
        } else if (argument == "--version") {
            std::printf("varnel-dump (libvarnel) %s\n", VARNEL_DUMP_VERSION);
            return exit_clean;
        } else if (argument == "--json") {
            settings.form = output_form::json;
        } else if (argument == "--check") {
            settings.check = true;
        } else if (argument == "--string") {
            if (++index == argc)
                return usage_error("--string needs an option name");
            if (!is_option_name(argv[index]))
                return usage_error("not an option name: '" + std::string(argv[index]) + "'");
            settings.string_options.push_back(argv[index]);
        } else if (argument == "--options" || argument == "--options-file") {
            if (++index == argc)
                return usage_error(std::string(argument) + " needs " +
                                   (argument == "--options" ? "option names" : "a FILE"));
            settings.known_options_given = true;
            std::optional<std::string> problem =
                argument == "--options" ? add_option_names(argv[index], settings.known_options)
                                        : read_option_names(argv[index], settings.known_options);
            if (problem)
                return usage_error(*problem);
        } else {
            const flag_option *known = nullptr;
            for (const flag_option &option : flag_options)
                if (argument == option.name)
                    known = &option;
            if (!known)
                return usage_error("unknown option '" + std::string(argument) + "'");
            settings.flags |= known->flag;
        }
    }
    if (!settings.path)
        return usage_error("no FILE given");
    return std::nullopt;
}

// ---- Diagnostics ---------------------------------------------------------------

// Holds the stderr descriptor in an unlinked temporary file while the
// library runs, and passes what was written there on to the real stderr
// before each command is printed and at the end, so diagnostics keep their
// place among the commands.  Everything the library writes to stderr is a
// diagnostic: the reports of varnel_warning and the two messages that no
// error handler would see ("Error opening configuration file ...", written
// for a file that cannot be opened, and "[varnel] Parse error. Unexpected
// end of file ...", written when a file ends where a continued line should
// go on), in any file, included ones too.  An error handler could count only
// the first kind, and it receives messages cut to 4095 characters.
class diagnostic_relay {
public:
    diagnostic_relay() = default;
    diagnostic_relay(const diagnostic_relay &) = delete;
    diagnostic_relay &operator=(const diagnostic_relay &) = delete;
    ~diagnostic_relay() { stop(); }

    // False when no temporary file can be had (errno tells why); stderr is
    // then left as it was.
    bool start()
    {
        capture_ = std::tmpfile();
        if (!capture_)
            return false;
        std::fflush(stderr);
        real_stderr_ = ::dup(STDERR_FILENO);
        if (real_stderr_ >= 0 && ::dup2(::fileno(capture_), STDERR_FILENO) >= 0)
            return true;
        int error = errno;
        release();
        errno = error;
        return false;
    }

    // Passes on what was written since the last call.
    void forward()
    {
        if (!capture_)
            return;
        std::fflush(stderr);
        off_t written = ::lseek(STDERR_FILENO, 0, SEEK_CUR);
        if (written <= 0)
            return;
        reported_ = true;
        // What was printed before the diagnostics comes first.
        std::fflush(stdout);
        copy_to_real_stderr(written);
        // The descriptors share one file offset: writing starts afresh.
        if (::ftruncate(STDERR_FILENO, 0) == 0)
            ::lseek(STDERR_FILENO, 0, SEEK_SET);
    }

    // Forwards the rest and gives the real stderr back.
    void stop()
    {
        if (!capture_)
            return;
        forward();
        ::dup2(real_stderr_, STDERR_FILENO);
        release();
    }

    bool reported() const { return reported_; }

private:
    void release()
    {
        if (real_stderr_ >= 0)
            ::close(real_stderr_);
        real_stderr_ = -1;
        std::fclose(capture_);
        capture_ = nullptr;
    }

    void copy_to_real_stderr(off_t length)
    {
        char chunk[4096];
        for (off_t at = 0; at < length;) {
            ssize_t got = ::pread(::fileno(capture_), chunk, sizeof chunk, at);
            if (got <= 0)
                return;
            write_all(chunk, static_cast<size_t>(got));
            at += got;
        }
    }

    void write_all(const char *bytes, size_t length)
    {
        while (length > 0) {
            ssize_t put = ::write(real_stderr_, bytes, length);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return;
            bytes += put;
            length -= static_cast<size_t>(put);
        }
    }

    std::FILE *capture_ = nullptr;
    int real_stderr_ = -1;
    bool reported_ = false;
};

// ---- Writing texts unambiguously ----------------------------------------------

// The two-character escapes both output forms use.
std::string_view short_escape(unsigned char byte)
{
    switch (byte) {
    case '\\':
        return "\\\\";
    case '"':
        return "\\\"";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return {};
    }
}

bool is_control(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// introducer, then byte as two lower-case hex digits.
void append_hex(std::string &out, std::string_view introducer, unsigned char byte)
{
    constexpr char digits[] = "0123456789abcdef";
    out += introducer;
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

// The plain form: \\ \" \n \r \t, \xHH for the other control bytes and DEL;
// every other byte, from 0x80 up too, as it is.
void append_plain(std::string &out, std::string_view text)
{
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (std::string_view escape = short_escape(byte); !escape.empty())
            out += escape;
        else if (is_control(byte))
            append_hex(out, "\\x", byte);
        else
            out += c;
    }
}

// Length of the well-formed UTF-8 sequence at the start of text (no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0.
size_t utf8_sequence_length(std::string_view text)
{
    auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(0);
    size_t length;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            second_low = 0xA0;
        if (lead == 0xED)
            second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            second_low = 0x90;
        if (lead == 0xF4)
            second_high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < second_low || byte(1) > second_high)
        return 0;
    for (size_t at = 2; at < length; ++at)
        if (byte(at) < 0x80 || byte(at) > 0xBF)
            return 0;
    return length;
}

// A JSON string: \\ \" \n \r \t, \u00XX for the other control bytes and DEL
// and for every byte that is not part of well-formed UTF-8.
void append_json_string(std::string &out, std::string_view text)
{
    out += '"';
    for (size_t at = 0; at < text.size();) {
        auto byte = static_cast<unsigned char>(text[at]);
        size_t sequence = byte >= 0x80 ? utf8_sequence_length(text.substr(at)) : 0;
        if (sequence > 0) {
            out += text.substr(at, sequence);
            at += sequence;
            continue;
        }
        if (std::string_view escape = short_escape(byte); !escape.empty())
            out += escape;
        else if (is_control(byte) || byte >= 0x80)
            append_hex(out, "\\u00", byte);
        else
            out += text[at];
        ++at;
    }
    out += '"';
}

// ---- Printing the commands -----------------------------------------------------

// The texts the application receives as the command's arguments: the body
// of a here-document (a string option whose one slot is empty), or the
// argument slots.
std::vector<std::string_view> received_arguments(const varnel_command *command)
{
    std::vector<std::string_view> arguments;
    bool here_document = command->option->type == VARNEL_TYPE_STRING && command->arg_count == 1 &&
                         !command->data.args[0] && command->data.text;
    if (here_document) {
        arguments.emplace_back(command->data.text);
        return arguments;
    }
    for (int slot = 0; slot < command->arg_count; ++slot)
        if (const char *argument = command->data.args[slot])
            arguments.emplace_back(argument);
    return arguments;
}

void format_plain(std::string &line, const varnel_command *command)
{
    append_plain(line, command->parser->file_name);
    line += ':';
    line += std::to_string(command->parser->line_number);
    line += ": ";
    append_plain(line, command->name);
    for (std::string_view argument : received_arguments(command)) {
        line += " \"";
        append_plain(line, argument);
        line += '"';
    }
}

void format_json(std::string &line, const varnel_command *command)
{
    line += "{\"file\":";
    append_json_string(line, command->parser->file_name);
    line += ",\"line\":";
    line += std::to_string(command->parser->line_number);
    line += ",\"name\":";
    append_json_string(line, command->name);
    line += ",\"args\":[";
    const char *separator = "";
    for (std::string_view argument : received_arguments(command)) {
        line += separator;
        append_json_string(line, argument);
        separator = ",";
    }
    line += "]}";
}

struct dump_state {
    const dump_settings &settings;
    diagnostic_relay &relay;
    // Reused for every command.
    std::string line;
};

// The handler of every option.  Nothing may be thrown back into the library:
// a failure to print becomes the line's message.
const char *print_command(varnel_command *command, void *user_context) noexcept
{
    auto *state = static_cast<dump_state *>(user_context);
    state->relay.forward();
    if (state->settings.check)
        return nullptr;
    try {
        state->line.clear();
        if (state->settings.form == output_form::json)
            format_json(state->line, command);
        else
            format_plain(state->line, command);
        state->line += '\n';
    } catch (const std::exception &) {
        return "varnel-dump: out of memory while printing this command";
    }
    std::fwrite(state->line.data(), 1, state->line.size(), stdout);
    return nullptr;
}

// One string option per --string name, then the known names, if any, and a
// plain terminator; else the catch-all terminator.
std::vector<varnel_option> option_table(const dump_settings &settings)
{
    std::vector<varnel_option> options;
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

int failure(const char *what, const char *path)
{
    std::fprintf(stderr, "varnel-dump: %s '%s'\n", what, path);
    return exit_trouble;
}

// Parses the file and prints what it gives; the exit status.
int dump(const dump_settings &settings)
{
    std::vector<varnel_option> options = option_table(settings);
    diagnostic_relay relay;
    if (!relay.start()) {
        std::fprintf(stderr, "varnel-dump: cannot hold the diagnostics: %s\n",
                     std::strerror(errno));
        return exit_trouble;
    }
    dump_state state{settings, relay, {}};
    const unsigned long flags =
        settings.flags | (settings.known_options_given ? VARNEL_SUGGEST_OPTIONS : 0);
    varnel_parser *parser = varnel_create(settings.path, options.data(), &state, flags);
    if (!parser) {
        relay.stop();
        // The library has said why, unless memory ran out.
        if (relay.reported())
            return exit_trouble;
        return failure("out of memory while opening", settings.path);
    }
    varnel_command_loop(parser);
    // A read error ends the parse as the end of the file would (a directory
    // opens, but cannot be read).
    bool unreadable = std::ferror(parser->file) != 0;
    varnel_cleanup(parser);
    relay.stop();
    if (unreadable)
        return failure("cannot read", settings.path);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return failure("cannot write the commands of", settings.path);
    return relay.reported() ? exit_diagnostics : exit_clean;
}

} // namespace

int main(int argc, char **argv)
{
    dump_settings settings;
    if (std::optional<int> status = read_command_line(argc, argv, settings))
        return *status;
    return dump(settings);
}
