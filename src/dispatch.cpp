// Command dispatch: a configuration line from the parse loop to its handler.
// A loop reads a logical line (line_input.cpp), its name is looked up in the
// parser's tables, the command is built (here-document, raw text, arguments
// from tokenize.cpp, conversion by type), the context checker may veto it, and
// the handler runs.  A line's command lives in a block the parser reuses, so a
// line costs no allocation (a here-document body excepted); a command built by
// varnel_set_command owns malloc'd texts.  Each piece stands above its first
// use: the builder, the search, the handling of one line, the loops.
#include "arguments.hpp"
#include "environment.hpp"
#include "internal.hpp"
#include "line_input.hpp"
#include "origins.hpp"
#include "probe.hpp"

#include <strings.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>

using namespace varnel;

// Any-name commands point at it.
thread_local char varnel::current_option_name[VARNEL_NAME_SIZE + 1];

const char varnel::included_parse_stopped[] =
    "Parse stopped by the error handler in an included file";

namespace varnel {

using name_comparison = int (*)(const char *, const char *, size_t);

// The bytes of an option name that a slot of the name index keeps.
constexpr size_t name_head_size = 16;

// The first name_head_size bytes of an option name as two words, the bytes
// after its end zero (and, in a folded index, bit 5 of every byte of the
// name set).  A name holds no zero byte: the heads of two names no longer
// than name_head_size are equal only when the names are.
struct name_head {
    uint64_t low;
    uint64_t high;
    bool operator==(const name_head &) const = default;
};

// The hash index of option names (see "The name index" below).
struct name_index {
    struct slot {
        name_head head;             // of the entry's name, its quick test
        const varnel_option *entry; // null for a free slot
        int table;                  // its index in option_tables
        uint32_t length;            // of the name, at most VARNEL_NAME_SIZE
    };
    name_comparison comparison;
    bool folded; // comparison is strncasecmp: names are hashed and compared folded
    // Set when a name with a byte from 0x80 was met under strncasecmp: the
    // index is then not searched.
    bool unusable;
    // The parser's option_table_count when the index was made: a table
    // registered since makes it anew.
    int table_count;
    // The tables before the first null slot, the ones a search reaches: all
    // their names are in the index, and no other table's.
    int searched_tables;
    size_t mask;    // slots - 1, slots a power of two
    unsigned shift; // of first_slot
    // The slots follow the record in the same block, then the searched
    // tables' addresses.
    slot *slots() { return reinterpret_cast<slot *>(this + 1); }
    const slot *slots() const { return reinterpret_cast<const slot *>(this + 1); }
    const varnel_option **tables()
    {
        return reinterpret_cast<const varnel_option **>(slots() + mask + 1);
    }
    const varnel_option *const *tables() const
    {
        return reinterpret_cast<const varnel_option *const *>(slots() + mask + 1);
    }
};

// The texts of a line's command at most: the raw copy, the remainder and the
// arguments (a line each), each argument's substitution and terminator, the
// string option's copy, and the argument buffer needed before the last read.
constexpr size_t line_command_text_size = 3 * VARNEL_LINE_SIZE + tokenized_arguments +
                                          (tokenized_arguments + 1) * (VARNEL_VALUE_SIZE + 1) +
                                          argument_buffer_size;

// A parser's reusable buffer for the command of the line being handled.
struct command_block {
    char *slots[VARNEL_ARG_SLOTS];
    char texts[line_command_text_size];
};

} // namespace varnel

namespace {

// ---- Building the command ---------------------------------------------------

// Where the slot array and the texts of a command go while it is built:
// malloc'd, for a command an application builds (varnel_free_command
// releases them), or the parser's block, filled from its start for every
// command of a line the library handles and never released on its own.
class command_storage {
public:
    // Malloc'd slots and texts.
    command_storage() = default;
    // The block's, or malloc'd when block is null.
    explicit command_storage(command_block *block)
        : block_(block), texts_{block ? block->texts : nullptr}
    {
    }

    // VARNEL_ARG_SLOTS null slots; null when memory runs out.
    [[nodiscard]] char **new_slots()
    {
        if (!block_)
            return static_cast<char **>(std::calloc(VARNEL_ARG_SLOTS, sizeof(char *)));
        // Copied from null slots: the compiler writes them with a few wide
        // stores, where zeroing them may become a slow string instruction.
        static constexpr char *null_slots[VARNEL_ARG_SLOTS] = {};
        std::memcpy(block_->slots, null_slots, sizeof null_slots);
        return block_->slots;
    }

    // A copy of text; null when memory runs out (or, for the block, when
    // the text is larger than the block was sized for).
    [[nodiscard]] char *copy(const char *text)
    {
        if (!block_)
            return strdup(text);
        const size_t size = std::strlen(text) + 1;
        if (size > static_cast<size_t>(std::end(block_->texts) - texts_.next))
            return nullptr;
        char *copied = static_cast<char *>(std::memcpy(texts_.next, text, size));
        texts_.next += size;
        return copied;
    }

    // The arguments that up to tokenized_arguments varnel_read_arg calls
    // give from *cursor, into slots, command->data.args, the blanks before
    // the first passed over whatever their number; returns how many.
    // They end before one that memory could not be had for, which lost()
    // then tells; under VARNEL_ALL_ARGUMENTS that drops them all, data.args
    // then null.
    [[nodiscard]] int read_arguments(varnel_parser *parser, char **cursor, text_bounds bounds,
                                     char **slots, varnel_command *command)
    {
        if (block_)
            return read_arguments_into(parser, cursor, bounds, texts_, slots);
        *cursor = skip_blanks(*cursor);
        return read_allocated_arguments(parser, cursor, command);
    }

    // Under VARNEL_ALL_ARGUMENTS, the arguments after the first
    // tokenized_arguments (read_arguments stops there), every one malloc'd,
    // in a slot array that grows (off the block: the block's slots stay
    // with its own texts, the first tokenized_arguments); returns the count
    // of all.  When memory runs out they are all dropped, data.args then
    // null, and 0 returned.
    VARNEL_COLD int read_further_arguments(varnel_parser *parser, char **cursor,
                                           varnel_command *command)
    {
        int count = tokenized_arguments;
        size_t capacity = VARNEL_ARG_SLOTS;
        while (char *argument = read_allocated_argument(parser, cursor, true)) {
            // The slot after the last argument stays null.
            if (static_cast<size_t>(count) + 1 == capacity && !grow_slots(command, capacity)) {
                std::free(argument);
                lost_ = true;
                break;
            }
            command->data.args[count++] = argument;
        }
        if (lost_) {
            drop_arguments(command, count);
            return 0;
        }
        return count;
    }

    // True once an argument was read but could not be kept: the arguments
    // end before it, and the rest of the text must not stand in its place.
    [[nodiscard]] bool lost() const { return lost_; }

private:
    // One argument read into a malloc'd text, through a stack buffer;
    // every_argument as read_argument_into takes it.  Null at the end, or
    // when memory runs out (lost_ then set).
    VARNEL_OWN_FRAME char *read_allocated_argument(varnel_parser *parser, char **cursor,
                                                   bool every_argument)
    {
        char buffer[argument_buffer_size];
        const argument_text argument = read_argument_into(parser, cursor, buffer, every_argument);
        if (!argument.text)
            return nullptr;
        char *copied = duplicate({argument.text, argument.length});
        lost_ = !copied;
        return copied;
    }

