// The content every benchmark parses: lines of one option out of twenty,
// each with four values (a word, a two-word quoted text, a path made from
// ${HOME}, a number), written once in the library's syntax and once as the
// same logical content in INI syntax, with ${HOME} already replaced, for inih.
#ifndef VARNEL_BENCH_CONTENT_HPP
#define VARNEL_BENCH_CONTENT_HPP

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace varnel_bench {

// The value of HOME while a benchmark runs, so the INI file can hold the
// text that substitution gives.
inline constexpr const char *home = "/home/bench";

inline constexpr std::array<const char *, 20> option_names = {
    "Listen",       "ServerName", "DocumentRoot", "LogLevel",    "ErrorLog",
    "User",         "Group",      "Timeout",      "KeepAlive",   "MaxClients",
    "CacheDir",     "PidFile",    "Alias",        "AccessLog",   "Compression",
    "RetryCount",   "Backend",    "Certificate",  "BufferSize",  "Worker",
};

inline constexpr std::array<const char *, 8> words = {
    "alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
};

// The values of one line: they decide both files.
struct line_values {
    const char *option;
    const char *word;
    unsigned number;
};

// A fixed pseudo-random sequence, so the option of a line is not predictable
// from the previous one, yet every run parses the same files.
inline line_values values_of_line(uint64_t index)
{
    uint64_t mixed = index * 0x9E3779B97F4A7C15u;
    mixed ^= mixed >> 29;
    return {option_names[mixed % option_names.size()], words[(mixed >> 8) % words.size()],
            static_cast<unsigned>(mixed >> 40) % 100000u};
}

inline void write_conf_line(std::FILE *out, const line_values &v)
{
    std::fprintf(out, "%s %s \"two words\" ${HOME}/x %u\n", v.option, v.word, v.number);
}

inline void write_ini_line(std::FILE *out, const line_values &v)
{
    std::fprintf(out, "%s = %s \"two words\" %s/x %u\n", v.option, v.word, home, v.number);
}

// ---- Option layouts ---------------------------------------------------------------
//
// How the application names its options and spreads them over tables: the
// lines stay those above, only their option names change, so that the cost
// of a line can be compared across layouts.

// The layouts: the 20 names of option_names in one table; 20,000 names of
// equal length that differ only in the middle; 30 tables of 20 names; the
// standard names compared without case (VARNEL_IGNORE_CASE).
enum class option_layout { standard, many_names, many_tables, ignore_case };

inline constexpr size_t many_names_count = 20000;
inline constexpr size_t many_tables_count = 30;

// The layout of a name ("many-names", "many-tables", "ignore-case";
// anything else is the standard one).
inline option_layout layout_named(const std::string &name)
{
    if (name == "many-names")
        return option_layout::many_names;
    if (name == "many-tables")
        return option_layout::many_tables;
    if (name == "ignore-case")
        return option_layout::ignore_case;
    return option_layout::standard;
}

// The option names of a layout, table after table (tables_of gives how many
// tables share them out in equal parts).
inline std::vector<std::string> names_of(option_layout layout)
{
    std::vector<std::string> names;
    switch (layout) {
    case option_layout::standard:
    case option_layout::ignore_case:
        names.assign(option_names.begin(), option_names.end());
        break;
    case option_layout::many_names:
        for (size_t k = 1; k <= many_names_count; ++k)
            names.push_back("Backend" + std::to_string(k) + "Address");
        break;
    case option_layout::many_tables:
        for (size_t table = 0; table < many_tables_count; ++table)
            for (const char *name : option_names)
                names.push_back(name + std::to_string(table));
        break;
    }
    return names;
}

inline size_t tables_of(option_layout layout)
{
    return layout == option_layout::many_tables ? many_tables_count : 1;
}

// Writes lines lines of each syntax, with the option names of layout; false
// when a file cannot be written.
inline bool write_files(const std::string &conf_path, const std::string &ini_path, uint64_t lines,
                        option_layout layout = option_layout::standard)
{
    const std::vector<std::string> names = names_of(layout);
    std::FILE *conf = std::fopen(conf_path.c_str(), "w");
    std::FILE *ini = std::fopen(ini_path.c_str(), "w");
    bool ok = conf && ini;
    for (uint64_t i = 0; ok && i < lines; ++i) {
        line_values v = values_of_line(i);
        if (layout == option_layout::many_names || layout == option_layout::many_tables)
            v.option = names[(i * 0x9E3779B97F4A7C15u >> 24) % names.size()].c_str();
        write_conf_line(conf, v);
        write_ini_line(ini, v);
    }
    if (conf && std::fclose(conf) != 0)
        ok = false;
    if (ini && std::fclose(ini) != 0)
        ok = false;
    return ok;
}

// ---- Workload shapes ------------------------------------------------------------
//
// Other shapes of content, for the instruction counts of bench/run.sh: each
// written in the library's syntax and, where inih reads the like, as INI.

// A value of 1024 bytes: one long word.
inline std::string long_value()
{
    std::string value;
    for (size_t i = 0; value.size() < 1024; ++i)
        value += words[i % words.size()];
    value.resize(1024);
    return value;
}

// The variables the ${VAR} shapes refer to: ten, set last in the
// environment bench/run.sh gives the comparison.
inline constexpr int shape_variables = 10;

// Writes lines lines of the shape named name; false for an unknown shape or
// a file that cannot be written.  Shapes: short (K v), long (1 KB values),
// comments (four of five lines a comment), quotes (dense quotes and
// escapes), references (ten ${VAR} a line).
inline bool write_shape(const std::string &name, const std::string &conf_path,
                        const std::string &ini_path, uint64_t lines)
{
    const std::string value = long_value();
    std::FILE *conf = std::fopen(conf_path.c_str(), "w");
    std::FILE *ini = std::fopen(ini_path.c_str(), "w");
    bool ok = conf && ini;
    for (uint64_t i = 0; ok && i < lines; ++i) {
        const line_values v = values_of_line(i);
        if (name == "short") {
            std::fprintf(conf, "%s %s\n", v.option, v.word);
            std::fprintf(ini, "%s = %s\n", v.option, v.word);
        } else if (name == "long") {
            std::fprintf(conf, "%s %s\n", v.option, value.c_str());
            std::fprintf(ini, "%s = %s\n", v.option, value.c_str());
        } else if (name == "comments") {
            if (i % 5 != 4) {
                std::fprintf(conf, "# %s: what the next option is for, in a few words\n", v.word);
                std::fprintf(ini, "; %s: what the next option is for, in a few words\n", v.word);
            } else {
                write_conf_line(conf, v);
                write_ini_line(ini, v);
            }
        } else if (name == "quotes") {
            std::fprintf(conf, "%s \"a b\" 'c d' e\\ f \"g\\\"h\" '%s' \"\"x\\#y\n", v.option,
                         v.word);
            std::fprintf(ini, "%s = \"a b\" \"c d\" \"e f\" \"g\"h\" %s x#y\n", v.option, v.word);
        } else if (name == "references") {
            std::fprintf(conf, "%s", v.option);
            std::fprintf(ini, "%s =", v.option);
            for (int k = 0; k < shape_variables; ++k) {
                std::fprintf(conf, " ${VARNEL_BENCH_%d}", k);
                std::fprintf(ini, " value%d", k);
            }
            std::fprintf(conf, "\n");
            std::fprintf(ini, "\n");
        } else {
            ok = false;
        }
    }
    if (conf && std::fclose(conf) != 0)
        ok = false;
    if (ini && std::fclose(ini) != 0)
        ok = false;
    return ok;
}

// What a driver saw: the values handed to the application, their bytes, and
// a sum of those bytes, so that every byte is read and compared.
struct tally {
    uint64_t lines = 0;
    uint64_t values = 0;
    uint64_t bytes = 0;
    uint64_t byte_sum = 0;

    // One value, a C string, read byte by byte.
    void add_value(const char *text)
    {
        uint64_t sum = 0;
        const char *at = text;
        for (; *at != '\0'; ++at)
            sum += static_cast<unsigned char>(*at);
        ++values;
        bytes += static_cast<uint64_t>(at - text);
        byte_sum += sum;
    }

    // One value, its bytes counted by strlen rather than read one by one:
    // for the workload shapes of bench/run.sh, so that their counts are the
    // parser's rather than the handler's.
    void add_length(const char *text)
    {
        ++values;
        bytes += std::strlen(text);
    }

    bool same_values(const tally &other) const
    {
        return values == other.values && bytes == other.bytes && byte_sum == other.byte_sum;
    }
};

} // namespace varnel_bench

#endif
