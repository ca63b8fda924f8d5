// varnel-edit: sets or unsets one option of a configuration file in place,
// keeping every other byte of every file as it was.
//
// The file is parsed by the library, Include lines followed, to learn which
// lines of which files set the option and which one of them is effective.
// Each file to change is then read again line by line with the library, so
// that the physical lines of each of those settings are known exactly; the
// edit replaces them (--set: the effective one, with the new arguments
// quoted by the library), or comments them out (--unset).  Before anything
// is written, the new content is read the same way and must give exactly
// the commands it should: the old ones, with the option's new value.  The
// new content replaces a file through a temporary file beside it, only
// while the file is still as it was read.
#include "command_line.hpp"
#include "configuration_lines.hpp"
#include "declared_options.hpp"
#include "file_replacement.hpp"
#include "line_edits.hpp"
#include "text_output.hpp"

#include <varnel.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int exit_done = 0;
constexpr int exit_refused = 1;

// Every read of a file delivers every argument of a line, empty quoted ones
// too, so that two readings compare in full.
constexpr unsigned long reading_flags = VARNEL_ALL_ARGUMENTS;

// The arguments a line gives an application that does not ask for every
// one: 15, then the untokenized rest as one more.
constexpr size_t most_arguments = VARNEL_ARG_SLOTS - 1;

constexpr varnel_tools::program_texts texts = {
    "varnel-edit", "[OPTION]... FILE --set NAME [ARG]... | --unset NAME",
    "Set the option NAME of the configuration file FILE to the arguments ARG...,\n"
    "or unset it, in place: every other byte of FILE and of the files it\n"
    "includes stays as it was.  --set rewrites the line that sets NAME last, the\n"
    "effective one, in the file that holds it, keeping its indentation, the name\n"
    "as written and a trailing comment (a line is appended to FILE when no line\n"
    "sets NAME); --unset comments out every line that sets NAME.\n"
    "\n",
    "\n"
    "Exit status: 0 when the file was edited (or, with --dry-run, the diff\n"
    "printed), 1 when the edit was refused or failed (nothing is written then),\n"
    "2 when the arguments are wrong.\n"};

// ---- The command line ---------------------------------------------------------

enum class action { none, set, unset };

struct edit_settings : varnel_tools::command_request {
    // FILE as given.
    const char *path = nullptr;
    // The declaration files of --options-file, borrowed from argv.
    std::vector<const char *> option_files;
    bool dry_run = false;
    action wanted_action = action::none;
    // NAME and the ARGs of --set, borrowed from argv.
    const char *name = nullptr;
    std::vector<const char *> arguments;
};

using command_line_option = varnel_tools::command_line_option<edit_settings>;

// The action of --set or --unset: NAME.  The rest of the command line
// follows it, so only one can be given.
template <action chosen>
std::string choose(edit_settings &settings, const char *name)
{
    settings.wanted_action = chosen;
    settings.name = name;
    return {};
}

const command_line_option command_line_options[] = {
    {"options-file", '\0', "FILE", "a FILE",
     "the options the application declares (see\n"
     "varnel-dump(1)): the new value is checked first",
     [](edit_settings &settings, const char *path) {
         settings.option_files.push_back(path);
         return std::string();
     }},
    {"dry-run", '\0', nullptr, nullptr, "print the change as a unified diff, write nothing",
     [](edit_settings &settings, const char *) {
         settings.dry_run = true;
         return std::string();
     }},
    {"set", '\0', "NAME [ARG]...", "an option name",
     "after FILE: set NAME to the ARGs (every later\n"
     "argument is one)",
     choose<action::set>,
     [](edit_settings &settings, const char *argument) {
         settings.arguments.push_back(argument);
         return std::string();
     }},
    {"unset", '\0', "NAME", "an option name",
     "after FILE: comment out every line that sets NAME", choose<action::unset>,
     [](edit_settings &, const char *argument) {
         return "--unset takes NAME alone, not '" + std::string(argument) + "'";
     }},
    {"help", 'h', nullptr, nullptr, "print this help and exit",
     [](edit_settings &settings, const char *) {
         settings.wanted = varnel_tools::request::help;
         return std::string();
     }},
    {"version", '\0', nullptr, nullptr, "print the version and exit",
     [](edit_settings &settings, const char *) {
         settings.wanted = varnel_tools::request::version;
         return std::string();
     }},
};