    // read_arguments into malloc'd texts.  Out of line, as the next one, for
    // the frame of a line in the block.
    VARNEL_NOINLINE int read_allocated_arguments(varnel_parser *parser, char **cursor,
                                                 varnel_command *command)
    {
        const bool every_argument = parser->flags & VARNEL_ALL_ARGUMENTS;
        int count = 0;
        while (count < tokenized_arguments) {
            char *argument = read_allocated_argument(parser, cursor, every_argument);
            if (!argument)
                break;
            command->data.args[count++] = argument;
        }
        if (lost_ && every_argument) {
            drop_arguments(command, count);
            return 0;
        }
        return count;
    }

    // Doubles the capacity slots of command->data.args, the new ones null;
    // false when memory runs out (the array then stays as it was).
    bool grow_slots(varnel_command *command, size_t &capacity)
    {
        char **slots = command->data.args;
        const bool in_block = block_ && slots == block_->slots;
        if (capacity > static_cast<size_t>(INT_MAX) / 2)
            return false;
        const size_t size = capacity * sizeof(char *);
        void *grown = in_block ? std::malloc(2 * size) : std::realloc(slots, 2 * size);
        if (!grown)
            return false;
        if (in_block)
            std::memcpy(grown, slots, size);
        std::memset(static_cast<char *>(grown) + size, 0, size);
        command->data.args = static_cast<char **>(grown);
        capacity *= 2;
        return true;
    }

    // Releases the first count arguments of command that this storage
    // malloc'd, and its slot array when that was, and leaves data.args null:
    // the line is dropped.
    void drop_arguments(varnel_command *command, int count)
    {
        char **slots = command->data.args;
        if (block_ && slots == block_->slots)
            return void(command->data.args = nullptr);
        for (int slot = block_ ? tokenized_arguments : 0; slot < count; ++slot)
            std::free(slots[slot]);
        std::free(slots);
        command->data.args = nullptr;
    }

    command_block *block_ = nullptr;
    argument_area texts_{nullptr};
    bool lost_ = false;
};

// Releases what a command built in a parser's block holds outside it, when
// its slot array is not the block's: under VARNEL_ALL_ARGUMENTS, the
// arguments after the first tokenized_arguments and that array.
VARNEL_COLD void release_outside_block(varnel_command *command)
{
    char **slots = command->data.args;
    if (!slots)
        return;
    for (int slot = tokenized_arguments; slot < command->arg_count; ++slot)
        std::free(slots[slot]);
    std::free(slots);
}

// The here-document of one line, collected once for the first candidate that
// asks for it and lent to it and every later candidate of the same line: the
// line's dispatch releases it.
struct shared_here_document {
    char *body = nullptr;
    bool collected = false;
};

bool opens_here_document(const char *args)
{
    const char *start = skip_blanks(const_cast<char *>(args));
    return start[0] == '<' && start[1] == '<';
}

char *here_document_for(varnel_parser *parser, char *args, shared_here_document *shared)
{
    char *marker_text = skip_blanks(args) + 2;
    if (!shared)
        return varnel_get_here_document(parser, marker_text);
    if (!shared->collected) {
        shared->body = varnel_get_here_document(parser, marker_text);
        shared->collected = true;
    }
    return shared->body;
}

// On and off by the first one or two bytes: 1, y, Y, on (any case) are on.
long toggle_value(const char *text)
{
    switch (text[0]) {
    case '1':
    case 'y':
    case 'Y':
        return 1;
    case 'o':
    case 'O':
        return text[1] == 'n' || text[1] == 'N';
    default:
        return 0;
    }
}

// ---- Lint notices of conversions ---------------------------------------------

// True when text is one of the words a toggle is meant to be written as:
// on/off, yes/no, 1/0, in any case.
bool is_toggle_word(const char *text)
{
    for (const char *word : {"on", "off", "yes", "no", "1", "0"})
        if (strcasecmp(text, word) == 0)
            return true;
    return false;
}

// A toggle's first argument that reads as on or off by its first bytes only.
VARNEL_COLD void lint_toggle(varnel_parser *parser, const char *name, const char *text, long value)
{
    if (!is_toggle_word(text))
        lint_notice(parser, VARNEL_E_TOGGLE_VALUE,
                    "Option '%s': '%s' is not on/off, yes/no or 1/0: it is read as %s", name,
                    text, value ? "on" : "off");
}

// True when text, after its sign, is a number with a leading 0 that "%li"
// takes as octal.
bool reads_as_octal(const char *text)
{
    const char *digits = text + (text[0] == '+' || text[0] == '-');
    return digits[0] == '0' && digits[1] >= '0' && digits[1] <= '9';
}

// How the conversion reads a number's text, when not as it looks: in part, as
// octal, or beyond the range of the type; null when as it looks.
const char *number_surprise(const char *text, const char *end, bool out_of_range, bool integer)
{
    if (end == text)
        return "holds no number";
    if (*end != '\0')
        return "is read only in part";
    if (out_of_range)
        return "is out of range";
    if (integer && reads_as_octal(text))
        return "is read as octal";
    return nullptr;
}

// A number's first argument that its conversion reads otherwise than it
// looks: value is what the option receives.
VARNEL_COLD void lint_long(varnel_parser *parser, const char *name, const char *text, long value)
{
    char *end = nullptr;
    errno = 0;
    std::strtol(text, &end, 0);
    if (const char *surprise = number_surprise(text, end, errno == ERANGE, true))
        lint_notice(parser, VARNEL_E_NUMBER_VALUE, "Option '%s': '%s' %s: it is read as %ld",
                    name, text, surprise, value);
}

VARNEL_COLD void lint_double(varnel_parser *parser, const char *name, const char *text,
                             double value)
{
    char *end = nullptr;
    errno = 0;
    const double read = std::strtod(text, &end);
    const bool overflow = errno == ERANGE && std::isinf(read);
    if (const char *surprise = number_surprise(text, end, overflow, false))
        lint_notice(parser, VARNEL_E_NUMBER_VALUE, "Option '%s': '%s' %s: it is read as %g",
                    name, text, surprise, value);
}

// The lint checks of a converted first argument.
VARNEL_COLD void lint_conversion(varnel_parser *parser, const char *name, int type,
                                 const char *text, const varnel_command *command)
{
    if (!lints(parser))
        return;
    if (type == VARNEL_TYPE_TOGGLE)
        lint_toggle(parser, name, text, command->data.number);
    else if (type == VARNEL_TYPE_LONG)
        lint_long(parser, name, text, command->data.number);
    else if (type == VARNEL_TYPE_DOUBLE)
        lint_double(parser, name, text, command->data.real);
}

bool needs_argument(int type)
{
    return type == VARNEL_TYPE_TOGGLE || type == VARNEL_TYPE_LONG || type == VARNEL_TYPE_STRING ||
           type == VARNEL_TYPE_DOUBLE;
}

// Fills one command record for an option: varnel_set_command, and each
// candidate of a line.  line_name is the current option name, which
// any-name commands point at and the missing-argument warning prints.
class command_builder {
public:
    command_builder(varnel_parser *parser, char *line_name, command_storage &storage,
                    shared_here_document *shared)
        : parser_(parser), line_name_(line_name), storage_(storage), shared_(shared)
    {
    }

