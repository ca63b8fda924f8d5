// varnel.hpp - the C++ interface of libvarnel, over the C API of varnel.h.
//
// Header-only, C++17 or later.  varnel::parser owns a parser and everything
// its callbacks need: the option tables made from varnel::option lists, the
// std::function objects behind every handler, the error handler and the
// context checker, and the texts of the messages they answer with.  It is
// move-only; destroying it releases the C parser, and no path leaks.
//
//     auto config = varnel::parser::open("app.conf", {
//         {"Listen", VARNEL_TYPE_LONG, [&](const varnel::command &line) -> varnel::result {
//              if (line.number() <= 0 || line.number() > 65535)
//                  return "Listen wants a port number";
//              port = line.number();
//              return std::nullopt;
//          }},
//         {"Plugin", VARNEL_TYPE_LIST, [&](const varnel::command &line) {
//              for (std::string_view argument : line.args())
//                  plugins.emplace_back(argument);
//          }},
//     });
//     if (!config)
//         return 1;          // cannot open (reported on stderr) or no memory
//     config->parse();       // true at the end of the file
//
// Options may also be bound straight to a variable, with their bounds or
// choices, so that a reader needs no handler bodies at all:
//
//     auto config = varnel::parser::open("app.conf", {
//         varnel::bind_long("Port", port, 1, 65535),
//         varnel::bind_choice("LogLevel", level, {"error", "warning", "info"}),
//         varnel::bind_duration("Timeout", timeout, std::chrono::minutes(5)),
//         varnel::bind_list("AllowHost", hosts),
//     });
//     if (!config || !config->parse() || config->diagnostic_count(VARNEL_SEV_WARNING))
//         return 1;
//
// and a handler reads typed arguments with command::arg_long() and its
// siblings, which give the value or the message to return.
//
// Failure never needs exceptions: the factories give an empty std::optional
// and register_options() false when the library fails (the C++ side's own
// allocations throw std::bad_alloc as usual, and nothing leaks then either).
// No exception crosses the C library: a handler or context checker that
// throws answers with the exception's what() as the line's message, and a
// throwing error handler stops the parse.  The header also compiles, and
// works, with exceptions disabled.
//
// The application's user_context is passed through untouched (the C++ side
// reaches its callbacks without it), so C handlers registered on the same
// parser keep working.  Everything handed to a callback (command, diagnostic,
// the string_views in them) is valid only during the call.
#ifndef VARNEL_HPP
#define VARNEL_HPP

#include "varnel.h"

#if __cplusplus < 201703L
#error "varnel.hpp needs C++17 or later"
#endif

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#if defined(__cpp_exceptions)
#include <stdexcept>
#endif
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace varnel {

// What a handler or the context checker answers: std::nullopt for success
// (or acceptance), a message for failure (or rejection).  The message is
// reported by parse() like a C handler's, with the file name and line.
using result = std::optional<std::string>;

// The arguments of a command as string_views, in order: data.args of the C
// record up to its first empty slot (so none after a here-document).
class arguments {
public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        iterator() noexcept = default;
        explicit iterator(char *const *slot) noexcept : slot_(slot) {}

        std::string_view operator*() const noexcept { return *slot_; }
        iterator &operator++() noexcept
        {
            ++slot_;
            return *this;
        }
        iterator operator++(int) noexcept
        {
            iterator before = *this;
            ++slot_;
            return before;
        }
        friend bool operator==(iterator a, iterator b) noexcept { return a.slot_ == b.slot_; }
        friend bool operator!=(iterator a, iterator b) noexcept { return a.slot_ != b.slot_; }

    private:
        char *const *slot_ = nullptr;
    };

    arguments(char *const *slots, std::size_t count) noexcept : slots_(slots), count_(count) {}

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    // index must be below size().
    std::string_view operator[](std::size_t index) const noexcept { return slots_[index]; }
    iterator begin() const noexcept { return iterator(slots_); }
    iterator end() const noexcept { return iterator(slots_ + count_); }

private:
    char *const *slots_;
    std::size_t count_;
};

