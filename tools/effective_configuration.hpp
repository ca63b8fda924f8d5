// The effective configuration of a parse: what each option ends up with
// (the last setting, or every setting of a repeatable one), where it came
// from, and the declared defaults of the options no line set, written one
// line an option as a configuration file would hold it, or as JSON.
#ifndef VARNEL_TOOLS_EFFECTIVE_CONFIGURATION_HPP
#define VARNEL_TOOLS_EFFECTIVE_CONFIGURATION_HPP

#include "configuration_lines.hpp"
#include "declared_options.hpp"

#include <varnel.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varnel_tools {

// How the effective configuration is written.
struct effective_form {
    bool json = false;
    // "# FILE:LINE" after each line of the plain form (JSON always has it).
    bool show_origin = false;
    // The values of secret options as they are, not as ***.
    bool show_secrets = false;
    // Only values whose arguments differ from their declared default's.
    bool non_default = false;
};

class effective_configuration {
public:
    // flags: the parser's; under VARNEL_IGNORE_CASE names that differ in
    // case are one option.
    explicit effective_configuration(unsigned long flags) : flags_(flags) {}

    // A setting the parse accepted; declaration is that of its option, or
    // null for an option that none declares.
    void add(const varnel_command *command, const option_declaration *declaration);

    // Every option set, in the order of its first setting, then the declared
    // defaults of the options not set, in the order of declarations.
    std::string text(const declared_options &declarations, const effective_form &form) const;

private:
    struct setting {
        std::string name;
        std::vector<std::string> arguments;
        // FILE:LINE, "default", or "<command line>:N" (the origin of an
        // override is its file name).
        std::string origin;
        const option_declaration *declaration;
        // A string option, whose one value may be a here-document.
        bool string_option;
    };

    std::string key_of(std::string_view name) const;
    static void write(std::string &out, const setting &value, const effective_form &form);

    unsigned long flags_;
    // The settings of each option, in parse order; the options in the order
    // of their first setting.
    std::vector<std::vector<setting>> options_;
    std::unordered_map<std::string, size_t> index_of_key_;
};

} // namespace varnel_tools

#endif