    // False when memory for the slot array (or, under VARNEL_ALL_ARGUMENTS,
    // for an argument) cannot be had: the command is then left with no slots
    // (data.args NULL) and at most its here-document body.  bounds are those
    // of args.
    // Inlined into a line's dispatch, where the storage is known to be the
    // block.
    VARNEL_ALWAYS_INLINE bool build(const varnel_option *option, char *args,
                                    text_bounds bounds, varnel_command *command)
    {
        command->name = option->type == VARNEL_TYPE_ANY_NAME ? line_name_ : option->name;
        command->option = option;
        command->parser = parser_;
        command->user_context = parser_->user_context;
        // The body is read before anything can fail: it belongs to this line,
        // and a line dropped for want of memory must not leave it to be
        // parsed as configuration lines.
        char *body = nullptr;
        if (option->type == VARNEL_TYPE_STRING && opens_here_document(args))
            body = here_document_for(parser_, args, shared_);
        char **slots = storage_.new_slots();
        command->data.args = slots;
        if (!slots || body) {
            command->arg_count = slots ? 1 : 0;
            command->data.text = body;
            return slots != nullptr;
        }
        command->data.text = option->type == VARNEL_TYPE_RAW ? storage_.copy(args) : nullptr;
        // Up to 15 arguments, then the untouched rest of the text as one
        // more, unless that is only a comment.  Under VARNEL_ALL_ARGUMENTS
        // every argument: the reading ends at the end of the text, and
        // leaves no rest.
        char *cursor = args;
        int count = storage_.read_arguments(parser_, &cursor, bounds, slots, command);
        if (count > 0 && *cursor != '\0' && !storage_.lost()) [[unlikely]]
            count = take_rest(parser_, storage_, cursor, count, command);
        command->arg_count = count;
        // Under VARNEL_ALL_ARGUMENTS, memory for an argument ran out: all
        // were dropped.
        if (count == 0 && !command->data.args) [[unlikely]]
            return false;
        convert_first_argument(option, count, command);
        return true;
    }

private:
    // What follows the first count arguments, from rest on: nothing when
    // only blanks are left; under VARNEL_ALL_ARGUMENTS the further
    // arguments, otherwise the rest from its first byte that is no blank,
    // untouched, as one more argument unless it is only a comment.  Returns
    // the count of all.  Static, so that the builder's own fields need not
    // live in memory on the way of every line.
    VARNEL_COLD static int take_rest(varnel_parser *parser, command_storage &storage, char *rest,
                                     int count, varnel_command *command)
    {
        rest = skip_blanks(rest);
        if (*rest == '\0')
            return count;
        if (parser->flags & VARNEL_ALL_ARGUMENTS)
            return storage.read_further_arguments(parser, &rest, command);
        if (*rest == '#' && !(parser->flags & VARNEL_NO_TRAILING_COMMENTS))
            return count;
        if (count == tokenized_arguments && lints(parser))
            lint_notice(parser, VARNEL_E_TOO_MANY_ARGUMENTS,
                        "More than %d arguments: the rest of the line, '%.*s', arrives as "
                        "one raw argument",
                        tokenized_arguments, shown_length(rest), rest);
        if (char *remainder = storage.copy(rest))
            command->data.args[count++] = remainder;
        return count;
    }

    // Inlined into both instances of handle_line.
    VARNEL_ALWAYS_INLINE void convert_first_argument(const varnel_option *option, int count,
                                                     varnel_command *command)
    {
        if (!needs_argument(option->type))
            return;
        // Names beginning below '!' as a signed byte (the catch-all's empty
        // name, and every byte from 0x80) are not converted.
        if (!option->name || static_cast<signed char>(option->name[0]) < '!')
            return;
        if (count == 0) {
            varnel_warning(parser_, VARNEL_SEV_WARNING, VARNEL_E_MISSING_ARGUMENT,
                           "Missing argument to option '%s'", line_name_);
            return;
        }
        const char *first = command->data.args[0];
        switch (option->type) {
        case VARNEL_TYPE_TOGGLE:
            command->data.number = toggle_value(first);
            break;
        case VARNEL_TYPE_LONG:
            // When no number can be read, the earlier value stays.
            std::sscanf(first, "%li", &command->data.number);
            break;
        case VARNEL_TYPE_STRING:
            command->data.text = storage_.copy(first);
            break;
        case VARNEL_TYPE_DOUBLE:
            command->data.real = std::strtod(first, nullptr);
            break;
        }
        if (parser_->flags & checked_flags) [[unlikely]]
            lint_conversion(parser_, line_name_, option->type, first, command);
    }

