// Writing texts unambiguously: the plain form and JSON strings.
#include "text_output.hpp"

#include <varnel.h>

#include <cstdlib>
#include <memory>

namespace varnel_tools {

namespace {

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
        // An empty view tells the callers that the byte has no short escape.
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

} // namespace

void append_plain(std::string &out, std::string_view text, bool quoted)
{
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Outside quotes only control bytes get past this test, so the short escapes of backslash
        // and double quote are reached only when quoted is true.
        if (!quoted && !is_control(byte))
            out += c;
        else if (std::string_view escape = short_escape(byte); !escape.empty())
            out += escape;
        else if (is_control(byte))
            append_hex(out, "\\x", byte);
        else
            out += c;
    }
}

void append_unquoted(std::string &out, std::string_view text)
{
    append_plain(out, text, false);
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of text (no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0.
size_t utf8_sequence_length(std::string_view text)
{
    auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    // Reads the first byte unchecked, so text must not be empty.
    unsigned char lead = byte(0);
    size_t length;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only start overlong forms, so
    // none of them is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte alone settles the special cases: after 0xE0 a value below 0xA0 would be
        // overlong, and after 0xED one above 0x9F would be a surrogate.
        if (lead == 0xE0)
            second_low = 0xA0;
        if (lead == 0xED)
            second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // Below 0x90 the code point would be under U+10000, which three bytes can hold.
        if (lead == 0xF0)
            second_low = 0x90;
        if (lead == 0xF4)
            second_high = 0x8F;
    } else {
        return 0;
    }
    // The size is tested first, so a sequence cut off by the end of text gives 0 and no byte past
    // the end is read.
    if (text.size() < length || byte(1) < second_low || byte(1) > second_high)
        return 0;
    for (size_t at = 2; at < length; ++at)
        if (byte(at) < 0x80 || byte(at) > 0xBF)
            return 0;
    return length;
}

} // namespace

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

std::optional<std::string> written_argument(const char *argument)
{
    char *quoted = varnel_quote_arg(argument);
    if (!quoted)
        return std::nullopt;
    // Takes ownership before the copy below, which may throw, so the C buffer is freed on every
    // path.
    const std::unique_ptr<char, void (*)(void *)> owned(quoted, std::free);
    return std::string(quoted);
}

} // namespace varnel_tools
