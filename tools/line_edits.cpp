// Applying line edits, and the unified diff of them: hunks are made of the
// edits themselves, so no difference needs to be searched for.
#include "line_edits.hpp"

#include <algorithm>

namespace varnel_tools {

namespace {

// Lines of context around each change.
constexpr size_t context = 3;

// "-START,COUNT" or "+START,COUNT" as diff -u writes it: START counted from
// 1, ",COUNT" left out for one line, START the line before for none.
std::string hunk_range(char sign, size_t start, size_t count)
{
    std::string range(1, sign);
    if (count == 0)
        return range + std::to_string(start) + ",0";
    range += std::to_string(start + 1);
    if (count != 1)
        range += "," + std::to_string(count);
    return range;
}

void append_line(std::string &out, char sign, std::string_view line)
{
    out += sign;
    out += line;
    if (line.empty() || line.back() != '\n')
        out += "\n\\ No newline at end of file\n";
}

// The change in the number of lines an edit makes.
long growth(const line_edit &edit)
{
    return static_cast<long>(edit.lines.size()) - static_cast<long>(edit.count);
}

// The hunk of edits [begin, end), whose first line in the new file is
// new_first.
void append_hunk(std::string &out, const std::vector<std::string_view> &lines,
                 std::vector<line_edit>::const_iterator begin,
                 std::vector<line_edit>::const_iterator end, size_t new_first)
{
    const line_edit &last = *(end - 1);
    const size_t from = begin->first - std::min(begin->first, context);
    const size_t to = std::min(lines.size(), last.first + last.count + context);
    long grown = 0;
    for (auto edit = begin; edit != end; ++edit)
        grown += growth(*edit);
    const size_t new_count = static_cast<size_t>(static_cast<long>(to - from) + grown);
    out += "@@ " + hunk_range('-', from, to - from) + " " +
           hunk_range('+', new_first - (begin->first - from), new_count) + " @@\n";
    size_t at = from;
    for (auto edit = begin; edit != end; ++edit) {
        for (; at < edit->first; ++at)
            append_line(out, ' ', lines[at]);
        for (; at < edit->first + edit->count; ++at)
            append_line(out, '-', lines[at]);
        for (const std::string &line : edit->lines)
            append_line(out, '+', line);
    }
    for (; at < to; ++at)
        append_line(out, ' ', lines[at]);
}

} // namespace

std::string apply_edits(const std::vector<std::string_view> &lines,
                        const std::vector<line_edit> &edits)
{
    std::string out;
    size_t at = 0;
    for (const line_edit &edit : edits) {
        for (; at < edit.first; ++at)
            out += lines[at];
        for (const std::string &line : edit.lines)
            out += line;
        at = edit.first + edit.count;
    }
    for (; at < lines.size(); ++at)
        out += lines[at];
    return out;
}

std::string unified_diff(const std::string &name, const std::vector<std::string_view> &lines,
                         const std::vector<line_edit> &edits)
{
    if (edits.empty())
        return {};
    std::string out = "--- " + name + "\n+++ " + name + "\n";
    long grown = 0;
    for (auto begin = edits.begin(); begin != edits.end();) {
        // Edits whose contexts meet make one hunk.
        auto end = begin + 1;
        while (end != edits.end() &&
               end->first - ((end - 1)->first + (end - 1)->count) <= 2 * context)
            ++end;
        const size_t new_first = static_cast<size_t>(static_cast<long>(begin->first) + grown);
        append_hunk(out, lines, begin, end, new_first);
        for (auto edit = begin; edit != end; ++edit)
            grown += growth(*edit);
        begin = end;
    }
    return out;
}

} // namespace varnel_tools