    varnel_parser *parser_;
    char *line_name_;
    command_storage &storage_;
    shared_here_document *shared_;
};

// ---- Finding the option -----------------------------------------------------

// The name of the line being handled, in current_option_name, and its length.
struct line_name {
    char *text;
    size_t length;
};

// The index reads a line's name as a head from its buffer.
static_assert(sizeof current_option_name >= name_head_size);

// A table ends at an entry with an empty name (or, defensively, none).
bool is_terminator(const varnel_option *entry)
{
    return !entry->name || entry->name[0] == '\0';
}

const varnel_option *terminator_of(const varnel_option *table)
{
    while (!is_terminator(table))
        ++table;
    return table;
}

struct candidate {
    const varnel_option *option = nullptr;
    int table = -1; // index in option_tables; -1 for the catch-all
};

// The tables a search reaches: those before the first null slot.
int searched_table_count(const varnel_parser *parser)
{
    int count = 0;
    while (count < parser->option_table_count && parser->option_tables[count])
        ++count;
    return count;
}

// The entry of table the parser's comparison finds equal to name.
const varnel_option *find_in_table(const varnel_parser *parser, const varnel_option *table,
                                   line_name name)
{
    for (const varnel_option *entry = table; !is_terminator(entry); ++entry)
        if (parser->compare_names(name.text, entry->name, VARNEL_NAME_SIZE) == 0)
            return entry;
    return nullptr;
}

// The first entry named like the line, from option_tables[first] on up to
// the null slot, the parser's comparison called for every entry as it stands.
candidate find_by_name(const varnel_parser *parser, line_name name, int first)
{
    for (int index = first; const varnel_option *table = parser->option_tables[index]; ++index)
        if (const varnel_option *entry = find_in_table(parser, table, name))
            return {entry, index};
    return {};
}

// ---- The name index ----------------------------------------------------------
// The names of the tables a search reaches, hashed once, the first entry of a
// name winning, for strncmp and strncasecmp only; a hit the locale may fold
// otherwise (a byte from 0x80, a folded hit strncasecmp denies) is searched
// table by table.

// Eight bytes at at, unaligned.
inline uint64_t load_eight(const char *at)
{
    uint64_t bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

// Bit 5 of every byte of a word: set, ASCII letters of either case are alike.
constexpr uint64_t case_bits = 0x2020202020202020u;

// A byte from 0x80 among the length characters at name, tested by words as
// same_name compares them.
bool has_high_byte(const char *name, size_t length)
{
    constexpr uint64_t high_bits = 0x8080808080808080u;
    if (length >= 8) {
        uint64_t bytes = load_eight(name + length - 8);
        for (size_t i = 0; i + 8 < length; i += 8)
            bytes |= load_eight(name + i);
        return bytes & high_bits;
    }
    if (length >= 4)
        return (load_four(name) | load_four(name + length - 4)) & high_bits;
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(name[i]) >= 0x80)
            return true;
    return false;
}

// One word more into an option name's mix: the multiplication carries every
// bit of the word up to the top bits, which the index reads.
constexpr uint64_t mix_word(uint64_t mix, uint64_t word)
{
    return (mix ^ word) * 0x9E3779B97F4A7C15u;
}

// The mix made ready for a next word: the shift brings its top bits down
// again, where that word's multiplication carries them up.
constexpr uint64_t fold_down(uint64_t mix)
{
    return mix ^ (mix >> 29);
}

// A word whose first count bytes (at most eight) are 0xFF, the others zero.
constexpr uint64_t leading_bytes(size_t count)
{
    std::array<unsigned char, 8> bytes{};
    for (size_t i = 0; i < count && i < bytes.size(); ++i)
        bytes[i] = 0xFF;
    return std::bit_cast<uint64_t>(bytes);
}

// The words that keep the first length bytes of a head, for every length
// of a name.
constexpr std::array<name_head, VARNEL_NAME_SIZE + 1> head_masks = [] {
    std::array<name_head, VARNEL_NAME_SIZE + 1> masks{};
    for (size_t length = 0; length < masks.size(); ++length)
        masks[length] = {leading_bytes(length), leading_bytes(length > 8 ? length - 8 : 0)};
    return masks;
}();

// The head of the option name of length characters at name, read from a
// buffer of at least name_head_size bytes (the bytes after the name's end
// do not reach the head).
inline name_head head_of(const char *name, size_t length, bool folded)
{
    const name_head &mask = head_masks[length];
    const uint64_t fold = folded ? case_bits : 0;
    return {(load_eight(name) | fold) & mask.low, (load_eight(name + 8) | fold) & mask.high};
}

// What the index knows an option name of length characters by: its head
// (which tells the length of a name that it holds whole) and, for a longer
// name, its length and every further byte, read as words of eight (the last
// word ends with the name, so no byte beyond it is read), so that names that
// differ anywhere, in the middle too, spread.  With folded, bit 5 of every
// byte is set first, as in the head.  first_slot takes its top bits.
inline uint64_t option_name_mix(const char *name, size_t length, name_head head, bool folded)
{
    const uint64_t mix = mix_word(head.low, std::rotl(head.high, 29));
    if (length <= name_head_size) [[likely]]
        return mix;
    const uint64_t fold = folded ? case_bits : 0;
    uint64_t tail = fold_down(mix_word(mix, length));
    for (size_t i = name_head_size; i + 8 < length; i += 8)
        tail = fold_down(mix_word(tail, load_eight(name + i) | fold));
    return mix_word(tail, load_eight(name + length - 8) | fold);
}

// True when the first length characters of a and b are equal once bit 5 of
// every byte is set, as option_name_mix folds them (the parser's
// strncasecmp then tells letters from the few other bytes that differ only
// there), by words as same_name compares.
inline bool same_folded_name(const char *a, const char *b, size_t length)
{
    if (length < 4) {
        for (size_t i = 0; i < length; ++i)
            if ((static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])) & ~0x20u)
                return false;
        return true;
    }
    if (length < 8)
        return !(((load_four(a) ^ load_four(b)) |
                  (load_four(a + length - 4) ^ load_four(b + length - 4))) &
                 ~0x20202020u);
    for (size_t i = 0; i + 8 < length; i += 8)
        if ((load_eight(a + i) ^ load_eight(b + i)) & ~case_bits)
            return false;
    return !((load_eight(a + length - 8) ^ load_eight(b + length - 8)) & ~case_bits);
}

template <bool folded>
inline bool same_option_name(const char *a, const char *b, size_t length)
{
    if constexpr (folded)
        return same_folded_name(a, b, length);
    return same_name(a, b, length);
}

// True when the slot holds the name of length characters at name, whose
// head is head: their heads are equal (for a name shorter than a head, that
// says their lengths are), and so are their lengths and the bytes after.
template <bool folded>
inline bool holds_name(const name_index::slot &slot, name_head head, const char *name,
                       size_t length)
{
    return slot.head == head &&
           (length < name_head_size ||
            (slot.length == length &&
             (length == name_head_size ||
              same_option_name<folded>(slot.entry->name + name_head_size,
                                       name + name_head_size, length - name_head_size))));
}

bool indexed_comparison(name_comparison comparison)
{
    return comparison == &::strncmp || comparison == &::strncasecmp;
}

// The entries of the first count tables.
size_t entry_count(const varnel_parser *parser, int count)
{
    size_t entries = 0;
    for (int table = 0; table < count; ++table)
        entries += static_cast<size_t>(terminator_of(parser->option_tables[table]) -
                                       parser->option_tables[table]);
    return entries;
}

bool is_free(const name_index::slot &slot)
{
    return !slot.entry;
}

void enter_name(name_index *index, const varnel_option *entry, int table)
{
    const bool folded = index->folded;
    const size_t length = strnlen(entry->name, VARNEL_NAME_SIZE);
    if (folded && has_high_byte(entry->name, length)) {
        index->unusable = true;
        return;
    }
    // The head is read from a copy that holds name_head_size bytes at least.
    char name[VARNEL_NAME_SIZE + 1] = {};
    std::memcpy(name, entry->name, length);
    const name_head head = head_of(name, length, folded);
    const uint64_t mix = option_name_mix(name, length, head, folded);
    name_index::slot *slot;
    // An earlier entry of the name wins.
    if (!probe(
            index->slots(), index->mask, first_slot(mix, index->shift), is_free,
            [&](const name_index::slot &at) {
                return folded ? holds_name<true>(at, head, name, length)
                              : holds_name<false>(at, head, name, length);
            },
            slot))
        *slot = {head, entry, table, static_cast<uint32_t>(length)};
}

// Makes the parser's own index (null: a new one) describe the tables its
// search reaches, as they stand; false when memory for it cannot be had (the
// index is then released, and the parser searches table by table).
bool rebuild_name_index(varnel_parser *parser)
{
    name_index *&index = state_of(parser)->names;
    const int searched = searched_table_count(parser);
    size_t slots = 16;
    while (slots < 2 * entry_count(parser, searched))
        slots *= 2;
    void *grown = std::realloc(index, sizeof(name_index) + slots * sizeof(name_index::slot) +
                                          static_cast<size_t>(searched) * sizeof(varnel_option *));
    if (!grown) {
        std::free(std::exchange(index, nullptr));
        return false;
    }
    index = static_cast<name_index *>(grown);
    index->comparison = parser->compare_names;
    index->folded = parser->compare_names != &::strncmp;
    index->unusable = false;
    index->table_count = parser->option_table_count;
    index->searched_tables = searched;
    index->mask = slots - 1;
    index->shift = slot_shift(slots);
    std::memset(index->slots(), 0, slots * sizeof(name_index::slot));
    for (int table = 0; table < searched; ++table) {
        index->tables()[table] = parser->option_tables[table];
        for (const varnel_option *entry = parser->option_tables[table]; !is_terminator(entry);
             ++entry)
            enter_name(index, entry, table);
    }
    return true;
}

