// Reading a declaration file with the library, one declaration a line, and
// checking arguments against a declaration with the strict readers.
#include "declared_options.hpp"

#include <climits>
#include <exception>
#include <limits>
#include <new>
#include <utility>

namespace varnel_tools {

namespace {

struct named_kind {
    std::string_view name;
    value_kind kind;
};

constexpr named_kind kind_names[] = {
    {"toggle", value_kind::toggle},     {"bool", value_kind::boolean},
    {"long", value_kind::integer},      {"double", value_kind::real},
    {"size", value_kind::size},         {"duration", value_kind::duration},
    {"choice", value_kind::choice},     {"string", value_kind::string},
    {"list", value_kind::list},         {"raw", value_kind::raw},
};

constexpr std::string_view default_keyword = "default";

// What a refusal says is expected where the kind may stand, and after it.
constexpr std::string_view kind_or_keyword_expected =
    "a kind (toggle, bool, long, double, size, duration, choice, string, list or raw) or "
    "required, repeatable, secret or default";
constexpr std::string_view keyword_expected = "required, repeatable, secret or default";

// The library's notice of a line that a NUL byte cuts short.
constexpr std::string_view nul_notice = "NUL byte in the line";

std::optional<value_kind> kind_named(std::string_view word)
{
    for (const named_kind &entry : kind_names)
        if (entry.name == word)
            return entry.kind;
    return std::nullopt;
}

struct named_flag {
    std::string_view name;
    bool option_declaration::*flag;
};

constexpr named_flag flag_names[] = {
    {"required", &option_declaration::required},
    {"repeatable", &option_declaration::repeatable},
    {"secret", &option_declaration::secret},
};

// The flag of declaration that word names, or null.
bool *flag_named(option_declaration &declaration, std::string_view word)
{
    for (const named_flag &entry : flag_names)
        if (entry.name == word)
            return &(declaration.*entry.flag);
    return nullptr;
}

// A word that ends the words of a choice.
bool is_keyword(std::string_view word)
{
    if (word == default_keyword)
        return true;
    for (const named_flag &entry : flag_names)
        if (entry.name == word)
            return true;
    return false;
}

// Kinds whose option takes exactly one argument.
bool takes_one_value(value_kind kind)
{
    return kind != value_kind::any && kind != value_kind::list && kind != value_kind::raw;
}

// The one argument of command read by the strict reader of the kind.
const char *check_value(const option_declaration &declaration, const varnel_command *command)
{
    switch (declaration.kind) {
    case value_kind::boolean: {
        int value;
        return varnel_arg_bool(command, 0, &value);
    }
    case value_kind::integer: {
        long value;
        return varnel_arg_long(command, 0, declaration.long_min, declaration.long_max, &value);
    }
    case value_kind::real: {
        double value;
        return varnel_arg_double(command, 0, declaration.real_min, declaration.real_max, &value);
    }
    case value_kind::size: {
        unsigned long long value;
        return varnel_arg_size(command, 0, declaration.max, &value);
    }
    case value_kind::duration: {
        unsigned long long value;
        return varnel_arg_duration(command, 0, declaration.max, &value);
    }
    case value_kind::choice: {
        int value;
        return varnel_arg_choice(command, 0, declaration.choices.data(), &value);
    }
    case value_kind::any:
    case value_kind::toggle:
    case value_kind::string:
    case value_kind::list:
    case value_kind::raw:
        break;
    }
    return nullptr;
}

// The untokenized rest of a long line (its 16th argument) split the way the
// library splits a line.  The command is released with the object.
class tokenized_text {
public:
    tokenized_text(varnel_parser *parser, std::string text) : text_(std::move(text))
    {
        static const varnel_option words_only = {"", VARNEL_TYPE_LIST, nullptr, nullptr, 0};
        varnel_set_command(parser, &words_only, text_.data(), &command_);
        if (!command_.data.args) {
            varnel_free_command(&command_);
            throw std::bad_alloc();
        }
    }
    ~tokenized_text() { varnel_free_command(&command_); }
    tokenized_text(const tokenized_text &) = delete;
    tokenized_text &operator=(const tokenized_text &) = delete;

