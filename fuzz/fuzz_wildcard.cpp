// fuzz_wildcard: the pieces of Include patterns.  An input is cut at its NUL
// bytes into up to three texts: a path and a name (the first), a prefix and a
// rest.  The path is split by varnel_find_wild_card, the name is tested by
// varnel_star_match and varnel_question_mark_match against the prefix and
// the rest, and the path, put below a small fixed tree, is expanded by
// varnel_handle_wild_card for a command of a real parser, which parses every
// file that fits.  The tree's names hold '*', '?', dots, a leading dot, a
// newline and 255 characters; it has subdirectories, some named '*' and '?'.
#include "harness.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

using namespace varnel_fuzz;

namespace {

// Directories first, then the files with their content.
const char *const tree_dirs[] = {"sub", "sub/deeper", "sub/*", "sub/?", "r1", "r2",
                                 "rx-old", "empty"};
const struct {
    const char *name;
    const char *content;
} tree_files[] = {
    {"main.conf", "Toggle on\n"},
    {"a.conf", "Toggle on\n"},
    {"b.conf", "Long 7\n"},
    {"ab*.conf", "Text star\n"},
    {"q?.conf", "Text question\n"},
    {"a?x", "List a?x\n"},
    {"a*b", "List a*b\n"},
    {"a**", "Other stars\n"},
    {".dot.conf", "Real 1.5\n"},
    {"..dots", ""},
    {"...", ""},
    {"x.y.z", "Other x y z\n"},
    {"line\nbreak.conf", "Toggle off\n"},
    {"ra.conf", "Name ra\n"},
    {"sub/one.conf", "Name one\n"},
    {"sub/two.txt", "Text <<END\ntwo\nEND\n"},
    {"sub/include.conf", "Include one.conf\n"},
    {"sub/deeper/three.conf", "Long 3\n"},
    {"sub/*/star.conf", "Text in a star directory\n"},
    {"sub/?/q.conf", "Text in a question directory\n"},
    {"r1/x.conf", "Long 1\n"},
    {"r2/x.conf", "Long 2\n"},
    {"rx-old/x.conf", "Long 0\n"},
};

// The tree, made once per process, and a parser on its main.conf whose
// command expansions run under.
struct wildcard_tree {
    std::string dir;
    varnel_parser *parser = nullptr;
    varnel_command command{};

    wildcard_tree() : dir(make_scratch_dir())
    {
        for (const char *name : tree_dirs)
            make_dir(dir + "/" + name);
        for (const auto &file : tree_files)
            write_file(dir + "/" + file.name, file.content);
        write_file(dir + "/" + std::string(250, 'n') + ".conf", "Toggle yes\n");
        fence_in(dir);
        parser = open_parser(dir + "/main.conf", 0, 0);
        require(parser != nullptr, "cannot open main.conf");
        command.name = "Include";
        command.option = &options[0];
        command.parser = parser;
        command.user_context = parser->user_context;
    }
};

wildcard_tree &tree()
{
    static wildcard_tree instance;
    return instance;
}

struct pieces {
    std::string name;
    std::string prefix;
    std::string rest;
};

pieces cut(const uint8_t *data, size_t size)
{
    std::string_view left(reinterpret_cast<const char *>(data), size);
    pieces result;
    for (std::string *piece : {&result.name, &result.prefix, &result.rest}) {
        const size_t end = std::min(left.find('\0'), left.size());
        *piece = left.substr(0, end);
        left.remove_prefix(std::min(end + 1, left.size()));
    }
    return result;
}

// Splits path and checks the split against it: the directory part ends at a
// '/' (or is empty), the prefix holds neither '/' nor a wildcard, and the
// wildcard is the first one.
void split(const std::string &path)
{
    char wildcard = '\0';
    char *dir = nullptr;
    char *prefix = nullptr;
    const char *rest = nullptr;
    const int index = varnel_find_wild_card(path.c_str(), &wildcard, &dir, &prefix, &rest);
    if (index >= 0) {
        const std::string_view directory(dir);
        const std::string_view head(prefix);
        require(static_cast<size_t>(index) == path.find_first_of("*?"), "not the first wildcard");
        require(wildcard == path[static_cast<size_t>(index)], "wrong wildcard");
        require(rest == path.c_str() + index + 1, "rest does not follow the wildcard");
        require(directory.size() + head.size() == static_cast<size_t>(index),
                "pieces do not fill the text before the wildcard");
        require(path.compare(0, directory.size(), directory) == 0 &&
                    path.compare(directory.size(), head.size(), head) == 0,
                "pieces are not the path's");
        require(directory.empty() || directory.back() == '/', "directory part without '/'");
        require(head.find('/') == std::string_view::npos, "prefix holds a '/'");
    }
    varnel_wild_card_cleanup(dir, prefix);
}

void match(const pieces &input)
{
    const std::string_view name(input.name);
    const char *n = input.name.c_str();
    const char *p = input.prefix.c_str();
    const char *r = input.rest.c_str();
    const bool qualifies = name.starts_with(input.prefix) && name != "." && name != "..";
    const bool deeper = input.rest.find_first_of("*?") != std::string::npos;

    const int star = varnel_star_match(n, p, r);
    require(star >= -1 && star <= 1, "star match out of range");
    if (star >= 0)
        require(qualifies && (star == 1) == deeper, "star match fits a name it should not");
    if (star == 0)
        require(name.ends_with(input.rest) &&
                    name.size() >= input.prefix.size() + input.rest.size(),
                "star match fits a name that does not end with the rest");

    const int question = varnel_question_mark_match(n, p, r);
    require(question == (qualifies ? (deeper ? 1 : 0) : -1), "question mark match is wrong");

    const int from_back = varnel_strcmp_from_back(n, p);
    require(from_back == 0 || from_back == -1, "strcmp_from_back out of range");
}

void expand(const std::string &relative)
{
    wildcard_tree &fixed = tree();
    const std::string pattern = fixed.dir + "/" + relative;
    char wildcard = '\0';
    char *dir = nullptr;
    char *prefix = nullptr;
    const char *rest = nullptr;
    if (varnel_find_wild_card(pattern.c_str(), &wildcard, &dir, &prefix, &rest) >= 0) {
        fenced_scope fence;
        const int result = varnel_handle_wild_card(&fixed.command, wildcard, dir, prefix, rest);
        require(result == 0 || result == -1, "expansion result out of range");
    }
    varnel_wild_card_cleanup(dir, prefix);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    set_environment();
    tree();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const pieces input = cut(data, size);
    split(input.name);
    match(input);
    expand(input.name);
    return 0;
}
