// Collecting the settings of a parse and writing the effective
// configuration: arguments quoted by the library so that a parse reads them
// back, a string value of several lines as a here-document.
#include "effective_configuration.hpp"

#include "text_output.hpp"

#include <algorithm>
#include <optional>

namespace varnel_tools {

namespace {

constexpr std::string_view hidden_value = "***";
constexpr std::string_view default_origin = "default";

bool any_line_begins_with(std::string_view body, std::string_view marker)
{
    for (size_t start = 0; start <= body.size();) {
        if (body.substr(start).starts_with(marker))
            return true;
        const size_t end = body.find('\n', start);
        if (end == std::string_view::npos)
            return false;
        start = end + 1;
    }
    return false;
}

// A marker that begins no line of body: EOF, EOF2, EOF3, ...
std::string marker_for(std::string_view body)
{
    std::string marker = "EOF";
    for (int number = 2; any_line_begins_with(body, marker); ++number)
        marker = "EOF" + std::to_string(number);
    return marker;
}

// One argument as a line would hold it.  What no line can hold (an empty
// argument, a line feed, more than an argument's characters) is written in
// double quotes with the escapes of the plain form.
void append_argument(std::string &out, const std::string &argument)
{
    if (const std::optional<std::string> quoted = written_argument(argument.c_str())) {
        out += *quoted;
        return;
    }
    out += '"';
    append_plain(out, argument);
    out += '"';
}

} // namespace

std::string effective_configuration::key_of(std::string_view name) const
{
    std::string key(name);
    if (flags_ & VARNEL_IGNORE_CASE)
        std::transform(key.begin(), key.end(), key.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
    return key;
}

void effective_configuration::add(const varnel_command *command,
                                  const option_declaration *declaration)
{
    setting value{command->name,
                  {},
                  std::string(command->parser->file_name) + ":" +
                      std::to_string(command->parser->line_number),
                  declaration,
                  command->option->type == VARNEL_TYPE_STRING};
    for (std::string_view argument : received_arguments(command))
        value.arguments.emplace_back(argument);
    const auto [found, added] = index_of_key_.try_emplace(key_of(command->name), options_.size());
    if (added)
        options_.emplace_back();
    options_[found->second].push_back(std::move(value));
}

void effective_configuration::write(std::string &out, const setting &value,
                                    const effective_form &form)
{
    const bool hidden = value.declaration && value.declaration->secret && !form.show_secrets;
    if (form.json) {
        out += "{\"name\":";
        append_json_string(out, value.name);
        out += ",\"args\":[";
        if (hidden) {
            append_json_string(out, hidden_value);
        } else {
            const char *separator = "";
            for (const std::string &argument : value.arguments) {
                out += separator;
                append_json_string(out, argument);
                separator = ",";
            }
        }
        out += "],\"origin\":";
        append_json_string(out, value.origin);
        out += "}\n";
        return;
    }
    std::string origin;
    if (form.show_origin) {
        origin = " # ";
        append_unquoted(origin, value.origin);
    }
    append_unquoted(out, value.name);
    if (hidden) {
        out += ' ';
        out += hidden_value;
    } else if (value.string_option && value.arguments.size() == 1 &&
               value.arguments[0].find('\n') != std::string::npos) {
        // A here-document: the origin follows the closing marker, where the
        // rest of the line is no part of the body.
        const std::string &body = value.arguments[0];
        const std::string marker = marker_for(body);
        out += " <<" + marker + "\n" + body + "\n" + marker + origin + "\n";
        return;
    } else {
        for (const std::string &argument : value.arguments) {
            out += ' ';
            append_argument(out, argument);
        }
    }
    out += origin;
    out += '\n';
}

std::string effective_configuration::text(const declared_options &declarations,
                                          const effective_form &form) const
{
    auto is_default = [&](const setting &value) {
        return form.non_default && value.declaration && value.declaration->default_arguments &&
               *value.declaration->default_arguments == value.arguments;
    };
    std::string out;
    for (const std::vector<setting> &settings : options_) {
        const option_declaration *declaration = settings.back().declaration;
        const bool every_setting = declaration && declaration->repeatable;
        for (auto value = every_setting ? settings.begin() : settings.end() - 1;
             value != settings.end(); ++value)
            if (!is_default(*value))
                write(out, *value, form);
    }
    for (const option_declaration &declaration : declarations.all()) {
        if (!declaration.default_arguments || index_of_key_.count(key_of(declaration.name)))
            continue;
        const setting value{declaration.name, *declaration.default_arguments,
                            std::string(default_origin), &declaration,
                            declaration.kind == value_kind::string};
        if (!is_default(value))
            write(out, value, form);
    }
    return out;
}

} // namespace varnel_tools