// The value of a typed argument, or the message that says why there is none
// (see command::arg_long() and the others).  With exceptions, value()
// throws argument_error with the message, which a handler may simply let
// through: the message becomes the line's.
#if defined(__cpp_exceptions)
class argument_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
#endif

template <class T>
class checked {
public:
    // A value.
    checked(T value) : value_(std::move(value)) {}
    // No value, for the reason message.
    static checked refused(std::string message)
    {
        checked refusal{T()};
        refusal.message_ = std::move(message);
        return refusal;
    }

    bool has_value() const noexcept { return !message_; }
    explicit operator bool() const noexcept { return has_value(); }
    // The value; only when has_value().
    const T &operator*() const noexcept { return value_; }
    // nullopt with a value, else the message: what a handler returns.
    const result &error() const noexcept { return message_; }
#if defined(__cpp_exceptions)
    // The value, or argument_error with the message.
    const T &value() const
    {
        if (message_)
            throw argument_error(*message_);
        return value_;
    }
#endif

private:
    T value_;
    result message_;
};

// A view of the varnel_command a handler or the checker is given; copy what
// you keep, for its texts are released when the callback returns.
class command {
public:
    explicit command(varnel_command &raw) noexcept : raw_(&raw) {}

    // The option's name; for VARNEL_TYPE_ANY_NAME (and the catch-all) the
    // name as written in the line.
    std::string_view name() const noexcept { return raw_->name; }
    arguments args() const noexcept { return arguments(raw_->data.args, present_arguments()); }
    // data.text: a string option's value or here-document body, a raw
    // option's whole argument text; empty when there is none (has_text()).
    bool has_text() const noexcept { return raw_->data.text != nullptr; }
    std::string_view text() const noexcept
    {
        return raw_->data.text ? std::string_view(raw_->data.text) : std::string_view();
    }
    // data.number: a toggle's 0 or 1, a long option's integer.
    long number() const noexcept { return raw_->data.number; }
    // data.real: a double option's value.
    double real() const noexcept { return raw_->data.real; }
    // The file the line came from (an included file's own name) and the
    // number of its last physical line.
    std::string_view file() const noexcept { return raw_->parser->file_name; }
    long line() const noexcept { return raw_->parser->line_number; }
    // The option's context value, as the context checker receives it.
    unsigned long context() const noexcept { return raw_->option->context; }
    void *user_context() const noexcept { return raw_->user_context; }
    varnel_parser *parser() const noexcept { return raw_->parser; }
    varnel_command *raw() const noexcept { return raw_; }

    // Reports message verbatim through varnel_warning() on the line's parser,
    // with the file name and line number.  Returns the error handler's
    // answer (nonzero: it asked to stop), 0 without one.
    int report(int severity, unsigned long code, std::string_view message) const noexcept
    {
        int length = message.size() > INT_MAX ? INT_MAX : static_cast<int>(message.size());
        const char *text = message.empty() ? "" : message.data();
        return varnel_warning(raw_->parser, severity, code, "%.*s", length, text);
    }