std::string take_file(edit_settings &settings, const char *path)
{
    if (settings.path)
        return "only one FILE can be edited";
    settings.path = path;
    return {};
}

// The library's own options: an Include line is no setting of the
// application's.
bool is_builtin_name(std::string_view name)
{
    return name == "Include" || name == "IncludePath";
}

// FILE and an action must be given, and NAME must be a name the library
// hands to a handler as written: no blank, no comment, not too long, not
// one of its own.
std::string check_settings(const edit_settings &settings)
{
    if (!settings.path)
        return "no FILE given";
    if (settings.wanted_action == action::none)
        return "--set NAME [ARG]... or --unset NAME is needed after FILE";
    const std::string_view name = settings.name;
    if (name.empty() || name.find_first_of(" \t\n\v\f\r") != std::string_view::npos ||
        name[0] == '#' || static_cast<unsigned char>(name[0]) == 0xFF)
        return "not an option name: '" + std::string(name) + "'";
    if (name.size() > VARNEL_NAME_SIZE)
        return "an option name has at most " + std::to_string(VARNEL_NAME_SIZE) +
               " characters: '" + std::string(name) + "'";
    if (is_builtin_name(name))
        return "'" + std::string(name) + "' is the library's own, not an option to edit";
    return {};
}

// ---- Messages --------------------------------------------------------------------

// Why nothing is written.
class refusal : public std::exception {
public:
    explicit refusal(std::string message) : message_(std::move(message)) {}
    const char *what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

void say(std::string_view message)
{
    std::fprintf(stderr, "%s: %.*s\n", texts.name, static_cast<int>(message.size()),
                 message.data());
}

// A diagnostic of the library, as the library writes one without an error
// handler: FILE:LINE: MESSAGE, control characters escaped.
void tell_diagnostic(const varnel_parser *parser, std::string_view message) noexcept
{
    try {
        std::string line;
        varnel_tools::append_unquoted(line, parser->file_name);
        line += ":" + std::to_string(parser->line_number) + ": ";
        if (message.ends_with('\n'))
            message.remove_suffix(1);
        varnel_tools::append_unquoted(line, message);
        line += '\n';
        std::fputs(line.c_str(), stderr);
    } catch (const std::exception &) {
    }
}

// ---- The new value ---------------------------------------------------------------

// The arguments as a line holds them, quoted by the library.
std::vector<std::string> quoted_arguments(const edit_settings &settings)
{
    if (settings.arguments.size() > most_arguments)
        throw refusal("at most " + std::to_string(most_arguments) +
                      " arguments can be written: an application that does not ask for every "
                      "argument receives " +
                      std::to_string(most_arguments) + " and the rest of the line as one more");
    std::vector<std::string> quoted;
    for (const char *argument : settings.arguments) {
        std::optional<std::string> text = varnel_tools::written_argument(argument);
        if (!text)
            throw refusal("argument " + std::to_string(quoted.size() + 1) + " '" + argument +
                          "' cannot be written in a configuration line (no line holds an empty "
                          "argument, a line feed, or more than " +
                          std::to_string(VARNEL_VALUE_SIZE - 1) + " characters in one argument)");
        quoted.push_back(std::move(*text));
    }
    return quoted;
}

// NAME and the quoted arguments, as the line that sets them reads.
std::string setting_text(const char *name, const std::vector<std::string> &quoted)
{
    std::string text = name;
    for (const std::string &argument : quoted)
        text += " " + argument;
    return text;
}

// Reads the declaration files; every bad line is told, and refuses.
void read_declarations(const edit_settings &settings,
                       varnel_tools::declared_options &declarations)
{
    using varnel_tools::declared_options;
    const declared_options::reporter report = [](const varnel_parser *parser, int,
                                                 unsigned long, std::string_view message) {
        tell_diagnostic(parser, message);
    };
    bool good = true;
    for (const char *path : settings.option_files) {
        const declared_options::outcome outcome = declarations.read_file(path, report);
        good = good && outcome == declared_options::outcome::read;
    }
    if (!good)
        throw refusal("the declarations cannot be read: nothing is edited");
}

// Checks the new setting as varnel-dump --check checks a line: the messages
// an application gets from its strict readers, or that the name is unknown.
class value_check {
public:
    explicit value_check(const varnel_tools::declared_options &declarations)
    {
        for (const varnel_tools::option_declaration &declaration : declarations.all())
            table_.push_back({declaration.name.c_str(), varnel_tools::table_type(declaration.kind),
                              check, const_cast<varnel_tools::option_declaration *>(&declaration),
                              0});
        table_.push_back(VARNEL_LAST_OPTION);
    }

