// Writes the benchmark content for a given number of lines: a configuration
// file for the library and the same content as an INI file for inih.
// Usage: varnel-bench-generate LINES CONF_FILE INI_FILE
//        varnel-bench-generate --shape NAME LINES CONF_FILE INI_FILE
//          (NAME: short, long, comments, quotes, references; see content.hpp)
//        varnel-bench-generate --layout NAME LINES CONF_FILE INI_FILE
//          (the content's lines with the option names of the layout NAME:
//          many-names, many-tables; see content.hpp)
#include "content.hpp"

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    const bool shape = argc == 6 && std::strcmp(argv[1], "--shape") == 0;
    const bool layout = argc == 6 && std::strcmp(argv[1], "--layout") == 0;
    if (argc != 4 && !shape && !layout) {
        std::fprintf(stderr,
                     "usage: %s LINES CONF_FILE INI_FILE\n"
                     "       %s --shape NAME LINES CONF_FILE INI_FILE\n"
                     "       %s --layout NAME LINES CONF_FILE INI_FILE\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    char **files = argv + (argc == 6 ? 3 : 1);
    char *end = nullptr;
    unsigned long long lines = std::strtoull(files[0], &end, 10);
    if (*files[0] == '\0' || *end != '\0') {
        std::fprintf(stderr, "%s: not a number of lines: %s\n", argv[0], files[0]);
        return 2;
    }
    const bool written =
        shape ? varnel_bench::write_shape(argv[2], files[1], files[2], lines)
              : varnel_bench::write_files(files[1], files[2], lines,
                                          layout ? varnel_bench::layout_named(argv[2])
                                                 : varnel_bench::option_layout::standard);
    if (!written) {
        std::fprintf(stderr, "%s: cannot write %s or %s\n", argv[0], files[1], files[2]);
        return 1;
    }
    return 0;
}