    // Reads argument index (0 is the first) strictly, as the varnel_arg_*
    // operation of the same name does: the value, or the message naming the
    // option, the argument and what was expected.
    checked<long> arg_long(int index, long min = LONG_MIN, long max = LONG_MAX) const
    {
        long value = 0;
        const char *message = varnel_arg_long(raw_, index, min, max, &value);
        return answer(message, value);
    }
    checked<double> arg_double(int index, double min = -DBL_MAX, double max = DBL_MAX) const
    {
        double value = 0;
        const char *message = varnel_arg_double(raw_, index, min, max, &value);
        return answer(message, value);
    }
    checked<bool> arg_bool(int index) const
    {
        int value = 0;
        const char *message = varnel_arg_bool(raw_, index, &value);
        return answer(message, value != 0);
    }
    // The index of the matching choice.
    checked<int> arg_choice(int index, const std::vector<std::string> &choices) const
    {
        std::vector<const char *> texts;
        texts.reserve(choices.size() + 1);
        for (const std::string &choice : choices)
            texts.push_back(choice.c_str());
        texts.push_back(nullptr);
        int value = 0;
        const char *message = varnel_arg_choice(raw_, index, texts.data(), &value);
        return answer(message, value);
    }
    // Bytes, with an optional k, m, g or t.
    checked<unsigned long long> arg_size(int index, unsigned long long max = ULLONG_MAX) const
    {
        unsigned long long value = 0;
        const char *message = varnel_arg_size(raw_, index, max, &value);
        return answer(message, value);
    }
    // A number with ms, s, m, h or d (seconds without).
    checked<std::chrono::milliseconds>
    arg_duration(int index,
                 std::chrono::milliseconds max = std::chrono::milliseconds::max()) const
    {
        using rep = std::chrono::milliseconds::rep;
        const auto most = static_cast<unsigned long long>(std::max<rep>(max.count(), 0));
        unsigned long long value = 0;
        const char *message = varnel_arg_duration(raw_, index, most, &value);
        return answer(message, std::chrono::milliseconds(static_cast<rep>(value)));
    }
    // nullopt when the command has min to max arguments (max -1: any
    // number from min), else the message.
    result expect_args(int min, int max = -1) const
    {
        const char *message = varnel_expect_args(raw_, min, max);
        return message ? result(std::in_place, message) : std::nullopt;
    }

private:
    // The C operations' answer: the value, or a copy of the message (which
    // the next call on this thread would overwrite).
    template <class T>
    static checked<T> answer(const char *message, T value)
    {
        if (message)
            return checked<T>::refused(message);
        return checked<T>(std::move(value));
    }

    std::size_t present_arguments() const noexcept
    {
        std::size_t count = 0;
        if (raw_->data.args)
            while (count < static_cast<std::size_t>(raw_->arg_count) && raw_->data.args[count])
                ++count;
        return count;
    }

    varnel_command *raw_;
};

// One diagnostic, as the error handler receives it.
struct diagnostic {
    // The parser reported on: for a line of an included file, its own.
    varnel_parser *parser;
    // VARNEL_SEV_*.
    int severity;
    // VARNEL_E_*.
    unsigned long code;
    // Without file name and line number; at most 4095 characters.
    std::string_view message;

    std::string_view file() const noexcept { return parser->file_name; }
    long line() const noexcept { return parser->line_number; }
};

namespace detail {

// Calls f and turns what it returns into a result: void and a null pointer
// are success, a text (const char *, std::string, std::string_view, result)
// is the message.
template <class F, class... Args>
result call_for_result(F &f, Args &&...args)
{
    using answer = std::invoke_result_t<F &, Args...>;
    if constexpr (std::is_void_v<answer> || std::is_null_pointer_v<answer>) {
        std::invoke(f, std::forward<Args>(args)...);
        return std::nullopt;
    } else if constexpr (std::is_pointer_v<answer>) {
        const char *text = std::invoke(f, std::forward<Args>(args)...);
        return text ? result(std::in_place, text) : std::nullopt;
    } else {
        return result(std::invoke(f, std::forward<Args>(args)...));
    }
}

// A copyable callable that answers with a result, made from any callable
// that returns void, a text or a result.  Empty when made from nullptr.
template <class... Args>
class answering_function {
public:
    answering_function() noexcept = default;
    answering_function(std::nullptr_t) noexcept {}
    template <class F,
              class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, answering_function> &&
                                       !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
                                       std::is_invocable_v<std::decay_t<F> &, Args...>>>
    answering_function(F &&callable)
        : call_([f = std::decay_t<F>(std::forward<F>(callable))](Args... args) mutable {
              return call_for_result(f, std::forward<Args>(args)...);
          })
    {
    }

    explicit operator bool() const noexcept { return static_cast<bool>(call_); }
    result operator()(Args... args) const { return call_(std::forward<Args>(args)...); }

private:
    std::function<result(Args...)> call_;
};

} // namespace detail

// The handler of an option: called with the command of each line.  Any
// copyable callable taking const command & that returns void, a text
// (const char *, null for success), std::string or result.
using handler = detail::answering_function<const command &>;

