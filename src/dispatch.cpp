// Command dispatch: the road of one configuration line from the parse loop
// to its handler.  A loop reads a logical line (line_input.cpp), the name is
// cut and looked up in the parser's tables, the command is built (here-
// document, raw text, arguments from tokenize.cpp, conversion by type), the
// context checker may veto it, the handler runs, and the command's texts are
// released.
#include "internal.hpp"

#include <cstdio>
#include <utility>

using namespace varnel;

namespace varnel {

// The option name of the line being handled on this thread, as written in the
// line and cut to VARNEL_NAME_SIZE characters.  Any-name commands point at it.
thread_local char current_option_name[VARNEL_NAME_SIZE + 1];

} // namespace varnel

namespace {

constexpr int tokenized_arguments = VARNEL_ARG_SLOTS - 1;

// ---- The parse loops ------------------------------------------------------

// What a parse loop gets from the file for one step.
enum class loop_input {
    line,    // a logical line to handle
    refused, // an over-long line, reported and skipped
    stop,    // an over-long line whose report asked the loop to stop
    end,     // the end of the input
};

// Reads the next logical line into line.  A physical line longer than a line
// buffer is never handled in pieces: the tail of a long value must not run as
// an option of its own.  It is reported (a long comment silently skipped) and
// the rest of it dropped.
loop_input next_loop_input(varnel_parser *parser, char *line)
{
    if (varnel_get_next_line(line, VARNEL_LINE_SIZE, parser) != 0)
        return loop_input::end;
    if (!line_was_cut(parser))
        return loop_input::line;
    int answer = 0;
    if (*skip_blanks(line) != '#')
        answer = varnel_warning(parser, VARNEL_SEV_ERROR, VARNEL_E_SYNTAX,
                                "Line too long (>%d characters)", VARNEL_LINE_SIZE - 1);
    discard_rest_of_line(parser);
    return answer ? loop_input::stop : loop_input::refused;
}

} // namespace

int varnel_command_loop(varnel_parser *parser)
{
    char line[VARNEL_LINE_SIZE];
    for (;;) {
        switch (next_loop_input(parser, line)) {
        case loop_input::end:
            return 1;
        case loop_input::stop:
            return 0;
        case loop_input::refused:
            break;
        case loop_input::line:
            // The message is data, never a format.
            if (const char *message = varnel_handle_command(parser, line);
                message && varnel_warning(parser, VARNEL_SEV_ERROR, VARNEL_E_CALLBACK, "%s", message))
                return 0;
            break;
        }
    }
}

const char *varnel_command_loop_until_error(varnel_parser *parser)
{
    char line[VARNEL_LINE_SIZE];
    for (;;) {
        switch (next_loop_input(parser, line)) {
        case loop_input::end:
            return nullptr;
        case loop_input::stop:
        case loop_input::refused:
            break;
        case loop_input::line:
            if (const char *message = varnel_handle_command(parser, line))
                return message;
            break;
        }
    }
}

// ---- Finding the option -----------------------------------------------------

namespace {

// A table ends at an entry with an empty name (or, defensively, none).
bool is_terminator(const varnel_option *entry)
{
    return !entry->name || entry->name[0] == '\0';
}

const varnel_option *terminator_of(const varnel_option *table)
{
    while (!is_terminator(table))
        ++table;
    return table;
}

struct candidate {
    const varnel_option *option = nullptr;
    int table = -1; // index in option_tables; -1 for the catch-all
};

// The first entry named like the current line, from option_tables[first] on.
candidate find_by_name(const varnel_parser *parser, int first)
{
    for (int index = first; const varnel_option *table = parser->option_tables[index]; ++index)
        for (const varnel_option *entry = table; !is_terminator(entry); ++entry)
            if (parser->compare_names(current_option_name, entry->name, VARNEL_NAME_SIZE) == 0)
                return {entry, index};
    return {};
}

// The terminator of the table given to varnel_create, when the application
// made it the catch-all.
const varnel_option *catch_all(const varnel_parser *parser)
{
    const varnel_option *table = parser->option_tables[1];
    if (!table)
        return nullptr;
    const varnel_option *terminator = terminator_of(table);
    return terminator->type == VARNEL_TYPE_ANY_NAME && terminator->handler ? terminator : nullptr;
}

} // namespace

