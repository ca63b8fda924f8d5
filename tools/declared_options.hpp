// The options an application declares, read from a declaration file: one
// option a line, NAME [KIND [LIMITS...]] [required] [repeatable] [secret]
// [default VALUE...].  The file is a configuration file of its own, read by
// the library (comments, quotes, ${VAR}, Include all work there); each
// declaration then checks the arguments of its option in another file with
// the library's strict readers, so a tool reports what the application
// itself would.
#ifndef VARNEL_TOOLS_DECLARED_OPTIONS_HPP
#define VARNEL_TOOLS_DECLARED_OPTIONS_HPP

#include <varnel.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varnel_tools {

// What the arguments of an option must be.
enum class value_kind {
    any,      // a bare name: any arguments
    toggle,   // one argument, read as on/off by the library (VARNEL_TYPE_TOGGLE)
    boolean,  // bool: one argument of varnel_arg_bool
    integer,  // long MIN MAX: one argument of varnel_arg_long
    real,     // double MIN MAX: one argument of varnel_arg_double
    size,     // size MAX: one argument of varnel_arg_size
    duration, // duration MAX: one argument of varnel_arg_duration, in milliseconds
    choice,   // choice WORD...: one argument of varnel_arg_choice
    string,   // one argument or a here-document (VARNEL_TYPE_STRING)
    list,     // any arguments, said explicitly
    raw,      // any arguments, and the untouched argument text (VARNEL_TYPE_RAW)
};

// One line of a declaration file.  It never moves once read: the choices
// point into choice_words, and option tables built from it point at it.
struct option_declaration {
    option_declaration() = default;
    option_declaration(const option_declaration &) = delete;
    option_declaration &operator=(const option_declaration &) = delete;

    // As written at the start of the line.
    std::string name;
    value_kind kind = value_kind::any;
    // The bounds of integer and real.
    long long_min = 0;
    long long_max = 0;
    double real_min = 0;
    double real_max = 0;
    // The bound of size (bytes) and duration (milliseconds).
    unsigned long long max = 0;
    // The words of choice, and pointers to them ended by a null, as
    // varnel_arg_choice takes them.
    std::vector<std::string> choice_words;
    std::vector<const char *> choices;
    // The configuration must set it.
    bool required = false;
    // It may be set more than once (each setting counts).
    bool repeatable = false;
    // Its values are not to be shown.
    bool secret = false;
    // The arguments of "default" (possibly none), when it was given.
    std::optional<std::vector<std::string>> default_arguments;
    // FILE:LINE of the declaration.
    std::string origin;
};

// The option table type a declared option is entered with.
int table_type(value_kind kind);

// Null when the arguments of command fit declaration; otherwise the message
// an application checking them with the library's strict readers gets (held
// by the calling thread until its next such check).
const char *check_arguments(const option_declaration &declaration, const varnel_command *command);

// check_arguments for a setting the library has built for declaration's
// option: null also when the library has reported the setting itself (a
// string or toggle without an argument).
const char *check_setting(const option_declaration &declaration, const varnel_command *command);

// The declarations of every file read, in the order of their lines.
class declared_options {
public:
    // Receives each diagnostic of reading a file, as an error handler would:
    // the library's own and one per bad declaration line.
    using reporter = std::function<void(const varnel_parser *parser, int severity,
                                        unsigned long code, std::string_view message)>;

    enum class outcome {
        read,       // every line declared an option
        bad_lines,  // something was reported; the good lines are kept
        not_opened, // the file cannot be opened (the library wrote why, errno tells)
    };

    // Reads the declaration file at path; a name declared by an earlier line,
    // of this file or of one read before, is a bad line.
    outcome read_file(const char *path, const reporter &report);

    const std::deque<option_declaration> &all() const { return declarations_; }

    // The declaration of exactly name, or null.
    const option_declaration *find(std::string_view name) const;

private:
    // Reads one file into declarations_.
    class file_reader;

    // A deque: declarations stay where they are as more are added.
    std::deque<option_declaration> declarations_;
    // Each declaration by its name, which it holds.
    std::unordered_map<std::string_view, const option_declaration *> by_name_;
};

} // namespace varnel_tools

#endif