// May veto a command before its handler runs: called with the command and
// the option's context; an answer with a message rejects the command and
// becomes the line's message (with VARNEL_SHARED_NAMES the search goes on in
// the later tables).  The same kinds of callables as a handler.
using context_checker = detail::answering_function<const command &, unsigned long>;

// Receives every diagnostic; true asks the running parse loop to stop.
using error_handler = std::function<bool(const diagnostic &)>;

// One option of a table.  A handler-less option is treated as unknown.  An
// option with an empty name is the table's catch-all (see catch_all()).
struct option {
    // As written at the start of lines; compared in at most its first
    // VARNEL_NAME_SIZE characters.
    std::string name;
    // VARNEL_TYPE_*: how the first argument is converted.
    int type = VARNEL_TYPE_LIST;
    handler on_line;
    // Handed to the context checker.
    unsigned long context = 0;
    // Flags (VARNEL_*) the handler needs its parser to read with: a parser
    // given the option sets them, whatever flags it was made with.
    unsigned long parser_flags = 0;
};

// The option that receives every line whose name no table knows, when it is
// in the table a parser is made with (the library's catch-all).  A table
// holds at most one; a later one replaces an earlier.
inline option catch_all(handler on_line, unsigned long context = 0)
{
    return option{std::string(), VARNEL_TYPE_ANY_NAME, std::move(on_line), context};
}

namespace detail {

// The handler of a bound option: one argument, read by read(line), stored
// into variable (converted to its type) when it is valid.
template <class T, class Read>
handler storing(T &variable, Read read)
{
    return [&variable, read](const command &line) -> result {
        if (result wrong = line.expect_args(1, 1))
            return wrong;
        auto got = read(line);
        if (!got)
            return got.error();
        variable = static_cast<T>(*got);
        return std::nullopt;
    };
}

} // namespace detail

// Options bound straight to a variable: each line of the option checks its
// one argument and stores it; a bad one is the line's message and leaves the
// variable as it was.  The variable must outlive the parse.
inline option bind_long(std::string name, long &variable, long min = LONG_MIN,
                        long max = LONG_MAX)
{
    return {std::move(name), VARNEL_TYPE_LIST,
            detail::storing(variable, [min, max](const command &line) {
                return line.arg_long(0, min, max);
            })};
}

inline option bind_double(std::string name, double &variable, double min = -DBL_MAX,
                          double max = DBL_MAX)
{
    return {std::move(name), VARNEL_TYPE_LIST,
            detail::storing(variable, [min, max](const command &line) {
                return line.arg_double(0, min, max);
            })};
}

inline option bind_bool(std::string name, bool &variable)
{
    return {std::move(name), VARNEL_TYPE_LIST,
            detail::storing(variable, [](const command &line) { return line.arg_bool(0); })};
}

// Stores the index of the matching choice: variable may be an integer or an
// enumeration whose values count the choices from 0.
template <class Choice>
option bind_choice(std::string name, Choice &variable, std::vector<std::string> choices)
{
    static_assert(std::is_integral_v<Choice> || std::is_enum_v<Choice>,
                  "a choice is stored as an integer or an enumeration");
    return {std::move(name), VARNEL_TYPE_LIST,
            detail::storing(variable, [choices = std::move(choices)](const command &line) {
                return line.arg_choice(0, choices);
            })};
}

inline option bind_size(std::string name, unsigned long long &variable,
                        unsigned long long max = ULLONG_MAX)
{
    return {std::move(name), VARNEL_TYPE_LIST,
            detail::storing(variable,
                            [max](const command &line) { return line.arg_size(0, max); })};
}

inline option bind_duration(std::string name, std::chrono::milliseconds &variable,
                            std::chrono::milliseconds max = std::chrono::milliseconds::max())
{
    return {std::move(name), VARNEL_TYPE_LIST,
            detail::storing(variable,
                            [max](const command &line) { return line.arg_duration(0, max); })};
}