    // Refuses a setting that is wrong.
    void run(const std::string &setting)
    {
        const std::string line = setting + "\n";
        // Read only: the stream never writes to the line.
        const std::unique_ptr<std::FILE, int (*)(std::FILE *)> stream(
            fmemopen(const_cast<char *>(line.data()), line.size(), "r"), std::fclose);
        if (!stream)
            throw std::bad_alloc();
        const std::unique_ptr<varnel_parser, void (*)(varnel_parser *)> parser(
            varnel_create_stream(stream.get(), "the new setting", table_.data(), this,
                                 VARNEL_SUGGEST_OPTIONS),
            varnel_cleanup);
        if (!parser)
            throw std::bad_alloc();
        varnel_callback(parser.get(), VARNEL_HOOK_ERRORS, reinterpret_cast<varnel_hook>(collect));
        varnel_command_loop(parser.get());
        if (!problems_.empty())
            throw refusal(problems_ + ": nothing is edited");
    }

private:
    static const char *check(varnel_command *command, void *) noexcept
    {
        return varnel_tools::check_setting(
            *static_cast<const varnel_tools::option_declaration *>(command->option->info), command);
    }

    static int collect(varnel_parser *parser, int, unsigned long, const char *message) noexcept
    {
        auto *self = static_cast<value_check *>(parser->user_context);
        try {
            if (!self->problems_.empty())
                self->problems_ += "; ";
            self->problems_ += message;
        } catch (const std::exception &) {
        }
        return 0;
    }

