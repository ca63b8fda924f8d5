// varnel.hpp in a program built with -fno-exceptions: declaring options,
// options bound to variables, typed arguments, the hooks, a parse from a
// string, the messages and the diagnostic count still work.  Exits 0
// when everything arrived as expected.
#include "varnel.hpp"

#include <cstdio>
#include <string>
#include <vector>

// One string is parsed through typed handlers, a bound variable and two hooks, and both accepted
// values and error messages land in a single vector. Comparing that vector with a fixed list
// checks the order of events as well as their texts. The handlers capture locals by reference, so
// these are declared before the parser and outlive it.
int main()
{
    std::vector<std::string> seen;
    unsigned long long size = 0;
    auto parser = varnel::parser::from_string(
        "Name <<EOF\nbody\nEOF\nPort 70000\nVetoed\nSize 2k\nSize lots\nLevel 7\n",
        "no-exceptions.conf",
        {
            {"Name", VARNEL_TYPE_STRING,
             [&](const varnel::command &line) { seen.emplace_back(line.text()); }},
            {"Port", VARNEL_TYPE_LONG,
             [](const varnel::command &line) -> varnel::result {
                 if (line.number() > 65535)
                     return "port " + std::to_string(line.number()) + " too large";
                 return std::nullopt;
             }},
            {"Vetoed", VARNEL_TYPE_LIST,
             [&](const varnel::command &) { seen.emplace_back("ran"); }},
            varnel::bind_size("Size", size),
            {"Level", VARNEL_TYPE_LIST,
             [](const varnel::command &line) { return line.arg_long(0, 0, 5).error(); }},
        });
    if (!parser)
        return 1;
    // A returned text refuses the command before its handler runs, so "ran" must never appear in
    // seen.
    parser->check_context([](const varnel::command &line, unsigned long) {
        return line.name() == "Vetoed" ? "vetoed" : nullptr;
    });
    parser->on_error([&](const varnel::diagnostic &d) {
        seen.emplace_back(std::to_string(d.line()) + ": " + std::string(d.message));
        return false;
    });
    if (!parser->parse())
        return 1;
    const std::vector<std::string> expected = {
        "body", "4: port 70000 too large", "5: vetoed",
        "7: Option 'Size', argument 1 'lots': expected a size of at most 18446744073709551615 "
        "bytes (digits, then k, m, g or t for 1024^1 to 1024^4)",
        "8: Option 'Level', argument 1 '7': expected an integer from 0 to 5"};
    // "2k" gives 2 * 1024 = 2048, and the rejected "lots" must leave that value alone.
    if (seen != expected || size != 2048 || parser->diagnostic_count(VARNEL_SEV_ERROR) != 4) {
        for (const std::string &each : seen)
            std::fprintf(stderr, "seen: %s\n", each.c_str());
        return 1;
    }
    std::puts("without exceptions: ok");
    return 0;
}