// A string option: one argument or a here-document.  A line without one is
// reported by the library ("Missing argument") and changes nothing.
inline option bind_string(std::string name, std::string &variable)
{
    return {std::move(name), VARNEL_TYPE_STRING, [&variable](const command &line) -> result {
                if (!line.has_text())
                    return std::nullopt;
                if (result wrong = line.expect_args(1, 1))
                    return wrong;
                variable = line.text();
                return std::nullopt;
            }};
}

// A repeatable list: each line appends its arguments (at least one), every
// one of them as written, empty quotes as an empty item: the parser reads
// with VARNEL_ALL_ARGUMENTS.
inline option bind_list(std::string name, std::vector<std::string> &variable)
{
    return {std::move(name), VARNEL_TYPE_LIST,
            [&variable](const command &line) -> result {
                if (result wrong = line.expect_args(1))
                    return wrong;
                for (std::string_view argument : line.args())
                    variable.emplace_back(argument);
                return std::nullopt;
            },
            0, VARNEL_ALL_ARGUMENTS};
}

class parser;

namespace detail {

class owner;

// What the C entry of one option reaches through its info.
struct option_target {
    owner *keeper;
    handler on_line;
};

inline const char *run_handler(varnel_command *raw, void *user_context) noexcept;
inline const char *run_context_checker(varnel_command *raw, unsigned long context) noexcept;
inline int run_error_handler(varnel_parser *parser, int severity, unsigned long code,
                             const char *message) noexcept;

// The C option table made from a list of options, with everything its
// entries point to.  It never moves once made (owners hold it by pointer),
// so the names, the targets and the entries stay where the parser saw them.
class option_table {
public:
    option_table(owner *keeper, std::vector<option> options)
    {
        names_.reserve(options.size());
        targets_.reserve(options.size() + 1);
        // Slot 0 lies before the table the library is given and is never
        // read by it: its info leads any parser of this owner, also the
        // nested parser of an included file, back to the owner.
        entries_.reserve(options.size() + 2);
        entries_.push_back(varnel_option{"", 0, nullptr, keeper, 0});
        varnel_option terminator = VARNEL_LAST_OPTION;
        for (option &each : options) {
            targets_.push_back(option_target{keeper, std::move(each.on_line)});
            option_target *target = &targets_.back();
            varnel_handler call = target->on_line ? &run_handler : nullptr;
            if (each.name.empty()) {
                terminator = varnel_option{"", VARNEL_TYPE_ANY_NAME, call, target, each.context};
                continue;
            }
            names_.push_back(std::move(each.name));
            entries_.push_back(
                varnel_option{names_.back().c_str(), each.type, call, target, each.context});
        }
        entries_.push_back(terminator);
    }
    option_table(const option_table &) = delete;
    option_table &operator=(const option_table &) = delete;

    const varnel_option *entries() const noexcept { return entries_.data() + 1; }

private:
    std::vector<std::string> names_;
    std::vector<option_target> targets_;
    std::vector<varnel_option> entries_;
};

// Everything a parser's callbacks reach, at a fixed address: the C parser,
// the tables made for it, the hooks and the texts of their messages.
class owner {
public:
    owner() = default;
    owner(const owner &) = delete;
    owner &operator=(const owner &) = delete;
    ~owner()
    {
        varnel_cleanup(parser_);
        if (memory_stream_)
            std::fclose(memory_stream_);
    }

    // The owner of any parser whose first application table one of its
    // option tables is.
    static owner &of(const varnel_parser *parser) noexcept
    {
        return *static_cast<owner *>(parser->option_tables[1][-1].info);
    }

    // The C parser; null until create() made it.
    varnel_parser *get() const noexcept { return parser_; }

    // A stream over a copy of text, closed after the parser; null when it
    // cannot be opened.
    std::FILE *open_memory_stream(std::string_view text)
    {
        text_.assign(text.data(), text.size());
        memory_stream_ = fmemopen(text_.data(), text_.size(), "r");
        return memory_stream_;
    }