// An index that serves a parser's search, and the tables of that search it
// holds: a hit in a later table is a name the search does not reach.
struct index_view {
    const name_index *index = nullptr;
    int tables = 0;
};

// The view of the index of the application's parser at the top of an
// included file's chain: it serves the included file when made of the same
// comparison and of tables that begin with those the file's search reaches.
index_view shared_name_index(varnel_parser *parser)
{
    const name_index *shared = top_of(state_of(parser))->names;
    if (!shared || shared->comparison != parser->compare_names)
        return {};
    int table = 0;
    for (; table < parser->option_table_count && parser->option_tables[table]; ++table)
        if (table >= shared->searched_tables ||
            shared->tables()[table] != parser->option_tables[table])
            return {};
    return {shared, table};
}

// name_index_for when the parser's own index does not serve it: that of the
// application's parser for an included file (which has none of its own), or
// its own made again, when its comparison changed or a table was registered.
VARNEL_NOINLINE index_view other_name_index(varnel_parser *parser)
{
    parser_state *state = state_of(parser);
    if (state->including)
        return shared_name_index(parser);
    if (!indexed_comparison(parser->compare_names) || !rebuild_name_index(parser))
        return {};
    return {state->names, state->names->searched_tables};
}

// The index that serves the parser's search, or none.
inline index_view name_index_for(varnel_parser *parser)
{
    const name_index *index = state_of(parser)->names;
    if (index && index->comparison == parser->compare_names &&
        index->table_count == parser->option_table_count) [[likely]]
        return {index, index->searched_tables};
    return other_name_index(parser);
}

// The first entry named like the line in the tables the parser's search
// reaches, by the index, whose folded says which instance.  A name the
// folded index cannot settle (a byte from 0x80, or a folded hit that the
// comparison denies) is searched table by table.
template <bool folded>
VARNEL_ALWAYS_INLINE candidate search_index_as(index_view view, const varnel_parser *parser,
                                               line_name name)
{
    const name_index *index = view.index;
    if (folded && (index->unusable || has_high_byte(name.text, name.length)))
        return find_by_name(parser, name, 0);
    const name_head head = head_of(name.text, name.length, folded);
    const uint64_t mix = option_name_mix(name.text, name.length, head, folded);
    const name_index::slot *slot;
    // No entry, or one of a table the parser's search does not reach: none
    // it reaches has the name.
    if (!probe(
            index->slots(), index->mask, first_slot(mix, index->shift), is_free,
            [&](const name_index::slot &at) {
                return holds_name<folded>(at, head, name.text, name.length);
            },
            slot) ||
        slot->table >= view.tables)
        return {};
    if (folded && parser->compare_names(name.text, slot->entry->name, VARNEL_NAME_SIZE) != 0)
        return find_by_name(parser, name, 0);
    return {slot->entry, slot->table};
}

// The folded search, out of line: its code stays out of every line's search.
VARNEL_NOINLINE candidate search_folded_index(index_view view, const varnel_parser *parser,
                                              line_name name)
{
    return search_index_as<true>(view, parser, name);
}

// The first entry named like the line in all the tables the parser's search
// reaches.
VARNEL_ALWAYS_INLINE candidate find_first_by_name(varnel_parser *parser, line_name name)
{
    const index_view view = name_index_for(parser);
    if (!view.index)
        return find_by_name(parser, name, 0);
    if (view.index->folded)
        return search_folded_index(view, parser, name);
    return search_index_as<false>(view, parser, name);
}

// The terminator of the table given to varnel_create, when the application
// made it the catch-all.
const varnel_option *catch_all(const varnel_parser *parser)
{
    const varnel_option *table = parser->option_tables[1];
    if (!table)
        return nullptr;
    const varnel_option *terminator = terminator_of(table);
    return terminator->type == VARNEL_TYPE_ANY_NAME && terminator->handler ? terminator : nullptr;
}

// ---- Suggesting a known name ----------------------------------------------

// An ASCII letter in lower case, whatever the locale.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The work one parse may spend on suggesting names for its unknown ones:
// each known name looked at, and each cell of a distance table computed,
// counts one.  Past it an unknown name gets no suggestion, so that a file of
// unknown names against a large table costs a bounded time, not one that
// grows with both.
constexpr size_t suggestion_work_limit = size_t{1} << 24;

// True when a and b, of one length, differ in the case of letters at most;
// work grows by the characters compared.
bool equal_but_for_case(std::string_view a, std::string_view b, size_t &work)
{
    size_t i = 0;
    while (i < a.size() && ascii_lower(a[i]) == ascii_lower(b[i]))
        ++i;
    work += i;
    return i == a.size();
}

// The edit distance of a and b, each at most VARNEL_NAME_SIZE characters:
// insertions, deletions, substitutions and transpositions of neighbours
// (no substring edited twice), letters compared without case.  Once the
// distance is known to be above limit, limit + 1.  work grows by the cells
// of the table computed.
size_t name_distance(std::string_view a, std::string_view b, size_t limit, size_t &work)
{
    // Each character of the longer name beyond the other's length costs an edit.
    if (std::max(a.size(), b.size()) - std::min(a.size(), b.size()) > limit)
        return limit + 1;
    if (limit == 0)
        return equal_but_for_case(a, b, work) ? 0 : 1;
    // A cell i, j costs |i - j| at least: only those of the band |i - j| <=
    // limit are computed, each at most beyond, and a cell just outside the
    // band holds beyond, which is all a cell within needs to know of it.
    const size_t beyond = limit + 1;
    // Three rows of the table: the one before the previous one is where a
    // transposition comes from.
    std::array<uint8_t, VARNEL_NAME_SIZE + 2> rows[3];
    uint8_t *before = rows[0].data();
    uint8_t *previous = rows[1].data();
    uint8_t *current = rows[2].data();
    // The first row, to just past the band: j insertions.
    for (size_t j = 0; j <= std::min(b.size(), limit) + 1; ++j)
        previous[j] = static_cast<uint8_t>(std::min(j, beyond));
    size_t previous_least = 0;
    // The characters before here and there; NUL, which no name holds,
    // before the first.
    char before_here = '\0';
    // Counted here, not in work, which the stores into the rows might change.
    size_t cells = 0;
    for (size_t i = 1; i <= a.size(); ++i) {
        const char here = ascii_lower(a[i - 1]);
        const size_t first = i > limit ? i - limit : 1;
        const size_t last = std::min(b.size(), i + limit);
        size_t least = first > 1 ? beyond : std::min(i, beyond);
        current[first - 1] = static_cast<uint8_t>(least);
        char before_there = first > 1 ? ascii_lower(b[first - 2]) : '\0';
        for (size_t j = first; j <= last; ++j) {
            const char there = ascii_lower(b[j - 1]);
            size_t cell = std::min<size_t>({previous[j] + 1u, current[j - 1] + 1u,
                                            previous[j - 1] + (here == there ? 0u : 1u)});
            if (here == before_there && before_here == there)
                cell = std::min<size_t>(cell, before[j - 2] + 1u);
            cell = std::min(cell, beyond);
            current[j] = static_cast<uint8_t>(cell);
            least = std::min(least, cell);
            before_there = there;
        }
        current[last + 1] = static_cast<uint8_t>(beyond);
        cells += last + 1 - first;
        // Each cell of a later row comes from this row or the one before it,
        // at a cost: once both are above limit, so is the distance.
        if (least > limit && previous_least > limit)
            break;
        previous_least = least;
        before_here = here;
        uint8_t *const spare = before;
        before = previous;
        previous = current;
        current = spare;
    }
    work += cells;
    return previous_least > limit ? beyond : previous[b.size()];
}

