// fuzz_file: an input becomes a configuration file beside a small tree of
// files it can include, and varnel_command_loop parses it with a table of
// every argument type, a catch-all, the context checker and the error
// handler.  Byte 0 of the input: the flags that flags_of names; its high
// four bits (two of them flags too) make the error handler ask the loop to stop at every n-th
// diagnostic (0: never), after which the loop is called again.  The other
// bytes are the file.
#include "harness.hpp"

using namespace varnel_fuzz;

namespace {

const std::string &input_path()
{
    static const std::string path = [] {
        const std::string tree = make_include_tree();
        fence_in(tree);
        return tree + "/input.conf";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    set_environment();
    input_path();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    write_file(input_path(), data + 1, size - 1);
    fenced_scope fence;
    varnel_parser *parser = open_parser(input_path(), flags_of(data[0]), data[0] >> 4);
    if (!parser)
        return 0;
    // A stopped loop goes on with the next line when called again.
    while (varnel_command_loop(parser) == 0) {
    }
    varnel_cleanup(parser);
    return 0;
}
