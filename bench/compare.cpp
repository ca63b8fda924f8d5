// Parses the same content three ways, interleaved in rounds, and compares:
//   fgets   a loop that only counts the lines of the configuration file;
//   inih    ini_parse on the INI file, its handler splitting each value into
//           quote-aware words and reading every byte of them;
//   varnel  varnel_command_loop on the configuration file with a table of 20
//           list options, its handler reading every byte of every argument
//           (and a string option Text, for a here-document); with
//           VARNEL_BENCH_LAYOUT set, its options are laid out as that
//           layout of content.hpp names them.
// Each run is timed from open to release.  Every driver must have seen the
// same lines, and inih and varnel the same values and bytes.
//
// Usage: varnel-bench-compare [--rounds N] CONF_FILE INI_FILE
//        varnel-bench-compare --once fgets|inih|varnel FILE
// The first form prints ns per line, the median of the per-round ratios and
// the peak RSS of each driver (each measured in a fresh process of this
// program, run with --once).  The second runs one driver once, for
// valgrind --tool=callgrind and for the RSS measurement.
#include "content.hpp"

#include <ini.h>
#include <varnel.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char **environ;

using varnel_bench::tally;

namespace {

enum class driver { fgets, inih, varnel };
constexpr driver all_drivers[] = {driver::fgets, driver::inih, driver::varnel};

const char *name_of(driver d)
{
    switch (d) {
    case driver::fgets:
        return "fgets";
    case driver::inih:
        return "inih";
    case driver::varnel:
        return "varnel";
    }
    return "?";
}

bool driver_named(std::string_view name, driver *d)
{
    for (driver candidate : all_drivers)
        if (name == name_of(candidate)) {
            *d = candidate;
            return true;
        }
    return false;
}

// ---- fgets ------------------------------------------------------------------

bool run_fgets(const char *path, tally *seen)
{
    std::FILE *file = std::fopen(path, "r");
    if (!file)
        return false;
    char line[VARNEL_LINE_SIZE];
    while (std::fgets(line, sizeof line, file))
        ++seen->lines;
    std::fclose(file);
    return true;
}

// ---- inih -------------------------------------------------------------------

// Splits value into words: blanks separate, double quotes group and are
// dropped.  Each word is counted and its bytes read in the same pass.
void add_words(const char *value, tally *seen)
{
    const char *at = value;
    for (;;) {
        while (*at == ' ' || *at == '\t')
            ++at;
        if (*at == '\0')
            return;
        bool quoted = false;
        uint64_t length = 0;
        uint64_t sum = 0;
        for (; *at != '\0' && (quoted || (*at != ' ' && *at != '\t')); ++at) {
            if (*at == '"') {
                quoted = !quoted;
                continue;
            }
            sum += static_cast<unsigned char>(*at);
            ++length;
        }
        ++seen->values;
        seen->bytes += length;
        seen->byte_sum += sum;
    }
}

int on_ini_value(void *user, const char *, const char *, const char *value)
{
    auto *seen = static_cast<tally *>(user);
    ++seen->lines;
    add_words(value, seen);
    return 1;
}

// Set by VARNEL_BENCH_LIGHT in the environment, for the workload shapes:
// the handlers count each value's bytes with strlen (tally::add_length).
bool light_handlers = false;

int on_ini_length(void *user, const char *, const char *, const char *value)
{
    auto *seen = static_cast<tally *>(user);
    ++seen->lines;
    seen->add_length(value);
    return 1;
}

bool run_inih(const char *path, tally *seen)
{
    return ini_parse(path, light_handlers ? on_ini_length : on_ini_value, seen) == 0;
}

// ---- varnel -----------------------------------------------------------------

// Every argument, by add: read byte by byte (tally::add_value) or counted
// by strlen (tally::add_length).
template <void (tally::*add)(const char *)>
const char *on_varnel_arguments(varnel_command *command, void *user_context)
{
    auto *seen = static_cast<tally *>(user_context);
    ++seen->lines;
    for (int i = 0; i < command->arg_count; ++i)
        (seen->*add)(command->data.args[i]);
    return nullptr;
}

// A here-document's body, for the here-document shape of bench/run.sh.
const char *on_varnel_text(varnel_command *command, void *user_context)
{
    auto *seen = static_cast<tally *>(user_context);
    ++seen->lines;
    if (command->data.text)
        seen->add_length(command->data.text);
    return nullptr;
}

// The list options of the layout, shared out over its tables, the first
// table ending with Text (string).
class option_tables {
public:
    option_tables(varnel_bench::option_layout layout, varnel_handler handler)
        : names_(varnel_bench::names_of(layout))
    {
        const size_t count = varnel_bench::tables_of(layout);
        const size_t per_table = names_.size() / count;
        tables_.resize(count);
        for (size_t i = 0; i < names_.size(); ++i)
            tables_[i / per_table].push_back(
                {names_[i].c_str(), VARNEL_TYPE_LIST, handler, nullptr, 0});
        tables_[0].push_back({"Text", VARNEL_TYPE_STRING, on_varnel_text, nullptr, 0});
        for (std::vector<varnel_option> &table : tables_)
            table.push_back(VARNEL_LAST_OPTION);
    }