    const varnel_command &command() const { return command_; }

private:
    std::string text_;
    varnel_command command_{};
};

// Every word of a declaration line: a line of more than 15 words hands the
// rest over untokenized as its 16th argument, and a choice may well be
// longer.
std::vector<std::string> line_words(const varnel_command &line)
{
    std::vector<std::string> words;
    std::optional<tokenized_text> rest;
    const varnel_command *part = &line;
    for (;;) {
        const bool continues = part->arg_count == VARNEL_ARG_SLOTS;
        const int own = continues ? VARNEL_ARG_SLOTS - 1 : part->arg_count;
        for (int slot = 0; slot < own; ++slot)
            if (const char *word = part->data.args[slot])
                words.emplace_back(word);
        if (!continues)
            return words;
        std::string text = part->data.args[VARNEL_ARG_SLOTS - 1];
        rest.emplace(line.parser, std::move(text));
        part = &rest->command();
    }
}

// The words of one line into a declaration; refusals name the option and
// the word as the strict readers do ("Option 'Port', argument 2 'x':
// expected ...").
class line_parser {
public:
    line_parser(const varnel_command &line, const std::vector<std::string> &words,
                option_declaration &declaration)
        : line_(line), words_(words), declaration_(declaration)
    {
        for (const std::string &word : words_)
            pointers_.push_back(const_cast<char *>(word.c_str()));
        probe_ = line;
        probe_.arg_count = static_cast<int>(words_.size());
        probe_.data.args = pointers_.data();
    }

    // The problem of the line, or nullopt.
    std::optional<std::string> parse()
    {
        if (std::optional<std::string> problem = read_kind())
            return problem;
        if (std::optional<std::string> problem = read_keywords())
            return problem;
        return check_default();
    }

private:
    // The kind and its limits, when the line begins with a kind.
    std::optional<std::string> read_kind()
    {
        const std::optional<value_kind> kind =
            words_.empty() ? std::nullopt : kind_named(words_[0]);
        if (!kind)
            return std::nullopt;
        declaration_.kind = *kind;
        next_ = 1;
        switch (*kind) {
        case value_kind::integer:
            return read_limits(varnel_arg_long, LONG_MIN, LONG_MAX, declaration_.long_min,
                               declaration_.long_max);
        case value_kind::real:
            return read_limits(varnel_arg_double, -std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::max(), declaration_.real_min,
                               declaration_.real_max);
        case value_kind::size:
            return read_bound(varnel_arg_size);
        case value_kind::duration:
            return read_bound(varnel_arg_duration);
        case value_kind::choice:
            return read_choices();
        case value_kind::any:
        case value_kind::toggle:
        case value_kind::boolean:
        case value_kind::string:
        case value_kind::list:
        case value_kind::raw:
            break;
        }
        return std::nullopt;
    }

    // MIN and MAX, read as the values themselves are; MAX at least MIN.
    template <class T>
    std::optional<std::string> read_limits(const char *(*read)(const varnel_command *, int, T, T,
                                                               T *),
                                           T lowest, T highest, T &min, T &max)
    {
        if (const char *message = read(&probe_, argument(), lowest, highest, &min))
            return message;
        ++next_;
        if (const char *message = read(&probe_, argument(), min, highest, &max))
            return message;
        ++next_;
        return std::nullopt;
    }

    std::optional<std::string> read_bound(const char *(*read)(const varnel_command *, int,
                                                              unsigned long long,
                                                              unsigned long long *))
    {
        if (const char *message =
                read(&probe_, argument(), std::numeric_limits<unsigned long long>::max(),
                     &declaration_.max))
            return message;
        ++next_;
        return std::nullopt;
    }

    std::optional<std::string> read_choices()
    {
        while (next_ < words_.size() && !is_keyword(words_[next_]))
            declaration_.choice_words.push_back(words_[next_++]);
        if (declaration_.choice_words.empty())
            return refusal("a choice word (required, repeatable, secret and default are keywords)");
        for (const std::string &word : declaration_.choice_words)
            declaration_.choices.push_back(word.c_str());
        declaration_.choices.push_back(nullptr);
        return std::nullopt;
    }