    // Makes the C parser, make_parser(entries), with a table of options as
    // its first application table; false when that gives null.
    template <class Create>
    bool create(std::vector<option> options, Create &&make_parser)
    {
        const unsigned long wanted = flags_wanted(options);
        parser_ = make_parser(add_table(std::move(options)));
        if (parser_)
            parser_->flags |= wanted;
        return parser_ != nullptr;
    }

    // Appends a table of options; false (and no table kept) when the library
    // ran out of memory.
    bool register_options(std::vector<option> options)
    {
        const unsigned long wanted = flags_wanted(options);
        if (varnel_register_options(parser_, add_table(std::move(options)))) {
            parser_->flags |= wanted;
            return true;
        }
        tables_.pop_back();
        return false;
    }

    // The parser flags that the handlers of options need.
    static unsigned long flags_wanted(const std::vector<option> &options)
    {
        unsigned long wanted = 0;
        for (const option &each : options)
            wanted |= each.parser_flags;
        return wanted;
    }

    // Installs the error handler; an empty one gives diagnostics back to
    // stderr.
    void on_error(error_handler handler)
    {
        on_error_ = std::move(handler);
        install(VARNEL_HOOK_ERRORS, on_error_ ? &run_error_handler : nullptr);
    }

    // Installs the context checker; an empty one removes it.
    void check_context(context_checker checker)
    {
        check_ = std::move(checker);
        install(VARNEL_HOOK_CONTEXT, check_ ? &run_context_checker : nullptr);
    }

    // The installed hooks, called by run_context_checker and
    // run_error_handler.
    result check(const command &line, unsigned long context) const
    {
        return check_(line, context);
    }
    bool report(const diagnostic &reported) const { return on_error_(reported); }

    // Runs a handler or the checker and gives the library its answer: null,
    // or a message text that stays valid after the call.
    template <class Call>
    const char *answer(Call &&call) noexcept
    {
#if defined(__cpp_exceptions)
        try {
            return keep(call());
        } catch (const std::exception &failure) {
            return keep(failure.what());
        } catch (...) {
            return keep("exception of unknown type");
        }
#else
        return keep(call());
#endif
    }

    // A handler starts: the library no longer holds a message of an earlier
    // line.  (A rejection stays wanted only while the candidates of its own
    // line are tried, and a handler that runs for one of them answers
    // instead.)
    void forget_messages() noexcept
    {
        messages_.clear();
    }

private:
    template <class Text>
    const char *keep(Text &&message) noexcept
    {
        if constexpr (std::is_same_v<std::decay_t<Text>, result>) {
            if (!message)
                return nullptr;
            return keep(std::move(*message));
        } else {
#if defined(__cpp_exceptions)
            try {
                return store(std::forward<Text>(message));
            } catch (...) {
                return "out of memory";
            }
#else
            return store(std::forward<Text>(message));
#endif
        }
    }

    // Messages live here until the next handler starts; a deque never moves
    // the ones it holds.  A message repeated line after line is kept once.
    template <class Text>
    const char *store(Text &&message)
    {
        if (messages_.empty() || messages_.back() != message)
            messages_.emplace_back(std::forward<Text>(message));
        return messages_.back().c_str();
    }

    // The new table's entries, as the library is given them.
    const varnel_option *add_table(std::vector<option> options)
    {
        tables_.push_back(std::make_unique<option_table>(this, std::move(options)));
        return tables_.back()->entries();
    }

    template <class Hook>
    void install(int kind, Hook *hook) noexcept
    {
        varnel_callback(parser_, kind, reinterpret_cast<varnel_hook>(hook));
    }

