// How the tools write texts of a configuration unambiguously: the plain
// form with C-like escapes, and JSON strings.
#ifndef VARNEL_TOOLS_TEXT_OUTPUT_HPP
#define VARNEL_TOOLS_TEXT_OUTPUT_HPP

#include <optional>
#include <string>
#include <string_view>

namespace varnel_tools {

// The plain form: \\ \" \n \r \t, \xHH for the other control bytes and DEL;
// every other byte, from 0x80 up too, as it is.  Unless quoted, backslashes
// and double quotes stay as they are too.
void append_plain(std::string &out, std::string_view text, bool quoted = true);

// A text that stands in no quotes (a diagnostic, a file name in a comment):
// only its control bytes are escaped, as the plain form escapes them.
void append_unquoted(std::string &out, std::string_view text);

// A JSON string: \\ \" \n \r \t, \u00XX for the other control bytes and DEL
// and for every byte that is not part of well-formed UTF-8.
void append_json_string(std::string &out, std::string_view text);

// The argument as a configuration line holds it, quoted by the library so
// that a parse reads it back as it is; nullopt for one that no line can
// hold (empty, with a line feed, too long) or when memory runs out.
std::optional<std::string> written_argument(const char *argument);

} // namespace varnel_tools

#endif
