// Edits of a file's physical lines: ranges of lines replaced by new lines,
// the content they make, and the unified diff that shows them.
#ifndef VARNEL_TOOLS_LINE_EDITS_HPP
#define VARNEL_TOOLS_LINE_EDITS_HPP

#include <string>
#include <string_view>
#include <vector>

namespace varnel_tools {

// count lines from first (counted from 0) replaced by lines, each with its
// line ending (the last line of a file may have none).  count 0 inserts
// before first.
struct line_edit {
    size_t first;
    size_t count;
    std::vector<std::string> lines;
};

// The lines with edits applied; edits are in order and do not overlap.
std::string apply_edits(const std::vector<std::string_view> &lines,
                        const std::vector<line_edit> &edits);

// The unified diff (three lines of context, as diff -u writes it) from lines
// to the lines that edits make, both under the name name; empty when edits
// is.
std::string unified_diff(const std::string &name, const std::vector<std::string_view> &lines,
                         const std::vector<line_edit> &edits);

} // namespace varnel_tools

#endif