const varnel_option *varnel_find_command(varnel_parser *parser)
{
    if (!parser->option_tables)
        return nullptr;
    if (candidate found = find_by_name(parser, 0); found.option)
        return found.option;
    if (parser->option_table_count < 1)
        return nullptr;
    const varnel_option *last = parser->option_tables[parser->option_table_count - 1];
    if (!last)
        return nullptr;
    const varnel_option *terminator = terminator_of(last);
    return terminator->type == VARNEL_TYPE_ANY_NAME ? terminator : nullptr;
}

const char *varnel_invoke_command(varnel_parser *parser, varnel_command *command)
{
    return command->option->handler(command, parser->user_context);
}

// ---- Building the command ---------------------------------------------------

namespace {

// The here-document of one line, collected once for the first candidate that
// asks for it and lent to every later candidate of the same line.
struct shared_here_document {
    bool collected = false;
    char *body = nullptr; // owned while not lent to a command
    bool lent = false;
};

bool opens_here_document(const char *args)
{
    const char *start = skip_blanks(const_cast<char *>(args));
    return start[0] == '<' && start[1] == '<';
}

char *here_document_for(varnel_parser *parser, char *args, shared_here_document *shared)
{
    char *marker_text = skip_blanks(args) + 2;
    if (!shared)
        return varnel_get_here_document(parser, marker_text);
    if (!shared->collected) {
        shared->body = varnel_get_here_document(parser, marker_text);
        shared->collected = true;
    }
    shared->lent = shared->body != nullptr;
    return std::exchange(shared->body, nullptr);
}

// Up to 15 arguments, then the untouched rest of the text as one more.
void tokenize_arguments(varnel_parser *parser, char *args, varnel_command *command)
{
    char *cursor = skip_blanks(args);
    command->arg_count = 0;
    while (command->arg_count < tokenized_arguments) {
        char *argument = varnel_read_arg(parser, &cursor);
        if (!argument)
            break;
        command->data.args[command->arg_count++] = argument;
    }
    char *rest = skip_blanks(cursor);
    if (command->arg_count > 0 && *rest != '\0')
        if (char *remainder = strdup(rest))
            command->data.args[command->arg_count++] = remainder;
}

// On and off by the first one or two bytes: 1, y, Y, on (any case) are on.
long toggle_value(const char *text)
{
    switch (text[0]) {
    case '1':
    case 'y':
    case 'Y':
        return 1;
    case 'o':
    case 'O':
        return text[1] == 'n' || text[1] == 'N';
    default:
        return 0;
    }
}

bool needs_argument(int type)
{
    return type == VARNEL_TYPE_TOGGLE || type == VARNEL_TYPE_LONG || type == VARNEL_TYPE_STRING ||
           type == VARNEL_TYPE_DOUBLE;
}

void convert_first_argument(varnel_parser *parser, const varnel_option *option,
                            varnel_command *command)
{
    // Names beginning below '!' as a signed byte (the catch-all's empty name,
    // and every byte from 0x80) are not converted.
    if (!option->name || static_cast<signed char>(option->name[0]) < '!')
        return;
    if (!needs_argument(option->type))
        return;
    if (command->arg_count == 0) {
        varnel_warning(parser, VARNEL_SEV_WARNING, VARNEL_E_MISSING_ARGUMENT,
                       "Missing argument to option '%s'", current_option_name);
        return;
    }
    const char *first = command->data.args[0];
    switch (option->type) {
    case VARNEL_TYPE_TOGGLE:
        command->data.number = toggle_value(first);
        break;
    case VARNEL_TYPE_LONG:
        // When no number can be read, the earlier value stays.
        std::sscanf(first, "%li", &command->data.number);
        break;
    case VARNEL_TYPE_STRING:
        command->data.text = strdup(first);
        break;
    case VARNEL_TYPE_DOUBLE:
        command->data.real = std::strtod(first, nullptr);
        break;
    }
}

// varnel_set_command, with the here-document shared between the candidates
// of one line when shared is given.  When the slot array cannot be had, the
// command is left with no slots (data.args NULL) and nothing else.
void build_command(varnel_parser *parser, const varnel_option *option, char *args,
                   varnel_command *command, shared_here_document *shared)
{
    command->name = option->type == VARNEL_TYPE_ANY_NAME ? current_option_name : option->name;
    command->option = option;
    command->parser = parser;
    command->user_context = parser->user_context;
    command->arg_count = 0;
    command->data.text = nullptr;
    command->data.args = static_cast<char **>(std::calloc(VARNEL_ARG_SLOTS, sizeof(char *)));
    if (!command->data.args)
        return;
    if (option->type == VARNEL_TYPE_STRING && opens_here_document(args)) {
        command->data.text = here_document_for(parser, args, shared);
        command->arg_count = 1;
        if (command->data.text)
            return;
    }
    if (option->type == VARNEL_TYPE_RAW)
        command->data.text = strdup(args);
    tokenize_arguments(parser, args, command);
    convert_first_argument(parser, option, command);
}

} // namespace

