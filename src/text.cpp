// Configuration as text: varnel_parse_text parses lines held in memory as if
// they followed in a parser's file, through a child parser that reads them
// from a memory stream and is nested under the parser like an included file;
// varnel_quote_arg writes a value so that the tokenizer reads it back as it
// was.
#include "included.hpp"
#include "internal.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>

using namespace varnel;

namespace {

// A text that cannot be parsed at all, for want of memory, is reported on
// the parser it would have followed, as an unreadable file is.
int report_unread_text(varnel_parser *parser, const char *origin)
{
    varnel_warning(parser, VARNEL_SEV_ERROR, VARNEL_E_FILE_ACCESS, "Cannot read %s: %s", origin,
                   std::strerror(ENOMEM));
    return -1;
}

// Owner of a text's parser, retired to the parser it follows.
struct parser_retirement {
    varnel_parser *followed;
    void operator()(varnel_parser *parser) const { retire_included_parser(parser, followed); }
};
using text_parser_ptr = std::unique_ptr<varnel_parser, parser_retirement>;

// Gives the text's parser what parser has: every table, the hooks, the name
// comparison and the include path, and its place below parser.  False when
// memory for the tables runs out.
bool follow(varnel_parser *text_parser, varnel_parser *parser)
{
    for (int index = 2; index < parser->option_table_count; ++index)
        if (!varnel_register_options(text_parser, parser->option_tables[index]))
            return false;
    text_parser->error_handler = parser->error_handler;
    text_parser->context_checker = parser->context_checker;
    text_parser->compare_names = parser->compare_names;
    copy_truncated(text_parser->include_path, VARNEL_PATH_SIZE, parser->include_path);
    parser_state *state = state_of(text_parser);
    state->including = state_of(parser);
    state->include_depth = state_of(parser)->include_depth + 1;
    return true;
}

} // namespace

int varnel_parse_text(varnel_parser *parser, const char *text, const char *origin)
{
    if (!parser || !text || !origin)
        return -1;
    const size_t length = std::strlen(text);
    if (length == 0)
        return 1;
    // Read only: the stream never writes to the text.
    FILE *stream = fmemopen(const_cast<char *>(text), length, "r");
    if (!stream)
        return report_unread_text(parser, origin);
    const text_parser_ptr owned(
        create_included_parser(stream, origin, std::string_view::npos, parser, nullptr),
        {parser});
    varnel_parser *text_parser = owned.get();
    if (!text_parser || !follow(text_parser, parser))
        return report_unread_text(parser, origin);
    parser_state *state = state_of(text_parser);
    if (!state->loop_line)
        state->loop_line = static_cast<char *>(std::malloc(loop_line_size));
    if (!state->loop_line)
        return report_unread_text(parser, origin);
    return command_loop_with(text_parser, state->loop_line);
}

namespace {

// Characters an argument holds at most as the tokenizer collects it, quoted
// or not.
constexpr size_t max_argument_length = VARNEL_VALUE_SIZE - 1;

// True for a '$' that would begin a reference.
bool begins_reference(const char *at)
{
    return at[0] == '$' && at[1] == '{';
}

// Escaped with a backslash inside double quotes: what would end the quotes,
// the backslash itself, and a '$' that would begin a reference.
bool escaped_in_quotes(const char *at)
{
    return *at == '"' || *at == '\\' || begins_reference(at);
}

// True when value, read unquoted, would not come back as one argument
// equal to it: it holds a blank, a quote, a backslash, a '#' or a
// reference, or begins with "<<" (a here-document of a string option).
bool needs_quotes(std::string_view value)
{
    if (begins_with(value, "<<"))
        return true;
    for (const char *at = value.data(); *at != '\0'; ++at)
        if (is_blank(*at) || *at == '"' || *at == '\'' || *at == '\\' || *at == '#' ||
            begins_reference(at))
            return true;
    return false;
}

} // namespace

char *varnel_quote_arg(const char *value)
{
    if (!value)
        return nullptr;
    const std::string_view text(value);
    if (text.empty() || text.size() > max_argument_length ||
        text.find('\n') != std::string_view::npos)
        return nullptr;
    if (!needs_quotes(text))
        return duplicate(text);
    size_t escapes = 0;
    for (const char *at = value; *at != '\0'; ++at)
        escapes += escaped_in_quotes(at);
    auto *quoted = static_cast<char *>(std::malloc(text.size() + escapes + 3));
    if (!quoted)
        return nullptr;
    char *to = quoted;
    *to++ = '"';
    for (const char *at = value; *at != '\0'; ++at) {
        if (escaped_in_quotes(at))
            *to++ = '\\';
        *to++ = *at;
    }
    *to++ = '"';
    *to = '\0';
    return quoted;
}
