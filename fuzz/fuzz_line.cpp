// fuzz_line: an input is one configuration line, handled by
// varnel_handle_command on a fresh parser (whose file, here.conf, can serve
// a here-document), cut into arguments by varnel_read_arg until it gives
// none, and passed whole through varnel_substitute_env, with the variables
// of set_environment in the environment.  Byte 0 of the input: the four
// flags in its low bits.  The other bytes are the line, cut to 4095
// characters as a line buffer holds it.
#include "harness.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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
    return 0;
}