void varnel_set_command(varnel_parser *parser, const varnel_option *option, char *args,
                        varnel_command *command)
{
    build_command(parser, option, args, command, nullptr);
}

void varnel_free_command(varnel_command *command)
{
    std::free(command->data.text);
    if (command->data.args) {
        for (int slot = 0; slot < command->arg_count; ++slot)
            std::free(command->data.args[slot]);
        std::free(command->data.args);
    }
}

// ---- Handling one line ----------------------------------------------------------

namespace {

// The state of one line while its candidates are tried.
class line_dispatch {
public:
    line_dispatch(varnel_parser *parser, char *args) : parser_(parser), args_(args)
    {
        // A later candidate must see the text as it was before the first was
        // tokenized; the tokenizer only ever cuts it at a comment's '#'.
        if (parser->flags & VARNEL_SHARED_NAMES)
            original_length_ = std::strlen(args);
    }
    ~line_dispatch() { std::free(here_document_.body); }
    line_dispatch(const line_dispatch &) = delete;
    line_dispatch &operator=(const line_dispatch &) = delete;

    const char *run()
    {
        const char *pending = nullptr; // the first rejection of the line
        int first_table = 0;
        for (;;) {
            candidate next = find_by_name(parser_, first_table);
            if (!next.option)
                next.option = catch_all(parser_);
            if (!next.option || !next.option->handler)
                return unknown_option(pending);

            build_command(parser_, next.option, args_, &command_, &here_document_);
            if (!command_.data.args)
                return pending; // no memory for the command: the line is dropped
            const char *verdict = parser_->context_checker
                                      ? parser_->context_checker(&command_, next.option->context)
                                      : nullptr;
            if (!verdict) {
                const char *result = next.option->handler(&command_, parser_->user_context);
                release_command();
                return result;
            }
            if (!pending)
                pending = verdict;
            release_command();
            if (!(parser_->flags & VARNEL_SHARED_NAMES) || next.table < 0)
                return pending;
            restore_args();
            first_table = next.table + 1;
        }
    }

private:
    const char *unknown_option(const char *pending)
    {
        if (!pending)
            varnel_warning(parser_, VARNEL_SEV_INFO, VARNEL_E_UNKNOWN_OPTION,
                           "Unknown Config-Option: '%s'", current_option_name);
        return pending;
    }

    // Empties the command; a lent here-document body comes back for the next
    // candidate.
    void release_command()
    {
        if (here_document_.lent) {
            here_document_.body = std::exchange(command_.data.text, nullptr);
            here_document_.lent = false;
        }
        varnel_free_command(&command_);
    }

    void restore_args()
    {
        size_t length = std::strlen(args_);
        if (length < original_length_)
            args_[length] = '#';
    }

    varnel_parser *parser_;
    char *args_;
    size_t original_length_ = 0;
    varnel_command command_{}; // zeroed once per line
    shared_here_document here_document_;
};

} // namespace

const char *varnel_handle_command(varnel_parser *parser, char *line)
{
    current_option_name[0] = '\0';
    char *start = skip_blanks(line);
    if (*start == '\0' || *start == '#' || static_cast<unsigned char>(*start) == 0xFF)
        return nullptr;

    size_t length = 0;
    while (length < VARNEL_NAME_SIZE && start[length] != '\0' && !is_blank(start[length])) {
        current_option_name[length] = start[length];
        ++length;
    }
    current_option_name[length] = '\0';
    // The argument text starts where the name ended; the tail of an over-long
    // name becomes the beginning of the first argument.
    return line_dispatch(parser, start + length).run();
}
