// Reading a file's lines with the library: its line reader gives one
// logical line at a time, and the physical lines read before and after it
// bound the line; its dispatch builds the command (and reads the body of a
// here-document, which moves the bound on).  Include and IncludePath are
// vetoed by the context checker once recorded, so nothing else is read.
#include "configuration_lines.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

namespace varnel_tools {

bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

line_layout layout_of(std::string_view text)
{
    auto skip = [&](size_t at, bool blanks) {
        while (at < text.size() && is_blank(text[at]) == blanks)
            ++at;
        return at;
    };
    const size_t name_start = skip(0, true);
    const size_t name_end = skip(name_start, false);
    return {name_start, name_end, skip(name_end, true)};
}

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

namespace {

struct file_closer {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

struct parser_releaser {
    void operator()(varnel_parser *parser) const { varnel_cleanup(parser); }
};

// While it lives, what the library writes straight to standard error (the
// end of the input inside a continued line) is dropped: the parse of the
// whole configuration has told it already.  glibc lets a program assign
// stderr.
class quiet_standard_error {
public:
    quiet_standard_error() : null_(std::fopen("/dev/null", "w"))
    {
        if (!null_)
            return;
        std::fflush(stderr);
        saved_ = stderr;
        stderr = null_;
    }
    ~quiet_standard_error()
    {
        if (!null_)
            return;
        stderr = saved_;
        std::fclose(null_);
    }
    quiet_standard_error(const quiet_standard_error &) = delete;
    quiet_standard_error &operator=(const quiet_standard_error &) = delete;

private:
    std::FILE *null_;
    std::FILE *saved_ = nullptr;
};

// Where the comment that ends the arguments of text begins: the tokenizer
// stops at it, and at nothing else before the end of the text.
std::optional<size_t> comment_in(varnel_parser *parser, const std::string &text)
{
    const size_t start = layout_of(text).arguments_start;
    std::string arguments = text.substr(start);
    char *cursor = arguments.data();
    for (;;) {
        const char *before = cursor;
        std::free(varnel_read_arg(parser, &cursor));
        if (cursor == before)
            break;
    }
    const size_t stop = start + static_cast<size_t>(cursor - arguments.data());
    if (stop < text.size() && text[stop] == '#')
        return stop;
    return std::nullopt;
}

class line_reader {
public:
    explicit line_reader(std::span<const option_kind> options)
    {
        for (const option_kind &option : options)
            table_.push_back({option.name.c_str(), option.type, record, nullptr, 0});
        table_.push_back({"", VARNEL_TYPE_ANY_NAME, record, nullptr, 0});
    }

    configuration_lines read(std::string_view bytes, const std::string &name, unsigned long flags)
    {
        configuration_lines result;
        if (bytes.empty())
            return result;
        // Read only: the stream never writes to the bytes.
        const std::unique_ptr<std::FILE, file_closer> stream(
            fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "r"));
        if (!stream)
            throw std::bad_alloc();
        const std::unique_ptr<varnel_parser, parser_releaser> owned(
            varnel_create_stream(stream.get(), name.c_str(), table_.data(), this, flags));
        varnel_parser *parser = owned.get();
        if (!parser)
            throw std::bad_alloc();
        varnel_callback(parser, VARNEL_HOOK_ERRORS, reinterpret_cast<varnel_hook>(ignore));
        varnel_callback(parser, VARNEL_HOOK_CONTEXT, reinterpret_cast<varnel_hook>(veto_builtin));
        const quiet_standard_error quiet;
        char line[VARNEL_LINE_SIZE];
        for (;;) {
            const long before = parser->line_number;
            if (varnel_get_next_line(line, sizeof line, parser) != 0)
                break;
            const std::string text = line;
            if (text.size() == VARNEL_LINE_SIZE - 1 && text.back() != '\n') {
                result.over_long_line = before + 1;
                break;
            }
            command_.reset();
            varnel_handle_command(parser, line);
            if (failed_)
                throw std::bad_alloc();
            logical_line &added = result.lines.emplace_back(
                logical_line{before + 1, parser->line_number, text, std::move(command_), {}});
            if (added.command)
                added.comment = comment_in(parser, added.text);
        }
        return result;
    }

private:
    void take(const varnel_command *command) noexcept
    {
        try {
            received_command &taken = command_.emplace();
            taken.name = command->name;
            for (std::string_view argument : received_arguments(command))
                taken.arguments.emplace_back(argument);
            taken.here_document = command->option->type == VARNEL_TYPE_STRING &&
                                  command->arg_count == 1 && !command->data.args[0];
        } catch (const std::exception &) {
            failed_ = true;
        }
    }

    static const char *record(varnel_command *command, void *user_context) noexcept
    {
        static_cast<line_reader *>(user_context)->take(command);
        return nullptr;
    }

    // Include and IncludePath are the library's own: recorded, not carried
    // out.
    static const char *veto_builtin(varnel_command *command, unsigned long) noexcept
    {
        if (command->option->handler == record)
            return nullptr;
        static_cast<line_reader *>(command->user_context)->take(command);
        return "not carried out";
    }

    static int ignore(varnel_parser *, int, unsigned long, const char *) noexcept { return 0; }

    std::vector<varnel_option> table_;
    std::optional<received_command> command_;
    bool failed_ = false;
};

} // namespace

configuration_lines read_configuration_lines(std::string_view bytes, const std::string &name,
                                             std::span<const option_kind> options,
                                             unsigned long flags)
{
    return line_reader(options).read(bytes, name, flags);
}

std::vector<received_command> commands_of(const configuration_lines &lines)
{
    std::vector<received_command> commands;
    for (const logical_line &line : lines.lines)
        if (line.command)
            commands.push_back(*line.command);
    return commands;
}

std::vector<std::string_view> physical_lines(std::string_view bytes)
{
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const size_t length = end == std::string_view::npos ? bytes.size() : end + 1;
        lines.push_back(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return lines;
}

} // namespace varnel_tools