std::string_view compared_part(const char *name)
{
    return {name, strnlen(name, VARNEL_NAME_SIZE)};
}

// What a search for the closest known name found: the name, or null; not
// complete when the work allowed ran out before it was done.
struct suggestion {
    const char *name = nullptr;
    bool complete = true;
};

// varnel_suggest_option's search, adding its work to work while that stays
// below work_limit.
suggestion closest_name(const varnel_parser *parser, const char *name, size_t &work,
                        size_t work_limit)
{
    const std::string_view wanted = compared_part(name);
    suggestion found;
    // What a name must come closer than to be the suggestion.
    size_t closest = std::max<size_t>(1, wanted.size() / 3) + 1;
    for (int index = 0; index < parser->option_table_count; ++index) {
        const varnel_option *table = parser->option_tables[index];
        if (!table)
            break; // a null table ends the list
        for (const varnel_option *entry = table; !is_terminator(entry); ++entry) {
            if (work >= work_limit)
                return {nullptr, false};
            ++work;
            if (!entry->handler)
                continue;
            const size_t distance =
                name_distance(wanted, compared_part(entry->name), closest - 1, work);
            if (distance < closest) {
                found.name = entry->name;
                closest = distance;
                if (closest == 0)
                    return found; // no later name comes closer
            }
        }
    }
    return found;
}

// The suggestion for an unknown name of a line of parser, within what its
// parse may still spend on suggestions.
suggestion suggestion_for_line(varnel_parser *parser, const char *name)
{
    return closest_name(parser, name, top_of(state_of(parser))->suggestion_work,
                        suggestion_work_limit);
}

// Tells, once a parse, that its unknown names get no more suggestions.
VARNEL_COLD void tell_suggestions_ended(varnel_parser *parser)
{
    parser_state *top = top_of(state_of(parser));
    if (std::exchange(top->suggestions_ended, true))
        return;
    varnel_warning(parser, VARNEL_SEV_INFO, VARNEL_E_UNKNOWN_OPTION,
                   "No more suggestions for unknown options in this parse: the search for "
                   "close names reached its limit");
}

// ---- Handling one line ----------------------------------------------------------

// This thread's current_option_name.  Out of line, so that its address is
// looked up once where it is called: inlined, the compiler may look it up
// again at every use.
VARNEL_NOINLINE char *option_name_buffer()
{
    return current_option_name;
}

// The parser's block for the command of one line, allocated at its first
// line; null while a line of the same parser is using it (a line handled
// from inside a handler) or when memory for it cannot be had: that line's
// command is then malloc'd, as varnel_set_command builds it.
inline command_block *borrow_line_block(varnel_parser *parser)
{
    parser_state *state = state_of(parser);
    if (state->line_block_busy)
        return nullptr;
    if (!state->line_block) {
        state->line_block = static_cast<command_block *>(std::malloc(sizeof(command_block)));
        if (!(parser->flags & VARNEL_NO_ENV_EXPANSION))
            make_environment_index(parser);
        if (!state->including && indexed_comparison(parser->compare_names))
            rebuild_name_index(parser);
    }
    state->line_block_busy = state->line_block != nullptr;
    return state->line_block;
}

// The state of one line while its candidates are tried.
class line_dispatch {
public:
    // The command lives in the parser's block when the line fits a line
    // buffer (bounds.end is known), which the block is reckoned for.
    line_dispatch(varnel_parser *parser, line_name name, char *args, text_bounds bounds,
                  varnel_command &command, shared_here_document &here_document)
        : parser_(parser), name_(name), args_(args), bounds_(bounds),
          block_(bounds.end ? borrow_line_block(parser) : nullptr), command_(command),
          here_document_(here_document)
    {
        // A later candidate must see the text as it was before the first was
        // tokenized; the tokenizer only ever cuts it at a comment's '#'.
        if (parser->flags & VARNEL_SHARED_NAMES)
            original_length_ = std::strlen(args);
        command_.data.number = 0;
        command_.data.real = 0;
    }
    ~line_dispatch()
    {
        if (here_document_.body)
            std::free(here_document_.body);
        if (block_)
            state_of(parser_)->line_block_busy = false;
        if (muted_lint_)
            state_of(parser_)->lint_muted = false;
    }
    line_dispatch(const line_dispatch &) = delete;
    line_dispatch &operator=(const line_dispatch &) = delete;

    // every_candidate: the parser's flags hold VARNEL_SHARED_NAMES, under
    // which a rejected candidate hands the line to the next table's entry of
    // the name.
    template <bool every_candidate>
    const char *run()
    {
        const char *pending = nullptr; // the first rejection of the line
        int first_table = 0;
        for (;;) {
            candidate next = first_table == 0 ? find_first_by_name(parser_, name_)
                                              : find_by_name(parser_, name_, first_table);
            if (!next.option)
                next.option = catch_all(parser_);
            if (!next.option || !next.option->handler)
                return unknown_option(pending);

            command_storage storage(block_);
            if (!command_builder(parser_, name_.text, storage, &here_document_)
                     .build(next.option, args_, bounds_, &command_)) {
                release_command();
                return pending; // no memory for the command: the line is dropped
            }
            if (state_of(parser_)->line_refused) [[unlikely]] {
                release_command(); // reported as its check refused it
                return nullptr;
            }
            const char *verdict = parser_->context_checker
                                      ? parser_->context_checker(&command_, next.option->context)
                                      : nullptr;
            if (!verdict) {
                if (const char *message = next.option->handler(&command_, parser_->user_context)) {
                    release_command();
                    return message;
                }
                // The line is accepted: its origin is kept.
                note_accepted(parser_, next.option, args_, name_.length);
                release_command();
                return nullptr;
            }
            if (!pending)
                pending = verdict;
            release_command();
            if (!every_candidate || next.table < 0)
                return pending;
            restore_args();
            mute_lint();
            restore_name();
            first_table = next.table + 1;
        }
    }

private:
    const char *unknown_option(const char *pending)
    {
        if (pending)
            return pending;
        const suggestion found = (parser_->flags & VARNEL_SUGGEST_OPTIONS)
                                     ? suggestion_for_line(parser_, name_.text)
                                     : suggestion{};
        if (found.name)
            varnel_warning(parser_, VARNEL_SEV_INFO, VARNEL_E_UNKNOWN_OPTION,
                           "Unknown Config-Option: '%s' (did you mean '%s'?)", name_.text,
                           found.name);
        else
            varnel_warning(parser_, VARNEL_SEV_INFO, VARNEL_E_UNKNOWN_OPTION,
                           "Unknown Config-Option: '%s'", name_.text);
        if (!found.complete)
            tell_suggestions_ended(parser_);
        return nullptr;
    }

    // Empties the command; the here-document body stays for the next
    // candidate.  What lives in the block stays there for the next command.
    void release_command()
    {
        if (!block_) {
            if (command_.data.text == here_document_.body)
                command_.data.text = nullptr; // the line's, released with it
            varnel_free_command(&command_);
        } else if (command_.data.args != block_->slots) [[unlikely]]
            release_outside_block(&command_);
    }