    varnel_parser *parser_ = nullptr;
    // A stream over text_ for a parser made from a string, closed last.
    std::FILE *memory_stream_ = nullptr;
    std::string text_;
    std::vector<std::unique_ptr<option_table>> tables_;
    error_handler on_error_;
    context_checker check_;
    std::deque<std::string> messages_;
};

inline const char *run_handler(varnel_command *raw, void *) noexcept
{
    auto *target = static_cast<option_target *>(raw->option->info);
    owner &keeper = *target->keeper;
    keeper.forget_messages();
    return keeper.answer([&] { return target->on_line(command(*raw)); });
}

inline const char *run_context_checker(varnel_command *raw, unsigned long context) noexcept
{
    owner &keeper = owner::of(raw->parser);
    return keeper.answer([&] { return keeper.check(command(*raw), context); });
}

inline int run_error_handler(varnel_parser *parser, int severity, unsigned long code,
                             const char *message) noexcept
{
    owner &keeper = owner::of(parser);
#if defined(__cpp_exceptions)
    try {
        return keeper.report(diagnostic{parser, severity, code, message}) ? 1 : 0;
    } catch (...) {
        // Nothing is left to report it to: the parse stops instead.
        return 1;
    }
#else
    return keeper.report(diagnostic{parser, severity, code, message}) ? 1 : 0;
#endif
}

} // namespace detail

// Where an option was set in a parse (see parser::times_set()): how many
// accepted lines named it, and the file and line of the last one (an empty
// file and line 0 when none did).  file stays valid while the parser lives.
struct origin {
    long count = 0;
    std::string_view file;
    long line = 0;
};

