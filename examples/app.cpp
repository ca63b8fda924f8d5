// The C++ twin of app.c: the same options, declared with lambdas and
// bound variables through varnel.hpp, reading the same configuration (with
// the files of conf.d/ included) and printing what it received.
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
    // A line without an argument has no text, which the library has reported.
    auto print_text = [](const varnel::command &line) -> varnel::result {
        varnel::result wrong = line.expect_args(1, 1);
        if (line.has_text() && !wrong)
            std::cout << line.name() << ": \"" << line.text() << "\"\n";
        return line.has_text() ? wrong : std::nullopt;
    };

    auto config = varnel::parser::open(
        path,
        {
            varnel::bind_long("Listen", settings.port, 1, 65535),
            {"Name", VARNEL_TYPE_STRING, print_text},
            {"DataDir", VARNEL_TYPE_STRING, print_text},
            {"Banner", VARNEL_TYPE_STRING, print_text},
            {"LogFile", VARNEL_TYPE_STRING, print_text},
            varnel::bind_bool("Debug", settings.debug),
            varnel::bind_double("Ratio", settings.ratio, 0.0, 1.0),
            {"Plugin", VARNEL_TYPE_LIST,
             [&](const varnel::command &line) {
                 ++settings.plugins;
                 std::cout << "plugin (from " << line.file() << ":" << line.line() << "):";
                 for (std::string_view argument : line.args())
                     std::cout << " [" << argument << "]";
                 std::cout << "\n";
             }},
        },
        VARNEL_IGNORE_CASE | VARNEL_SUGGEST_OPTIONS | VARNEL_ALL_ARGUMENTS | VARNEL_STRICT);
    if (!config)
        return EXIT_FAILURE;
    config->parse();
    // Up to VARNEL_SEV_INFO: an unknown option is severity 6.  A refused
    // configuration is not used, not even to print it.
    if (unsigned long problems = config->diagnostic_count(VARNEL_SEV_INFO)) {
        std::cerr << path << ": " << problems << " problems\n";
        return EXIT_FAILURE;
    }
    std::cout << "listen on port " << settings.port << ", debug "
              << (settings.debug ? "on" : "off") << ", ratio " << settings.ratio << "\n";
    std::cout << "done: port " << settings.port << ", debug " << settings.debug << ", "
              << settings.plugins << " plugins\n";
    return EXIT_SUCCESS;
}