    // The next candidate tokenizes the text again: what lint found in it
    // was told for the first.
    void mute_lint()
    {
        parser_state *state = state_of(parser_);
        if (state->lint_muted)
            return;
        state->lint_muted = true;
        muted_lint_ = true;
    }

    // A checker that handled a line of its own (varnel_handle_command) left
    // that line's name in this thread's buffer: the search goes on with the
    // name of this line, which stands in the line just before its arguments.
    void restore_name()
    {
        std::memcpy(name_.text, args_ - name_.length, name_.length);
        name_.text[name_.length] = '\0';
    }

    void restore_args()
    {
        size_t length = std::strlen(args_);
        if (length < original_length_)
            args_[length] = '#';
    }

    varnel_parser *parser_;
    line_name name_;
    char *args_;
    text_bounds bounds_;
    command_block *block_;
    size_t original_length_ = 0;
    bool muted_lint_ = false; // lint_muted was set for this line
    // Every candidate's build sets the command but for the values its
    // conversion may leave as they were: those start at 0 once per line.
    // Both live outside the object: their addresses reach the handlers,
    // and the object's own fields can then stay in registers.
    varnel_command &command_;
    shared_here_document &here_document_;
};

// The bytes that end an option name: the blanks and the terminator.
constexpr std::array<bool, 256> name_enders = [] {
    std::array<bool, 256> enders{};
    for (int c = 0; c < 256; ++c)
        enders[c] = c == '\0' || is_blank(static_cast<char>(c));
    return enders;
}();

// Where the name that begins at start ends: the terminator ends every scan.
inline const char *end_of_name(const char *start)
{
    const char *end = start;
    while (!name_enders[static_cast<unsigned char>(*end)])
        ++end;
    return end;
}

// end_of_name for a name in a padded line: every byte that ends a name is
// at most ' ', and the few others that are (control characters) are passed
// over byte by byte.
inline const char *end_of_padded_name(const char *start)
{
    return end_of_name(skip_plain_16<stop_bytes<' '>>(start));
}

// A name longer than the names compared is not cut: its tail would become
// the first argument and the cut name could match another option.  Like an
// over-long line, the line is reported and not handled; name keeps the
// first VARNEL_NAME_SIZE characters, which the message shows.
VARNEL_COLD const char *refuse_long_name(varnel_parser *parser, const char *start, char *name)
{
    std::memcpy(name, start, VARNEL_NAME_SIZE);
    name[VARNEL_NAME_SIZE] = '\0';
    varnel_warning(parser, VARNEL_SEV_ERROR, VARNEL_E_SYNTAX,
                   "Option name too long (>%d characters): '%s'", VARNEL_NAME_SIZE, name);
    return nullptr;
}

// Cuts the name that begins at start (the line's first byte that is no
// blank) into name, this thread's current_option_name, and dispatches the
// line.  Its terminator lies at bounds.end or before it (a NUL byte in the
// line, or the tokenizer's cut at a comment); bounds.end is known for a line
// no longer than a line buffer holds, and null for a longer one.
// every_candidate: the parser's flags hold VARNEL_SHARED_NAMES (see
// handle_line_of).
template <bool every_candidate>
const char *handle_line(varnel_parser *parser, char *start, text_bounds bounds, char *name)
{
    const char *end = bounds.padded ? end_of_padded_name(start) : end_of_name(start);
    const size_t length = static_cast<size_t>(end - start);
    if (length > VARNEL_NAME_SIZE) [[unlikely]]
        return refuse_long_name(parser, start, name);
    // A padded line can give 16 bytes at once: most names are copied in one
    // piece of fixed size, without the branches of a copy of any length.
    if (bounds.padded && length <= line_read_ahead)
        std::memcpy(name, start, line_read_ahead);
    else
        std::memcpy(name, start, length);
    name[length] = '\0';
    varnel_command command;
    shared_here_document here_document;
    return line_dispatch(parser, {name, length}, start + length, bounds, command, here_document)
        .run<every_candidate>();
}

// handle_line in the instance the parser's flags ask for, for a line that
// names an option: a blank line or a comment is passed over here, without a
// call.  The search for a rejected candidate's successors, which few parsers
// ask for, has its own instance: it would keep the values of every other
// line in memory.
inline const char *handle_line_of(varnel_parser *parser, char *line, text_bounds bounds,
                                  char *name)
{
    char *start = skip_blanks(line);
    if (*start == '\0' || *start == '#' || static_cast<unsigned char>(*start) == 0xFF) {
        name[0] = '\0';
        return nullptr;
    }
    if (parser->flags & VARNEL_SHARED_NAMES) [[unlikely]]
        return handle_line<true>(parser, start, bounds, name);
    return handle_line<false>(parser, start, bounds, name);
}

// True when some table has a string option of the name, with a handler: a
// line of that name may begin a here-document.  Under VARNEL_SHARED_NAMES
// every candidate counts, for the context checker could pick any of them.
bool names_string_option(const varnel_parser *parser, line_name name)
{
    for (int first = 0;;) {
        const candidate found = find_by_name(parser, name, first);
        if (!found.option)
            return false;
        if (found.option->type == VARNEL_TYPE_STRING && found.option->handler)
            return true;
        if (!(parser->flags & VARNEL_SHARED_NAMES))
            return false;
        first = found.table + 1;
    }
}

// Drops the rest of the over-long line whose first piece, of length bytes,
// is in line.  When
// it begins a here-document, the body is dropped too: its lines must never
// run as configuration lines.  Out of line: it is rare, and its work must
// not enlarge the frame of the loops.
VARNEL_COLD void refuse_over_long_line(varnel_parser *parser, char *line, size_t length)
{
    char *start = skip_blanks(line);
    if (*start == '#') {
        discard_rest_of_line(parser);
        return;
    }
    // A name that runs to the end of the piece goes on beyond it, and a
    // name too long is refused: neither names an option of a table.
    const char *end = end_of_name(start);
    const size_t name_length = static_cast<size_t>(end - start);
    const size_t from = static_cast<size_t>(end - line);
    char *name = option_name_buffer();
    std::memcpy(name, start, std::min<size_t>(name_length, VARNEL_NAME_SIZE));
    name[std::min<size_t>(name_length, VARNEL_NAME_SIZE)] = '\0';
    if (from >= length || name_length > VARNEL_NAME_SIZE || !parser->option_tables ||
        !names_string_option(parser, {name, name_length})) {
        discard_rest_of_line(parser);
    } else if (const bool whole = keep_rest_of_line(parser, line, from, length);
               opens_here_document(line)) {
        // A marker too long to keep is matched by no line: the body then
        // runs to the end of the file.
        std::free(varnel_get_here_document(parser, whole ? line + 2 : ""));
    }
    option_name_buffer()[0] = '\0';
}

// ---- The parse loops ------------------------------------------------------

// What a parse loop gets from the file for one step.
enum class loop_input {
    line,    // a logical line to handle
    refused, // an over-long line, reported and skipped
    stop,    // an over-long line whose report asked the loop to stop
    end,     // the end of the input
};