    // The flags in any order, each once, then default and its values.
    std::optional<std::string> read_keywords()
    {
        for (; next_ < words_.size(); ++next_) {
            const std::string &word = words_[next_];
            if (word == default_keyword) {
                declaration_.default_arguments.emplace(words_.begin() + next_ + 1, words_.end());
                return std::nullopt;
            }
            bool *flag = flag_named(declaration_, word);
            if (!flag)
                return refusal(next_ == 0 ? kind_or_keyword_expected : keyword_expected);
            if (*flag)
                return refusal("each of required, repeatable and secret at most once");
            *flag = true;
        }
        return std::nullopt;
    }

    // The default, checked as a setting of the option would be.
    std::optional<std::string> check_default() const
    {
        if (!declaration_.default_arguments)
            return std::nullopt;
        if (declaration_.required)
            return "Option '" + std::string(line_.name) + "': a required option takes no default";
        std::vector<char *> values;
        for (const std::string &value : *declaration_.default_arguments)
            values.push_back(const_cast<char *>(value.c_str()));
        const varnel_option option = {declaration_.name.c_str(), table_type(declaration_.kind),
                                      nullptr, nullptr, 0};
        varnel_command setting = line_;
        setting.option = &option;
        setting.arg_count = static_cast<int>(values.size());
        setting.data.args = values.data();
        setting.data.text = nullptr;
        if (const char *message = check_arguments(declaration_, &setting))
            return "default: " + std::string(message);
        return std::nullopt;
    }

    int argument() const { return static_cast<int>(next_); }

    // "Option 'NAME', argument N 'WORD': expected " and what, for the word
    // at next_.
    std::string refusal(std::string_view expected) const
    {
        std::string text = "Option '" + std::string(line_.name) + "', argument " +
                           std::to_string(next_ + 1);
        if (next_ < words_.size())
            text += " '" + words_[next_] + "'";
        else
            text += " missing";
        text += ": expected ";
        text += expected;
        return text;
    }

    const varnel_command &line_;
    const std::vector<std::string> &words_;
    option_declaration &declaration_;
    // The line's command with every word as an argument, for the strict
    // readers of the limits.
    std::vector<char *> pointers_;
    varnel_command probe_{};
    // The word read next.
    size_t next_ = 0;
};

} // namespace

int table_type(value_kind kind)
{
    switch (kind) {
    case value_kind::toggle:
        return VARNEL_TYPE_TOGGLE;
    case value_kind::string:
        return VARNEL_TYPE_STRING;
    case value_kind::raw:
        return VARNEL_TYPE_RAW;
    case value_kind::any:
    case value_kind::boolean:
    case value_kind::integer:
    case value_kind::real:
    case value_kind::size:
    case value_kind::duration:
    case value_kind::choice:
    case value_kind::list:
        break;
    }
    return VARNEL_TYPE_LIST;
}

const char *check_arguments(const option_declaration &declaration, const varnel_command *command)
{
    if (!takes_one_value(declaration.kind))
        return nullptr;
    if (const char *message = varnel_expect_args(command, 1, 1))
        return message;
    return check_value(declaration, command);
}

const char *check_setting(const option_declaration &declaration, const varnel_command *command)
{
    // The library reports a missing argument itself for the types it converts.
    const int type = command->option->type;
    if (command->arg_count == 0 && (type == VARNEL_TYPE_TOGGLE || type == VARNEL_TYPE_STRING))
        return nullptr;
    return check_arguments(declaration, command);
}

const option_declaration *declared_options::find(std::string_view name) const
{
    const auto found = by_name_.find(name);
    return found == by_name_.end() ? nullptr : found->second;
}

// The library reads the file with a catch-all table, so every line reaches
// on_line with its name and words.  Under VARNEL_LINT the library tells of a
// NUL byte, which would otherwise cut a line short without a word; the
// other notices change nothing and are dropped.
class declared_options::file_reader {
public:
    file_reader(declared_options &into, const reporter &report) : into_(into), report_(report) {}

