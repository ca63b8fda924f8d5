// The C++ twin of app.c: the same options, declared with lambdas through
// varnel.hpp, reading the same configuration (with the files of conf.d/
// included) and printing what it received.
// Usage: varnel-example-cpp [FILE] (default: app.conf).
#include <varnel.hpp>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace {

struct settings {
    long port = 0;
    bool debug = false;
    double ratio = 0.0;
    int plugins = 0;
};

} // namespace

int main(int argc, char **argv)
{
    const std::string path = argc > 1 ? argv[1] : "app.conf";
    settings settings;
    auto print_text = [](const varnel::command &line) {
        std::cout << line.name() << ": \"" << line.text() << "\"\n";
    };

    auto config = varnel::parser::open(
        path,
        {
            {"Listen", VARNEL_TYPE_LONG,
             [&](const varnel::command &line) -> varnel::result {
                 if (line.number() <= 0 || line.number() > 65535)
                     return "Listen wants a port number between 1 and 65535";
                 settings.port = line.number();
                 std::cout << "listen on port " << settings.port << "\n";
                 return std::nullopt;
             }},
            {"Name", VARNEL_TYPE_STRING, print_text},
            {"DataDir", VARNEL_TYPE_STRING, print_text},
            {"Banner", VARNEL_TYPE_STRING, print_text},
            {"LogFile", VARNEL_TYPE_STRING, print_text},
            {"Debug", VARNEL_TYPE_TOGGLE,
             [&](const varnel::command &line) {
                 settings.debug = line.number() != 0;
                 std::cout << "debug " << (settings.debug ? "on" : "off") << "\n";
             }},
            {"Ratio", VARNEL_TYPE_DOUBLE,
             [&](const varnel::command &line) {
                 settings.ratio = line.real();
                 std::cout << "ratio " << settings.ratio << "\n";
             }},
            {"Plugin", VARNEL_TYPE_LIST,
             [&](const varnel::command &line) {
                 ++settings.plugins;
                 std::cout << "plugin (from " << line.file() << ":" << line.line() << "):";
                 for (std::string_view argument : line.args())
                     std::cout << " [" << argument << "]";
                 std::cout << "\n";
             }},
        },
        VARNEL_IGNORE_CASE);
    if (!config)
        return EXIT_FAILURE;
    config->parse();
    std::cout << "done: port " << settings.port << ", debug " << settings.debug << ", "
              << settings.plugins << " plugins\n";
    return EXIT_SUCCESS;
}
