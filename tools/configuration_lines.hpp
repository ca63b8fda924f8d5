// The lines of one configuration file as the library reads them: for every
// logical line, the physical lines it takes (a continued line, a
// here-document with its body), its text and the command it makes.  The
// library reads the file's bytes from memory, one logical line at a time,
// so each line's first and last physical line are known exactly; Include
// lines are recorded but not carried out.
#ifndef VARNEL_TOOLS_CONFIGURATION_LINES_HPP
#define VARNEL_TOOLS_CONFIGURATION_LINES_HPP

#include <varnel.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_tools {

// The texts the application receives as the command's arguments: the body
// of a here-document (a string option whose one slot is empty), or the
// argument slots.  They point into the command.
std::vector<std::string_view> received_arguments(const varnel_command *command);

// The blanks of the library's tokenizer.
bool is_blank(char c);

// Where the parts of a line's text begin: its name, after the leading
// blanks; the blanks after the name; the arguments after them.
struct line_layout {
    size_t name_start;
    size_t name_end;
    size_t arguments_start;
};

line_layout layout_of(std::string_view text);

// An option of the table a file is read with: its name and VARNEL_TYPE_*.
// Every other name is taken by a catch-all.
struct option_kind {
    std::string name;
    int type;
};

// What a handler would receive of a line.
struct received_command {
    // The option's name; for a name of the catch-all, as written.
    std::string name;
    std::vector<std::string> arguments;
    // The one argument is the body of a here-document.
    bool here_document = false;
    bool operator==(const received_command &) const = default;
};

struct logical_line {
    // Its physical lines, counted from 1; a here-document runs to its
    // closing marker.
    long first_line;
    long last_line;
    // As the library read it: continued lines joined, the line ending of the
    // last one kept; the byte-order mark of a first line left out.
    std::string text;
    // The command of a line that is no comment or blank line.
    std::optional<received_command> command;
    // Where the comment that ends the arguments begins in text, when one
    // does.
    std::optional<size_t> comment;
};

struct configuration_lines {
    std::vector<logical_line> lines;
    // The first physical line longer than the library takes in one piece,
    // or 0: the lines from there on are not what the library's parse loops
    // make of them.
    long over_long_line = 0;
};

// The lines of bytes, the content of the file name (which Include lines
// would resolve against), read with a table of options (the catch-all
// after them) and flags.
configuration_lines read_configuration_lines(std::string_view bytes, const std::string &name,
                                             std::span<const option_kind> options,
                                             unsigned long flags);

// The commands of lines, in order.
std::vector<received_command> commands_of(const configuration_lines &lines);

// The physical lines of bytes, each with its line feed (the last one may
// lack it).
std::vector<std::string_view> physical_lines(std::string_view bytes);

} // namespace varnel_tools

#endif