    outcome read(const char *path)
    {
        const varnel_option table[] = {{"", VARNEL_TYPE_ANY_NAME, on_line, nullptr, 0}};
        varnel_parser *parser = varnel_create(path, table, this, VARNEL_LINT);
        if (!parser)
            return outcome::not_opened;
        varnel_callback(parser, VARNEL_HOOK_ERRORS, reinterpret_cast<varnel_hook>(on_diagnostic));
        varnel_callback(parser, VARNEL_HOOK_CONTEXT, reinterpret_cast<varnel_hook>(on_command));
        varnel_command_loop(parser);
        varnel_cleanup(parser);
        return problems_ > 0 ? outcome::bad_lines : outcome::read;
    }

private:
    // A line's message stays here until the library has reported it.
    static const char *on_line(varnel_command *command, void *user_context) noexcept
    {
        auto *self = static_cast<file_reader *>(user_context);
        if (self->command_cut_)
            return nullptr;
        try {
            std::optional<std::string> problem = self->declare(*command);
            if (!problem)
                return nullptr;
            self->message_ = std::move(*problem);
        } catch (const std::exception &) {
            return "out of memory while reading this declaration";
        }
        return self->message_.c_str();
    }

    // Runs before every command, Include too: it tells whether the command
    // is what a NUL byte left of its line.
    static const char *on_command(varnel_command *command, unsigned long) noexcept
    {
        auto *self = static_cast<file_reader *>(command->user_context);
        self->command_cut_ =
            command->parser == self->cut_parser_ && command->parser->line_number == self->cut_line_;
        self->cut_parser_ = nullptr;
        return nullptr;
    }

    static int on_diagnostic(varnel_parser *parser, int severity, unsigned long code,
                             const char *message) noexcept
    {
        auto *self = static_cast<file_reader *>(parser->user_context);
        const bool lint_kind = code == VARNEL_E_SUSPICIOUS || code >= VARNEL_E_OPEN_QUOTE;
        if (!lint_kind) {
            self->forward(parser, severity, code, message);
        } else if (code == VARNEL_E_CONTROL_CHARACTER &&
                   std::string_view(message).starts_with(nul_notice)) {
            self->cut_parser_ = parser;
            self->cut_line_ = parser->line_number;
            self->forward(parser, VARNEL_SEV_ERROR, VARNEL_E_SYNTAX,
                          "not an option name: a NUL byte in the line");
        }
        return 0;
    }

    void forward(const varnel_parser *parser, int severity, unsigned long code,
                 std::string_view message)
    {
        ++problems_;
        report_(parser, severity, code, message);
    }

    // Adds the declaration of the line; its problem, or nullopt.
    std::optional<std::string> declare(const varnel_command &line)
    {
        if (const option_declaration *earlier = into_.find(line.name))
            return "Option '" + std::string(line.name) + "' is already declared at " +
                   earlier->origin;
        const std::vector<std::string> words = line_words(line);
        option_declaration &declaration = into_.declarations_.emplace_back();
        std::optional<std::string> problem;
        try {
            declaration.name = line.name;
            declaration.origin = std::string(line.parser->file_name) + ":" +
                                 std::to_string(line.parser->line_number);
            problem = line_parser(line, words, declaration).parse();
            if (!problem)
                into_.by_name_.emplace(declaration.name, &declaration);
        } catch (...) {
            into_.declarations_.pop_back();
            throw;
        }
        if (problem)
            into_.declarations_.pop_back();
        return problem;
    }

    declared_options &into_;
    const reporter &report_;
    // Diagnostics forwarded.
    unsigned long problems_ = 0;
    // Where the last NUL byte was reported, until the next command.
    const varnel_parser *cut_parser_ = nullptr;
    long cut_line_ = 0;
    // The command being handled is what a NUL byte left of its line.
    bool command_cut_ = false;
    std::string message_;
};

declared_options::outcome declared_options::read_file(const char *path, const reporter &report)
{
    return file_reader(*this, report).read(path);
}

} // namespace varnel_tools
