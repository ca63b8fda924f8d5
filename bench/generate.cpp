// Writes the benchmark content for a given number of lines: a configuration
// file for the library and the same content as an INI file for inih.
// Usage: varnel-bench-generate LINES CONF_FILE INI_FILE
#include "content.hpp"

#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s LINES CONF_FILE INI_FILE\n", argv[0]);
        return 2;
    }
    char *end = nullptr;
    unsigned long long lines = std::strtoull(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0') {
        std::fprintf(stderr, "%s: not a number of lines: %s\n", argv[0], argv[1]);
        return 2;
    }
    if (!varnel_bench::write_files(argv[2], argv[3], lines)) {
        std::fprintf(stderr, "%s: cannot write %s or %s\n", argv[0], argv[2], argv[3]);
        return 1;
    }
    return 0;
}