// value written so that the library reads it back as exactly value, as one
// argument (varnel_quote_arg()): as it is, or quoted and escaped.  nullopt
// when no argument can carry it (empty, a line feed or a NUL byte in it,
// longer than VARNEL_VALUE_SIZE - 1 characters, one less when it needs
// quoting) or memory runs out.
inline std::optional<std::string> quote_arg(std::string_view value)
{
    if (value.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string terminated(value);
    struct free_text {
        void operator()(char *text) const noexcept { std::free(text); }
    };
    const std::unique_ptr<char, free_text> quoted(varnel_quote_arg(terminated.c_str()));
    if (!quoted)
        return std::nullopt;
    return std::string(quoted.get());
}

// The owner of one parser.  Made by open(), from_stream() or from_string(),
// which give std::nullopt on failure; move-only (a moved-from parser may only
// be destroyed, assigned to, or asked get()); its destructor releases the C
// parser and everything its callbacks use.  One thread at a time.
class parser {
public:
    // Opens the file at path (varnel_create()) with options as its first
    // table; nullopt when it cannot be opened (the library writes "Error
    // opening configuration file" to stderr) or memory runs out.
    [[nodiscard]] static std::optional<parser> open(const std::string &path,
                                                    std::vector<option> options = {},
                                                    unsigned long flags = 0,
                                                    void *user_context = nullptr)
    {
        return make(std::move(options), [&](const varnel_option *table) {
            return varnel_create(path.c_str(), table, user_context, flags);
        });
    }

    // Reads stream (varnel_create_stream()), which stays the caller's: it is
    // never closed and must stay open while the parser lives.  name is the
    // file name of diagnostics and gives the include path, as a path would.
    // nullopt when stream is null or memory runs out.
    [[nodiscard]] static std::optional<parser>
    from_stream(std::FILE *stream, const std::string &name, std::vector<option> options = {},
                unsigned long flags = 0, void *user_context = nullptr)
    {
        return make(std::move(options), [&](const varnel_option *table) {
            return varnel_create_stream(stream, name.c_str(), table, user_context, flags);
        });
    }

    // Reads a copy of text through a memory stream (fmemopen), named as for
    // from_stream(): a name without '/' resolves relative Include names
    // against the current directory.  nullopt when memory runs out.
    [[nodiscard]] static std::optional<parser>
    from_string(std::string_view text, const std::string &name, std::vector<option> options = {},
                unsigned long flags = 0, void *user_context = nullptr)
    {
        auto keeper = std::make_unique<detail::owner>();
        std::FILE *stream = keeper->open_memory_stream(text);
        if (!stream)
            return std::nullopt;
        return adopt(std::move(keeper), std::move(options), [&](const varnel_option *table) {
            return varnel_create_stream(stream, name.c_str(), table, user_context, flags);
        });
    }

    parser(parser &&) noexcept = default;
    parser &operator=(parser &&) noexcept = default;
    parser(const parser &) = delete;
    parser &operator=(const parser &) = delete;

    // Appends a further table, searched after the earlier ones from the next
    // line on.  false when the library ran out of memory (nothing changed).
    bool register_options(std::vector<option> options)
    {
        return owner_->register_options(std::move(options));
    }

    // Installs the error handler; an empty one gives diagnostics back to
    // stderr.  Do not replace a hook from inside itself.
    void on_error(error_handler handler) { owner_->on_error(std::move(handler)); }

    // Installs the context checker; an empty one removes it.
    void check_context(context_checker checker) { owner_->check_context(std::move(checker)); }

    // Parses to the end, reporting every message (varnel_command_loop()):
    // true at the end of the input, false when the error handler asked to
    // stop (a later call goes on with the next line).
    bool parse() { return varnel_command_loop(owner_->get()) == 1; }

    // Parses until a line answers with a message and gives it, unreported;
    // nullopt at the end of the input.  A later call goes on.
    [[nodiscard]] std::optional<std::string> parse_until_error()
    {
        const char *message = varnel_command_loop_until_error(owner_->get());
        if (!message)
            return std::nullopt;
        return std::string(message);
    }

    // How many diagnostics with a severity at or below severity were
    // reported on this parser and the files it included
    // (varnel_diagnostic_count()): parse() and then
    // diagnostic_count(VARNEL_SEV_WARNING) == 0 accepts a configuration.
    unsigned long diagnostic_count(int severity) const noexcept
    {
        return varnel_diagnostic_count(owner_->get(), severity);
    }

    // The known option name closest to name (varnel_suggest_option()), or
    // nullopt when none is close enough.
    std::optional<std::string_view> suggest_option(const std::string &name) const noexcept
    {
        const char *known = varnel_suggest_option(owner_->get(), name.c_str());
        return known ? std::optional<std::string_view>(known) : std::nullopt;
    }

    // Parses text as if it followed in this parser's file
    // (varnel_parse_text()): built-in defaults before parse(), overrides
    // from the command line after it.  origin names the text in
    // diagnostics and origins.  true at the end of the text, false when the
    // error handler asked to stop or the text could not be read (reported).
    bool parse_text(const std::string &text, const std::string &origin)
    {
        return varnel_parse_text(owner_->get(), text.c_str(), origin.c_str()) == 1;
    }

    // Where name was set in the whole parse so far (varnel_times_set()).
    varnel::origin times_set(const std::string &name) const noexcept
    {
        const char *file = nullptr;
        varnel::origin found;
        found.count = varnel_times_set(owner_->get(), name.c_str(), &file, &found.line);
        if (file)
            found.file = file;
        return found;
    }

    // Reports each of names that no accepted line set ("Option 'NAME' is
    // required but not set", varnel_require_options()) and returns how many
    // were missing.
    int require_options(const std::vector<std::string> &names)
    {
        std::vector<const char *> texts;
        texts.reserve(names.size() + 1);
        for (const std::string &name : names)
            texts.push_back(name.c_str());
        texts.push_back(nullptr);
        return varnel_require_options(owner_->get(), texts.data());
    }

    // The C parser, for the operations of varnel.h (null after a move).  A
    // message that varnel_handle_command() returns for one of its lines stays
    // valid until the next handler runs.  Do not varnel_cleanup() it.
    varnel_parser *get() const noexcept { return owner_ ? owner_->get() : nullptr; }

private:
    explicit parser(std::unique_ptr<detail::owner> keeper) noexcept : owner_(std::move(keeper)) {}

    template <class Create>
    static std::optional<parser> make(std::vector<option> options, Create &&create)
    {
        return adopt(std::make_unique<detail::owner>(), std::move(options),
                     std::forward<Create>(create));
    }

    // Builds the first table, then the C parser, which owner releases.
    template <class Create>
    static std::optional<parser> adopt(std::unique_ptr<detail::owner> keeper,
                                       std::vector<option> options, Create &&create)
    {
        if (!keeper->create(std::move(options), std::forward<Create>(create)))
            return std::nullopt;
        return parser(std::move(keeper));
    }

    std::unique_ptr<detail::owner> owner_;
};

} // namespace varnel

#endif // VARNEL_HPP