    std::vector<varnel_option> table_;
    std::string problems_;
};

// ---- The files ---------------------------------------------------------------------

using file_key = std::pair<dev_t, ino_t>;

// A file that sets the option, or the file appended to.
struct edited_file {
    // As the library names it.
    std::string name;
    // Its path with every symbolic link resolved: what is replaced.
    std::string target;
    varnel_tools::file_content content;
    std::vector<varnel_tools::line_edit> edits;
};

// A line that sets the option, as the parse met it: its file, the file's
// name, and the line's last physical line.
struct setting_place {
    file_key file;
    std::string name;
    long line;
};

file_key key_of(const struct stat &status)
{
    return {status.st_dev, status.st_ino};
}

[[noreturn]] void refuse_changed(const edited_file &file)
{
    throw refusal(file.name + " changed while it was being edited");
}

std::string real_path_of(const std::string &path)
{
    const std::unique_ptr<char, void (*)(void *)> resolved(::realpath(path.c_str(), nullptr),
                                                          std::free);
    if (!resolved)
        throw refusal("cannot find '" + path + "': " + std::strerror(errno));
    return resolved.get();
}

// ---- Rewriting lines -----------------------------------------------------------

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// The line ending of a physical line: CR LF, LF, or none at the end of a
// file.
std::string_view ending_of(std::string_view physical)
{
    if (physical.ends_with("\r\n"))
        return "\r\n";
    if (physical.ends_with('\n'))
        return "\n";
    return {};
}

// What a line's physical bytes hold before the text the library read: the
// byte-order mark of a first line.
std::string_view mark_before(const varnel_tools::logical_line &line,
                             const std::vector<std::string_view> &physical)
{
    if (line.first_line == 1 && physical.front().starts_with(byte_order_mark))
        return byte_order_mark;
    return {};
}

// The line that sets the option to quoted instead: its leading blanks, the
// name as written and the blanks after it, the new arguments, then the
// trailing comment with the blanks before it, and the line ending of its
// last physical line.
std::string rewritten_line(const varnel_tools::logical_line &line,
                           const std::vector<std::string_view> &physical,
                           const std::vector<std::string> &quoted)
{
    const std::string_view ending = ending_of(physical[static_cast<size_t>(line.last_line - 1)]);
    std::string_view text = line.text;
    if (text.ends_with(ending))
        text.remove_suffix(ending.size());
    const varnel_tools::line_layout layout = varnel_tools::layout_of(text);
    const size_t name_end = layout.name_end;
    std::string rewritten(mark_before(line, physical));
    rewritten += text.substr(0, name_end);
    if (!quoted.empty()) {
        const std::string_view blanks = text.substr(name_end, layout.arguments_start - name_end);
        rewritten += blanks.empty() ? " " : blanks;
        rewritten += quoted.front();
        for (size_t index = 1; index < quoted.size(); ++index)
            rewritten += " " + quoted[index];
    }
    if (line.comment && *line.comment < text.size()) {
        size_t gap = *line.comment;
        while (gap > name_end && varnel_tools::is_blank(text[gap - 1]))
            --gap;
        const std::string_view blanks = text.substr(gap, *line.comment - gap);
        rewritten += blanks.empty() ? " " : blanks;
        rewritten += text.substr(*line.comment);
    }
    rewritten += ending;
    return rewritten;
}

// The physical lines of line, each behind "# " (after a byte-order mark).
varnel_tools::line_edit commented_out(const varnel_tools::logical_line &line,
                                      const std::vector<std::string_view> &physical)
{
    varnel_tools::line_edit edit{static_cast<size_t>(line.first_line - 1),
                                 static_cast<size_t>(line.last_line - line.first_line + 1),
                                 {}};
    for (size_t index = edit.first; index < edit.first + edit.count; ++index) {
        std::string_view bytes = physical[index];
        std::string commented;
        if (index == 0 && bytes.starts_with(byte_order_mark)) {
            commented = byte_order_mark;
            bytes.remove_prefix(byte_order_mark.size());
        }
        commented += "# ";
        commented += bytes;
        edit.lines.push_back(std::move(commented));
    }
    return edit;
}

// The line ending of the last line that has one: CR LF or LF.
std::string line_ending_for(const std::vector<std::string_view> &physical)
{
    for (auto line = physical.rbegin(); line != physical.rend(); ++line)
        if (line->ends_with('\n'))
            return std::string(ending_of(*line));
    return "\n";
}

// ---- The edit --------------------------------------------------------------------

// Everything one edit learns, from the parse to the writing.
class edit_session {
public:
    edit_session(const edit_settings &settings, const varnel_tools::declared_options &declarations)
        : settings_(settings)
    {
        for (const varnel_tools::option_declaration &declaration : declarations.all())
            kinds_.push_back({declaration.name, varnel_tools::table_type(declaration.kind)});
        // Undeclared, the option is taken as a string option, so that a
        // here-document of it is known as one.
        if (!declarations.find(settings.name))
            kinds_.push_back({settings.name, VARNEL_TYPE_STRING});
        for (const varnel_tools::option_kind &kind : kinds_)
            table_.push_back({kind.name.c_str(), kind.type, accept, nullptr, 0});
        table_.push_back({"", VARNEL_TYPE_ANY_NAME, accept, nullptr, 0});
    }

    // Reads FILE, then parses it with the files it includes, noting every
    // line that sets the option.
    void parse()
    {
        top_ = &add_file(settings_.path);
        const std::unique_ptr<varnel_parser, void (*)(varnel_parser *)> parser(
            varnel_create(settings_.path, table_.data(), this, reading_flags), varnel_cleanup);
        if (!parser)
            throw refusal(std::string("cannot parse '") + settings_.path + "'");
        if (&file_read_by(parser.get()) != top_)
            refuse_changed(*top_);
        varnel_callback(parser.get(), VARNEL_HOOK_CONTEXT, reinterpret_cast<varnel_hook>(note));
        varnel_callback(parser.get(), VARNEL_HOOK_ERRORS, reinterpret_cast<varnel_hook>(tell));
        varnel_command_loop(parser.get());
        if (!problem_.empty())
            throw refusal(problem_);
        if (std::ferror(parser->file))
            throw refusal(std::string("cannot read '") + settings_.path + "'");
        const char *file = nullptr;
        long line = 0;
        if (varnel_times_set(parser.get(), settings_.name, &file, &line) == 0)
            return;
        effective_ = place_of(file, line);
        if (!effective_)
            throw refusal(std::string("the line that sets ") + settings_.name + " last, " + file +
                          ":" + std::to_string(line) + ", is not found");
    }

