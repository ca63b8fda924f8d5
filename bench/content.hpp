// The content every benchmark parses: lines of one option out of twenty,
// each with four values (a word, a two-word quoted text, a path made from
// ${HOME}, a number), written once in the library's syntax and once as the
// same logical content in INI syntax, with ${HOME} already replaced, for inih.
#ifndef VARNEL_BENCH_CONTENT_HPP
#define VARNEL_BENCH_CONTENT_HPP

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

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

// Writes lines lines of each syntax; false when a file cannot be written.
inline bool write_files(const std::string &conf_path, const std::string &ini_path, uint64_t lines)
{
    std::FILE *conf = std::fopen(conf_path.c_str(), "w");
    std::FILE *ini = std::fopen(ini_path.c_str(), "w");
    bool ok = conf && ini;
    for (uint64_t i = 0; ok && i < lines; ++i) {
        line_values v = values_of_line(i);
        write_conf_line(conf, v);
        write_ini_line(ini, v);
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

    bool same_values(const tally &other) const
    {
        return values == other.values && bytes == other.bytes && byte_sum == other.byte_sum;
    }
};

} // namespace varnel_bench

#endif