// A carriage return that no line feed follows ends no line: with CR-only
// line endings the whole file is one line.  length bytes of line are read.
void lint_carriage_return(varnel_parser *parser, const char *line, size_t length)
{
    const void *found = std::memchr(line, '\r', length);
    if (!found)
        return;
    const size_t at = static_cast<size_t>(static_cast<const char *>(found) - line);
    if (at + 1 < length && line[at + 1] != '\n')
        lint_notice(parser, VARNEL_E_CONTROL_CHARACTER,
                    "Carriage return inside the line: a CR alone does not end a line "
                            "(CR-only line endings make the file one line), so what follows "
                            "it is part of this line");
}

// The notices of a whole line under VARNEL_LINT.  A NUL byte shows as text
// shorter than length, or ending short of a line feed while the input goes on
// (a continuation or a 4095-character line loses its line feed on its own).
VARNEL_COLD void lint_line(varnel_parser *parser, const char *line, size_t length)
{
    const size_t text = std::strlen(line);
    const char last = text > 0 ? line[text - 1] : '\0';
    const bool short_of_line_feed = last != '\n' && last != '\\' &&
                                    text != VARNEL_LINE_SIZE - 1 && !std::feof(parser->file);
    if (text < length || short_of_line_feed)
        lint_notice(parser, VARNEL_E_CONTROL_CHARACTER, "NUL byte in the line: the rest of the line after it is ignored");
    lint_carriage_return(parser, line, length);
}

// What the checks of the last line left is cleared for the next.
void begin_checked_line(varnel_parser *parser)
{
    parser_state *state = state_of(parser);
    state->line_refused = false;
    state->continued_hash = nullptr;
}

// The bounds of a line of length bytes in a loop's line buffer, whose bytes
// behind the terminator are cleared for the tokenizer.
inline text_bounds padded_bounds(char *line, size_t length)
{
    clear_padding(line + length);
    return {line + length, true};
}

// An over-long physical line, of which line holds the first length bytes, is
// reported and dropped, never handled in pieces: its tail must not run as an
// option.
template <bool lint>
VARNEL_COLD loop_input refuse_cut_line(varnel_parser *parser, char *line, size_t length)
{
    int answer = 0;
    if (*skip_blanks(line) != '#')
        answer = varnel_warning(parser, VARNEL_SEV_ERROR, VARNEL_E_SYNTAX,
                                "Line too long (>%d characters)", VARNEL_LINE_SIZE - 1);
    if constexpr (lint)
        lint_carriage_return(parser, line, length);
    refuse_over_long_line(parser, line, length);
    return answer ? loop_input::stop : loop_input::refused;
}

// The next logical line into line (loop_line_size bytes).  One instance per
// lint mode: plain parses test no flag.  Inlined into the loop with next_line's
// path of a short line, which no line_was_cut test follows.
template <bool lint>
VARNEL_ALWAYS_INLINE loop_input next_loop_input(varnel_parser *parser, char *line, text_bounds *bounds)
{
    if constexpr (lint)
        begin_checked_line(parser);
    const size_t length = next_line(parser, line);
    if (length == no_line)
        return loop_input::end;
    if (line_was_cut(parser)) [[unlikely]]
        return refuse_cut_line<lint>(parser, line, length);
    if constexpr (lint)
        lint_line(parser, line, length);
    *bounds = padded_bounds(line, length);
    return loop_input::line;
}

// True when the message of a line ends varnel_command_loop: a stop reported
// already, in an included file, or the error handler's answer to its report.
VARNEL_COLD bool message_stops_loop(varnel_parser *parser, const char *message)
{
    if (message == included_parse_stopped)
        return true;
    // The message is data, never a format.
    return varnel_warning(parser, VARNEL_SEV_ERROR, VARNEL_E_CALLBACK, "%s", message) != 0;
}

// The loop of varnel_command_loop, over lines read into line.
template <bool lint>
int command_loop(varnel_parser *parser, char *line)
{
    char *const name_buffer = option_name_buffer();
    for (;;) {
        text_bounds bounds;
        switch (next_loop_input<lint>(parser, line, &bounds)) {
        case loop_input::end:
            return 1;
        case loop_input::stop:
            return 0;
        case loop_input::refused:
            break;
        case loop_input::line:
            if (const char *message = handle_line_of(parser, line, bounds, name_buffer);
                message && message_stops_loop(parser, message))
                return 0;
            break;
        }
    }
}

template <bool lint>
const char *command_loop_until_error(varnel_parser *parser)
{
    char line[loop_line_size];
    char *const name_buffer = option_name_buffer();
    for (;;) {
        text_bounds bounds;
        switch (next_loop_input<lint>(parser, line, &bounds)) {
        case loop_input::end:
            return nullptr;
        case loop_input::stop:
        case loop_input::refused:
            break;
        case loop_input::line:
            if (const char *message = handle_line_of(parser, line, bounds, name_buffer))
                return message;
            break;
        }
    }
}

} // namespace

int varnel::command_loop_with(varnel_parser *parser, char *line)
{
    return (parser->flags & checked_flags) ? command_loop<true>(parser, line)
                                         : command_loop<false>(parser, line);
}

int varnel_command_loop(varnel_parser *parser)
{
    char line[loop_line_size];
    return command_loop_with(parser, line);
}

const char *varnel_command_loop_until_error(varnel_parser *parser)
{
    return (parser->flags & checked_flags) ? command_loop_until_error<true>(parser)
                                         : command_loop_until_error<false>(parser);
}

const char *varnel_handle_command(varnel_parser *parser, char *line)
{
    // The loops' lines always fit a line buffer; an application's may not.
    const size_t length = strnlen(line, VARNEL_LINE_SIZE);
    const text_bounds bounds = length < VARNEL_LINE_SIZE ? text_bounds{line + length, false}
                                                         : text_bounds{};
    begin_checked_line(parser);
    return handle_line_of(parser, line, bounds, option_name_buffer());
}

const varnel_option *varnel_find_command(varnel_parser *parser)
{
    if (!parser->option_tables)
        return nullptr;
    const line_name name{current_option_name, std::strlen(current_option_name)};
    if (candidate found = find_by_name(parser, name, 0); found.option)
        return found.option;
    if (parser->option_table_count < 1)
        return nullptr;
    const varnel_option *last = parser->option_tables[parser->option_table_count - 1];
    if (!last)
        return nullptr;
    const varnel_option *terminator = terminator_of(last);
    return terminator->type == VARNEL_TYPE_ANY_NAME ? terminator : nullptr;
}

const char *varnel_invoke_command(varnel_parser *parser, varnel_command *command)
{
    return command->option->handler(command, parser->user_context);
}

const char *varnel_suggest_option(const varnel_parser *parser, const char *name)
{
    if (!name || !parser->option_tables)
        return nullptr;
    size_t work = 0;
    return closest_name(parser, name, work, SIZE_MAX).name;
}

void varnel_set_command(varnel_parser *parser, const varnel_option *option, char *args,
                        varnel_command *command)
{
    command_storage storage;
    command_builder(parser, current_option_name, storage, nullptr).build(option, args, {}, command);
}

void varnel_free_command(varnel_command *command)
{
    std::free(command->data.text);
    if (command->data.args) {
        for (int slot = 0; slot < command->arg_count; ++slot)
            std::free(command->data.args[slot]);
        std::free(command->data.args);
    }
}