    // The edit of --set: the effective line rewritten, or a line appended.
    void plan_set(const std::vector<std::string> &quoted)
    {
        if (!effective_) {
            plan_append(setting_text(settings_.name, quoted));
            return;
        }
        edited_file &file = files_.at(effective_->file);
        const lines_of_file lines = read_lines(file);
        const varnel_tools::logical_line &line = setting_at(file, lines, effective_->line);
        if (line.command->here_document)
            throw refusal(file.name + ":" + std::to_string(line.first_line) + ": " +
                          settings_.name + " is set by a here-document, which is not rewritten");
        const std::string rewritten = rewritten_line(line, lines.physical, quoted);
        check_length(file, line.first_line, rewritten);
        file.edits.push_back({static_cast<size_t>(line.first_line - 1),
                              static_cast<size_t>(line.last_line - line.first_line + 1),
                              {rewritten}});
        const size_t index = command_index(lines, line);
        expect(file, lines, [&](std::vector<varnel_tools::received_command> &commands) {
            commands[index].arguments = new_arguments();
        });
    }

    // The edits of --unset: every line that sets the option commented out.
    void plan_unset()
    {
        std::map<file_key, std::vector<long>> last_lines;
        for (const setting_place &place : places_)
            last_lines[place.file].push_back(place.line);
        for (edited_file *file : order_) {
            const auto found = last_lines.find(key_of(file->content.status));
            if (found == last_lines.end())
                continue;
            const lines_of_file lines = read_lines(*file);
            std::vector<size_t> removed;
            for (const varnel_tools::logical_line &line : lines.lines.lines) {
                if (std::find(found->second.begin(), found->second.end(), line.last_line) ==
                    found->second.end())
                    continue;
                setting_at(*file, lines, line.last_line);
                file->edits.push_back(commented_out(line, lines.physical));
                removed.push_back(command_index(lines, line));
            }
            expect(*file, lines, [&](std::vector<varnel_tools::received_command> &commands) {
                for (auto index = removed.rbegin(); index != removed.rend(); ++index)
                    commands.erase(commands.begin() + static_cast<std::ptrdiff_t>(*index));
            });
        }
    }

    // The unified diff of every edited file.
    std::string diff() const
    {
        std::string out;
        for (const edited_file *file : order_)
            out += varnel_tools::unified_diff(
                file->name, varnel_tools::physical_lines(file->content.bytes), file->edits);
        return out;
    }

    // Replaces every edited file: all are prepared, then all are renamed
    // while none has changed.
    void write() const
    {
        std::vector<std::pair<const edited_file *, varnel_tools::file_replacement>> replacements;
        for (const edited_file *file : order_) {
            if (file->edits.empty())
                continue;
            varnel_tools::file_replacement &replacement =
                replacements.emplace_back(file, varnel_tools::file_replacement(file->target))
                    .second;
            const std::string problem =
                replacement.prepare(new_content(*file), file->content.status);
            if (!problem.empty())
                throw refusal(problem + ": " + file->name + " is not edited");
        }
        for (const auto &[file, replacement] : replacements)
            if (!replacement.unchanged_since(file->content.status))
                refuse_changed(*file);
        for (auto &[file, replacement] : replacements)
            if (const std::string problem = replacement.commit(); !problem.empty())
                throw refusal(problem);
    }

private:
    struct lines_of_file {
        varnel_tools::configuration_lines lines;
        std::vector<std::string_view> physical;
    };

    static const char *accept(varnel_command *, void *) noexcept { return nullptr; }