    // A parser of path with these tables; null when it cannot be opened.
    varnel_parser *open(const char *path, void *user_context, unsigned long flags) const
    {
        varnel_parser *parser = varnel_create(path, tables_[0].data(), user_context, flags);
        for (size_t k = 1; parser && k < tables_.size(); ++k)
            if (!varnel_register_options(parser, tables_[k].data())) {
                varnel_cleanup(parser);
                return nullptr;
            }
        return parser;
    }

private:
    std::vector<std::string> names_;
    std::vector<std::vector<varnel_option>> tables_;
};

// Set by VARNEL_BENCH_LAYOUT in the environment (see content.hpp): how the
// options the lines name are laid out.
varnel_bench::option_layout layout = varnel_bench::option_layout::standard;

bool run_varnel(const char *path, tally *seen)
{
    static const option_tables reading(layout, on_varnel_arguments<&tally::add_value>);
    static const option_tables counting(layout, on_varnel_arguments<&tally::add_length>);
    const option_tables &tables = light_handlers ? counting : reading;
    const unsigned long flags =
        layout == varnel_bench::option_layout::ignore_case ? VARNEL_IGNORE_CASE : 0;
    varnel_parser *parser = tables.open(path, seen, flags);
    if (!parser)
        return false;
    int finished = varnel_command_loop(parser);
    varnel_cleanup(parser);
    return finished == 1;
}

bool run(driver d, const char *path, tally *seen)
{
    switch (d) {
    case driver::fgets:
        return run_fgets(path, seen);
    case driver::inih:
        return run_inih(path, seen);
    case driver::varnel:
        return run_varnel(path, seen);
    }
    return false;
}

// ---- Rounds -----------------------------------------------------------------

struct timed_run {
    double seconds;
    tally seen;
};

bool timed(driver d, const char *path, timed_run *result)
{
    result->seen = {};
    auto start = std::chrono::steady_clock::now();
    bool ok = run(d, path, &result->seen);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    result->seconds = elapsed.count();
    return ok;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Peak RSS in KiB of a fresh process of this program running one driver once.
long peak_rss_kib(driver d, const char *path)
{
    const char *argv[] = {"/proc/self/exe", "--once", name_of(d), path, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int failed = posix_spawn(&child, "/proc/self/exe", &actions, nullptr,
                             const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

struct file_pair {
    const char *conf;
    const char *ini;

    const char *file_for(driver d) const { return d == driver::inih ? ini : conf; }
};

// Every driver counted the same lines; inih and varnel saw the same values.
bool consistent(const timed_run (&runs)[3])
{
    const tally &lines = runs[0].seen;
    return runs[1].seen.lines == lines.lines && runs[2].seen.lines == lines.lines &&
           runs[1].seen.same_values(runs[2].seen);
}

int compare(const file_pair &files, int rounds)
{
    std::vector<double> seconds[3];
    std::vector<double> to_inih;
    std::vector<double> to_fgets;
    tally seen[3];
    for (int round = 0; round < rounds; ++round) {
        timed_run runs[3];
        // The order turns every round, so no driver always runs first.
        for (int k = 0; k < 3; ++k) {
            int which = (round + k) % 3;
            driver d = all_drivers[which];
            if (!timed(d, files.file_for(d), &runs[which])) {
                std::fprintf(stderr, "%s failed on %s\n", name_of(d), files.file_for(d));
                return 1;
            }
        }
        if (!consistent(runs)) {
            std::fprintf(stderr,
                         "drivers disagree: lines %llu/%llu/%llu, values %llu/%llu, bytes "
                         "%llu/%llu\n",
                         static_cast<unsigned long long>(runs[0].seen.lines),
                         static_cast<unsigned long long>(runs[1].seen.lines),
                         static_cast<unsigned long long>(runs[2].seen.lines),
                         static_cast<unsigned long long>(runs[1].seen.values),
                         static_cast<unsigned long long>(runs[2].seen.values),
                         static_cast<unsigned long long>(runs[1].seen.bytes),
                         static_cast<unsigned long long>(runs[2].seen.bytes));
            return 1;
        }
        for (int which = 0; which < 3; ++which) {
            seconds[which].push_back(runs[which].seconds);
            seen[which] = runs[which].seen;
        }
        to_inih.push_back(runs[2].seconds / runs[1].seconds);
        to_fgets.push_back(runs[2].seconds / runs[0].seconds);
    }
    const double lines = static_cast<double>(seen[0].lines);
    std::printf("lines %llu, values %llu, bytes %llu, rounds %d\n",
                static_cast<unsigned long long>(seen[0].lines),
                static_cast<unsigned long long>(seen[2].values),
                static_cast<unsigned long long>(seen[2].bytes), rounds);
    std::printf("%-8s %12s %14s\n", "driver", "ns/line", "peak RSS KiB");
    for (int which = 0; which < 3; ++which) {
        driver d = all_drivers[which];
        std::printf("%-8s %12.1f %14ld\n", name_of(d), median(seconds[which]) * 1e9 / lines,
                    peak_rss_kib(d, files.file_for(d)));
    }
    std::printf("varnel/inih  (median of per-round ratios) %.3f\n", median(to_inih));
    std::printf("varnel/fgets (median of per-round ratios) %.3f\n", median(to_fgets));
    return 0;
}

int run_once(driver d, const char *path)
{
    tally seen;
    if (!run(d, path, &seen)) {
        std::fprintf(stderr, "%s failed on %s\n", name_of(d), path);
        return 1;
    }
    std::printf("%s: lines %llu, values %llu, bytes %llu\n", name_of(d),
                static_cast<unsigned long long>(seen.lines),
                static_cast<unsigned long long>(seen.values),
                static_cast<unsigned long long>(seen.bytes));
    return 0;
}

int usage(const char *program)
{
    std::fprintf(stderr,
                 "usage: %s [--rounds N] CONF_FILE INI_FILE\n"
                 "       %s --once fgets|inih|varnel FILE\n",
                 program, program);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // The configuration refers to ${HOME}; the INI file holds its value.
    setenv("HOME", varnel_bench::home, 1);
    light_handlers = std::getenv("VARNEL_BENCH_LIGHT") != nullptr;
    if (const char *name = std::getenv("VARNEL_BENCH_LAYOUT"))
        layout = varnel_bench::layout_named(name);
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) {
        driver d;
        if (!driver_named(argv[2], &d))
            return usage(argv[0]);
        return run_once(d, argv[3]);
    }
    int rounds = 11;
    int first = 1;
    if (argc == 5 && std::strcmp(argv[1], "--rounds") == 0) {
        rounds = std::atoi(argv[2]);
        first = 3;
    }
    if (argc - first != 2 || rounds < 1)
        return usage(argv[0]);
    return compare({argv[first], argv[first + 1]}, rounds);
}
