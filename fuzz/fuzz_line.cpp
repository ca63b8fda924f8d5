// fuzz_line: an input is one configuration line, handled by
// varnel_handle_command on a fresh parser (whose file, here.conf, can serve
// a here-document), cut into arguments by varnel_read_arg until it gives
// none, and passed whole through varnel_substitute_env, with the variables
// of set_environment in the environment.  Byte 0 of the input: the flags
// that flags_of names.  The other bytes are the line, cut to 4095
// characters as a line buffer holds it.  The arguments a handler is given
// must also be exactly those that varnel_read_arg cuts from the same text:
// the command builder reads them its own way, without an allocation, and
// so does varnel_command_loop with the line in its buffer.
#include "harness.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace varnel_fuzz;

namespace {

const std::string &parser_file()
{
    static const std::string path = [] {
        const std::string tree = make_include_tree();
        fence_in(tree);
        return tree + "/here.conf";
    }();
    return path;
}

void handle(varnel_parser *parser, const char *line, size_t length)
{
    char copy[VARNEL_LINE_SIZE];
    std::memcpy(copy, line, length + 1);
    touch(varnel_handle_command(parser, copy));
    if (const varnel_option *found = varnel_find_command(parser))
        touch(found->name);
}

void read_every_argument(varnel_parser *parser, const char *line, size_t length)
{
    char copy[VARNEL_LINE_SIZE];
    std::memcpy(copy, line, length + 1);
    char *cursor = copy;
    while (char *argument = varnel_read_arg(parser, &cursor)) {
        require(touch(argument) <= VARNEL_VALUE_SIZE, "argument longer than VARNEL_VALUE_SIZE");
        require(cursor > copy && cursor <= copy + length, "cursor outside the text");
        std::free(argument);
    }
}

// What the catch-all of the comparison parser was given, if it was called
// for the line itself (an Include line calls it for the included lines).
struct seen_arguments {
    const varnel_parser *parser = nullptr;
    bool called = false;
    std::vector<std::string> texts;
};
seen_arguments seen;

const char *record_arguments(varnel_command *command, void *)
{
    if (command->parser != seen.parser)
        return nullptr;
    seen.called = true;
    for (int slot = 0; slot < command->arg_count; ++slot)
        seen.texts.emplace_back(command->data.args[slot]);
    return nullptr;
}

// Only a catch-all: every name but the built-in ones reaches it.
const varnel_option catch_all_only[] = {{"", VARNEL_TYPE_ANY_NAME, record_arguments, nullptr, 0}};

bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

char *skip_blanks(char *text)
{
    while (is_blank(*text))
        ++text;
    return text;
}

// Every argument of a command under VARNEL_ALL_ARGUMENTS, as varnel_read_arg
// gives them from cursor, the blanks after the line's name: a call that
// gives none but consumed quotes stands for an empty argument, one that
// stops in a run of blanks goes on past it.  Null where varnel_read_arg
// cannot tell (a '#' right after an argument of 4063 characters, with
// VARNEL_NO_TRAILING_COMMENTS).
std::optional<std::vector<std::string>> every_argument_by_read_arg(varnel_parser *parser,
                                                                   char *cursor)
{
    std::vector<std::string> texts;
    for (;;) {
        char *const before = cursor;
        char *const start = skip_blanks(cursor);
        if (char *argument = varnel_read_arg(parser, &cursor)) {
            texts.emplace_back(argument);
            std::free(argument);
            continue;
        }
        if (cursor > start)
            texts.emplace_back();
        else if (cursor == before && *cursor == '#' &&
                 (parser->flags & VARNEL_NO_TRAILING_COMMENTS))
            return std::nullopt;
        if (*cursor == '\0' || (cursor == before && *cursor == '#'))
            return texts;
    }
}

// The arguments of a command, as varnel_read_arg gives them from the text
// after the line's name: at most 15, then the rest of the text as one more
// unless it is a comment; under VARNEL_ALL_ARGUMENTS every one.
std::optional<std::vector<std::string>> arguments_by_read_arg(varnel_parser *parser,
                                                              const char *line)
{
    char copy[VARNEL_LINE_SIZE];
    std::strcpy(copy, line);
    char *start = skip_blanks(copy);
    size_t name_length = 0;
    while (start[name_length] != '\0' && !is_blank(start[name_length]))
        ++name_length;
    char *after_name = start + std::min<size_t>(name_length, VARNEL_NAME_SIZE);
    if (parser->flags & VARNEL_ALL_ARGUMENTS)
        return every_argument_by_read_arg(parser, after_name);
    char *cursor = skip_blanks(after_name);
    std::vector<std::string> texts;
    while (texts.size() < VARNEL_ARG_SLOTS - 1) {
        char *argument = varnel_read_arg(parser, &cursor);
        if (!argument)
            break;
        texts.emplace_back(argument);
        std::free(argument);
    }
    const char *rest = skip_blanks(cursor);
    if (!texts.empty() && *rest != '\0' &&
        (*rest != '#' || (parser->flags & VARNEL_NO_TRAILING_COMMENTS)))
        texts.emplace_back(rest);
    return texts;
}

// True when expected is not known, or holds texts.
bool matches(const std::vector<std::string> &texts,
             const std::optional<std::vector<std::string>> &expected)
{
    return !expected || texts == *expected;
}

void compare_with_read_arg(unsigned long flags, const char *line, size_t length)
{
    varnel_parser *parser = varnel_create(parser_file().c_str(), catch_all_only, nullptr, flags);
    if (!parser)
        return;
    seen = {};
    seen.parser = parser;
    char copy[VARNEL_LINE_SIZE];
    std::memcpy(copy, line, length + 1);
    touch(varnel_handle_command(parser, copy));
    if (seen.called)
        require(matches(seen.texts, arguments_by_read_arg(parser, line)),
                "a handler's arguments differ from varnel_read_arg's");
    seen = {};
    varnel_cleanup(parser);
}

// True when the line, followed by a line feed, would be joined to the next
// line or lose its line ending: its end is a backslash, or one before CR.
bool ends_in_backslash(const char *line, size_t length)
{
    const size_t last = length > 0 && line[length - 1] == '\r' ? length - 1 : length;
    return last > 0 && line[last - 1] == '\\';
}

// The same comparison for the line read by varnel_command_loop, which cuts
// the arguments of a line in its padded buffer a vector at a time: the line
// follows an empty one (a byte-order mark it begins with stays in it) and
// keeps its line feed, as the loop hands it over.
void compare_loop_with_read_arg(unsigned long flags, const char *line, size_t length)
{
    if (length + 1 >= VARNEL_LINE_SIZE - 1 || std::memchr(line, '\n', length) ||
        ends_in_backslash(line, length))
        return;
    std::string content = "\n";
    content.append(line, length);
    content += '\n';
    FILE *stream = fmemopen(content.data(), content.size(), "r");
    if (!stream)
        return;
    varnel_parser *parser =
        varnel_create_stream(stream, parser_file().c_str(), catch_all_only, nullptr, flags);
    if (parser) {
        seen = {};
        seen.parser = parser;
        varnel_command_loop(parser);
        if (seen.called)
            require(matches(seen.texts, arguments_by_read_arg(parser, content.c_str() + 1)),
                    "a loop handler's arguments differ from varnel_read_arg's");
        seen = {};
        varnel_cleanup(parser);
    }
    std::fclose(stream);
}

void substitute_whole_line(varnel_parser *parser, const char *line)
{
    char *copy = strdup(line);
    if (!copy)
        return;
    char *substituted = varnel_substitute_env(parser, copy);
    require(touch(substituted) <= VARNEL_VALUE_SIZE, "substitution longer than VARNEL_VALUE_SIZE");
    std::free(substituted);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    set_environment();
    parser_file();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    char line[VARNEL_LINE_SIZE];
    const size_t length = std::min(size - 1, size_t{VARNEL_LINE_SIZE - 1});
    std::memcpy(line, data + 1, length);
    line[length] = '\0';
    const size_t text_length = std::strlen(line);

    fenced_scope fence;
    varnel_parser *parser = open_parser(parser_file(), flags_of(data[0]), 0);
    if (!parser)
        return 0;
    handle(parser, line, text_length);
    read_every_argument(parser, line, text_length);
    substitute_whole_line(parser, line);
    varnel_cleanup(parser);
    compare_with_read_arg(flags_of(data[0]), line, text_length);
    compare_loop_with_read_arg(flags_of(data[0]), line, text_length);
    return 0;
}