    // The parse's diagnostics are told as the library tells them, but for
    // missing arguments: a value's problems are varnel-dump's to check, and
    // an undeclared option is a string option here only to know its
    // here-documents.
    static int tell(varnel_parser *parser, int, unsigned long code, const char *message) noexcept
    {
        if (code != VARNEL_E_MISSING_ARGUMENT)
            tell_diagnostic(parser, message);
        return 0;
    }

    // The context checker of the parse: it sees every command, Include
    // lines too, and vetoes none.
    static const char *note(varnel_command *command, unsigned long) noexcept
    {
        auto *self = static_cast<edit_session *>(command->user_context);
        try {
            self->note_command(command);
        } catch (const std::exception &failure) {
            if (self->problem_.empty())
                self->problem_ = failure.what();
        }
        return nullptr;
    }

    void note_command(const varnel_command *command)
    {
        if (command->option->handler != accept ||
            std::strcmp(command->option->name, settings_.name) != 0)
            return;
        const varnel_parser *parser = command->parser;
        const edited_file &file = file_read_by(command->parser);
        places_.push_back({key_of(file.content.status), parser->file_name, parser->line_number});
    }

    // Reads the file at name, once.
    edited_file &add_file(const std::string &name)
    {
        std::string problem;
        std::optional<varnel_tools::file_content> content = varnel_tools::read_file(name, problem);
        if (!content)
            throw refusal(problem);
        const auto [found, added] = files_.try_emplace(key_of(content->status));
        if (added) {
            found->second = {name, real_path_of(name), std::move(*content), {}};
            order_.push_back(&found->second);
        }
        return found->second;
    }

    // The file that parser reads, read here too: it must be the same file,
    // as it was when it was read here.
    edited_file &file_read_by(varnel_parser *parser)
    {
        struct stat status;
        if (::fstat(fileno(parser->file), &status) != 0)
            throw refusal(std::string("cannot examine '") + parser->file_name + "'");
        auto found = files_.find(key_of(status));
        edited_file &file = found != files_.end() ? found->second : add_file(parser->file_name);
        if (varnel_tools::state_of(status) != varnel_tools::state_of(file.content.status))
            refuse_changed(file);
        return file;
    }

    const setting_place *place_of(const char *file, long line) const
    {
        for (auto place = places_.rbegin(); place != places_.rend(); ++place)
            if (place->line == line && place->name == file)
                return &*place;
        return nullptr;
    }

    std::vector<std::string> new_arguments() const
    {
        return {settings_.arguments.begin(), settings_.arguments.end()};
    }

    lines_of_file read_lines(const edited_file &file) const
    {
        lines_of_file lines{
            varnel_tools::read_configuration_lines(file.content.bytes, file.name, kinds_,
                                                   reading_flags),
            varnel_tools::physical_lines(file.content.bytes)};
        if (lines.lines.over_long_line != 0)
            throw refusal(file.name + ":" + std::to_string(lines.lines.over_long_line) +
                          ": a line longer than " + std::to_string(VARNEL_LINE_SIZE - 1) +
                          " characters: " + file.name + " is not edited");
        return lines;
    }

    // The line of file that ends at last_line and sets the option, as the
    // parse found it: without it the file is not what the parse read.
    const varnel_tools::logical_line &setting_at(const edited_file &file,
                                                 const lines_of_file &lines, long last_line) const
    {
        for (const varnel_tools::logical_line &line : lines.lines.lines)
            if (line.last_line == last_line && line.command &&
                line.command->name == settings_.name)
                return line;
        refuse_changed(file);
    }

    // The edit that appends the setting to FILE, after a final newline if
    // FILE lacks one.
    void plan_append(const std::string &setting)
    {
        edited_file &file = *top_;
        const lines_of_file lines = read_lines(file);
        const std::vector<std::string_view> &physical = lines.physical;
        const std::string line = setting + line_ending_for(physical);
        check_length(file, static_cast<long>(physical.size()) + 1, line);
        varnel_tools::line_edit edit{physical.size(), 0, {line}};
        if (!physical.empty() && ending_of(physical.back()).empty())
            edit = {physical.size() - 1, 1,
                    {std::string(physical.back()) + line_ending_for(physical), line}};
        file.edits.push_back(std::move(edit));
        expect(file, lines, [&](std::vector<varnel_tools::received_command> &commands) {
            commands.push_back({settings_.name, new_arguments(), false});
        });
    }

    static void check_length(const edited_file &file, long number, std::string_view line)
    {
        line.remove_suffix(ending_of(line) == "\r\n" ? 1 : ending_of(line).size());
        if (line.size() > VARNEL_LINE_SIZE - 1)
            throw refusal("the new value would make line " + std::to_string(number) + " of " +
                          file.name + " longer than " + std::to_string(VARNEL_LINE_SIZE - 1) +
                          " characters");
    }

    // The index of line's command among the commands of lines.
    static size_t command_index(const lines_of_file &lines, const varnel_tools::logical_line &line)
    {
        size_t index = 0;
        for (const varnel_tools::logical_line &each : lines.lines.lines) {
            if (&each == &line)
                break;
            if (each.command)
                ++index;
        }
        return index;
    }

    // The edited file must give the commands of lines changed by change,
    // and nothing else.
    template <class Change>
    void expect(const edited_file &file, const lines_of_file &lines, Change change) const
    {
        std::vector<varnel_tools::received_command> expected =
            varnel_tools::commands_of(lines.lines);
        change(expected);
        const varnel_tools::configuration_lines edited =
            varnel_tools::read_configuration_lines(new_content(file), file.name, kinds_,
                                                   reading_flags);
        if (edited.over_long_line != 0 || varnel_tools::commands_of(edited) != expected)
            throw refusal("the edited " + file.name +
                          " would not read back as the old one with the new value: nothing is "
                          "edited");
    }

    static std::string new_content(const edited_file &file)
    {
        return varnel_tools::apply_edits(varnel_tools::physical_lines(file.content.bytes),
                                         file.edits);
    }

    const edit_settings &settings_;
    std::vector<varnel_tools::option_kind> kinds_;
    std::vector<varnel_option> table_;
    // FILE, and the files that set the option, in the order they were met.
    std::map<file_key, edited_file> files_;
    std::vector<edited_file *> order_;
    edited_file *top_ = nullptr;
    // Every line that sets the option, in parse order.
    std::vector<setting_place> places_;
    const setting_place *effective_ = nullptr;
    // The first failure met inside the parse.
    std::string problem_;
};

// Refuses a setting that --options-file says is wrong, or the unsetting of
// a required option.
void check_declared(const edit_settings &settings,
                    const varnel_tools::declared_options &declarations,
                    const std::vector<std::string> &quoted)
{
    if (settings.option_files.empty())
        return;
    if (settings.wanted_action == action::set) {
        value_check(declarations).run(setting_text(settings.name, quoted));
        return;
    }
    const varnel_tools::option_declaration *declaration = declarations.find(settings.name);
    if (declaration && declaration->required)
        throw refusal("Option '" + declaration->name + "' is required: it is not unset");
}

int edit(const edit_settings &settings)
{
    try {
        varnel_tools::declared_options declarations;
        read_declarations(settings, declarations);
        std::vector<std::string> quoted;
        if (settings.wanted_action == action::set)
            quoted = quoted_arguments(settings);
        check_declared(settings, declarations, quoted);
        edit_session session(settings, declarations);
        session.parse();
        if (settings.wanted_action == action::set)
            session.plan_set(quoted);
        else
            session.plan_unset();
        if (settings.dry_run) {
            const std::string diff = session.diff();
            std::fwrite(diff.data(), 1, diff.size(), stdout);
            if (std::fflush(stdout) != 0 || std::ferror(stdout))
                throw refusal("cannot write the diff");
            return exit_done;
        }
        session.write();
        return exit_done;
    } catch (const refusal &reason) {
        say(reason.what());
    } catch (const std::bad_alloc &) {
        say("out of memory: nothing is edited");
    } catch (const std::exception &failure) {
        say(std::string(failure.what()) + ": nothing is edited");
    }
    return exit_refused;
}

} // namespace

int main(int argc, char **argv)
{
    edit_settings settings;
    if (std::optional<int> status = varnel_tools::read_command_line<edit_settings>(
            texts, VARNEL_EDIT_VERSION, command_line_options, take_file, check_settings, argc,
            argv, settings))
        return *status;
    return edit(settings);
}
