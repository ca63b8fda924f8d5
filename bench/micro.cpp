// Microbenchmarks of the pieces on the road of a line, on typical lines of
// the benchmark content, and of the two things whose cost must grow only
// linearly: an Include over a directory of many small files, and one large
// here-document.
#include "content.hpp"

#include <benchmark/benchmark.h>
#include <varnel.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// ---- Fixtures ---------------------------------------------------------------

// A directory for the files of this run, removed at exit.
class scratch_directory {
public:
    scratch_directory()
    {
        const char *base = std::getenv("TMPDIR");
        path_ = std::string(base && *base ? base : "/tmp") + "/varnel-bench-XXXXXX";
        if (!mkdtemp(path_.data()))
            std::abort();
    }
    ~scratch_directory() { nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;

    std::string path(const std::string &name) const { return path_ + "/" + name; }

    std::string write(const std::string &name, const std::string &content) const
    {
        std::string full = path(name);
        std::FILE *out = std::fopen(full.c_str(), "w");
        if (!out || std::fwrite(content.data(), 1, content.size(), out) != content.size() ||
            std::fclose(out) != 0)
            std::abort();
        return full;
    }

    std::string make_directory(const std::string &name) const
    {
        std::string full = path(name);
        if (mkdir(full.c_str(), 0755) != 0)
            std::abort();
        return full;
    }

private:
    static int remove_entry(const char *entry, const struct stat *, int, struct FTW *)
    {
        std::remove(entry);
        return 0;
    }
    std::string path_;
};

scratch_directory &scratch()
{
    static scratch_directory directory;
    return directory;
}

const char *count_arguments(varnel_command *command, void *user_context)
{
    auto *seen = static_cast<varnel_bench::tally *>(user_context);
    ++seen->lines;
    // After a here-document arg_count is 1 and every slot null.
    for (int i = 0; i < command->arg_count; ++i)
        if (command->data.args[i])
            seen->add_value(command->data.args[i]);
    if (command->data.text)
        seen->add_value(command->data.text);
    return nullptr;
}

// The 20 list options of the content, then Port (long) and Text (string).
struct option_table {
    varnel_option entries[varnel_bench::option_names.size() + 3];

    option_table()
    {
        size_t i = 0;
        for (const char *name : varnel_bench::option_names)
            entries[i++] = {name, VARNEL_TYPE_LIST, count_arguments, nullptr, 0};
        entries[i++] = {"Port", VARNEL_TYPE_LONG, count_arguments, nullptr, 0};
        entries[i++] = {"Text", VARNEL_TYPE_STRING, count_arguments, nullptr, 0};
        entries[i] = VARNEL_LAST_OPTION;
    }
};

const option_table table;

std::string content_lines(uint64_t count)
{
    std::string text;
    char line[VARNEL_LINE_SIZE];
    for (uint64_t i = 0; i < count; ++i) {
        varnel_bench::line_values v = varnel_bench::values_of_line(i);
        std::snprintf(line, sizeof line, "%s %s \"two words\" ${HOME}/x %u\n", v.option, v.word,
                      v.number);
        text += line;
    }
    return text;
}

// A parser on a file of typical lines, for the benchmarks that only need a
// parser to report through.
varnel_parser *typical_parser(varnel_bench::tally *seen)
{
    static const std::string path = scratch().write("typical.conf", content_lines(10000));
    varnel_parser *parser = varnel_create(path.c_str(), table.entries, seen, 0);
    if (!parser)
        std::abort();
    return parser;
}

// ---- The pieces of one line --------------------------------------------------

void BM_get_next_line(benchmark::State &state)
{
    varnel_bench::tally seen;
    varnel_parser *parser = typical_parser(&seen);
    char line[VARNEL_LINE_SIZE];
    for (auto _ : state) {
        if (varnel_get_next_line(line, sizeof line, parser) != 0) {
            // Start the file again: one rewind in 10^4 lines.
            std::rewind(parser->file);
            parser->at_eof = 0;
            parser->line_number = 0;
            varnel_get_next_line(line, sizeof line, parser);
        }
        benchmark::DoNotOptimize(line[0]);
    }
    state.SetItemsProcessed(state.iterations());
    varnel_cleanup(parser);
}
BENCHMARK(BM_get_next_line);

// The arguments of a typical line, one varnel_read_arg call each.
void BM_read_arg(benchmark::State &state)
{
    varnel_bench::tally seen;
    varnel_parser *parser = typical_parser(&seen);
    char text[] = " alpha \"two words\" ${HOME}/x 12345\n";
    for (auto _ : state) {
        char *cursor = text;
        while (char *argument = varnel_read_arg(parser, &cursor)) {
            benchmark::DoNotOptimize(argument[0]);
            std::free(argument);
        }
    }
    state.SetItemsProcessed(state.iterations() * 4);
    varnel_cleanup(parser);
}
BENCHMARK(BM_read_arg);

// The function takes over its input, so each call gets a fresh copy.
void BM_substitute_env(benchmark::State &state, const char *text)
{
    varnel_bench::tally seen;
    varnel_parser *parser = typical_parser(&seen);
    for (auto _ : state) {
        char *result = varnel_substitute_env(parser, strdup(text));
        benchmark::DoNotOptimize(result[0]);
        std::free(result);
    }
    state.SetItemsProcessed(state.iterations());
    varnel_cleanup(parser);
}
BENCHMARK_CAPTURE(BM_substitute_env, home_path, "${HOME}/x");
BENCHMARK_CAPTURE(BM_substitute_env, default_value, "${VARNEL_BENCH_UNSET:-fallback}/x");
BENCHMARK_CAPTURE(BM_substitute_env, no_reference, "/var/lib/x");

void BM_handle_command(benchmark::State &state, const char *typical_line)
{
    varnel_bench::tally seen;
    varnel_parser *parser = typical_parser(&seen);
    const size_t length = std::strlen(typical_line) + 1;
    char line[VARNEL_LINE_SIZE];
    for (auto _ : state) {
        // A comment would cut the line in place; a fresh copy keeps every
        // iteration alike.
        std::memcpy(line, typical_line, length);
        benchmark::DoNotOptimize(varnel_handle_command(parser, line));
    }
    state.SetItemsProcessed(state.iterations());
    varnel_cleanup(parser);
}
BENCHMARK_CAPTURE(BM_handle_command, list_option,
                  "LogLevel alpha \"two words\" ${HOME}/x 12345\n");
BENCHMARK_CAPTURE(BM_handle_command, last_list_option,
                  "Worker alpha \"two words\" ${HOME}/x 12345\n");
BENCHMARK_CAPTURE(BM_handle_command, long_option, "Port 8080\n");
BENCHMARK_CAPTURE(BM_handle_command, string_option, "Text \"My service\"  # a comment\n");

// ---- Growth -------------------------------------------------------------------

// A file that includes conf.d/*.conf, with that many small files of a few
// lines each; made once per count, as a benchmark function runs many times.
const std::string &include_tree(int files)
{
    static std::map<int, std::string> made;
    if (auto found = made.find(files); found != made.end())
        return found->second;
    const std::string tree = "include-" + std::to_string(files);
    scratch().make_directory(tree);
    scratch().make_directory(tree + "/conf.d");
    const std::string small_file = content_lines(4);
    for (int i = 0; i < files; ++i)
        scratch().write(tree + "/conf.d/file" + std::to_string(i) + ".conf", small_file);
    return made[files] = scratch().write(tree + "/app.conf", "Include conf.d/*.conf\n");
}

// Include conf.d/*.conf over range(0) small files.
void BM_include_directory(benchmark::State &state)
{
    const auto files = static_cast<int>(state.range(0));
    const std::string &main_file = include_tree(files);
    varnel_bench::tally seen;
    for (auto _ : state) {
        varnel_parser *parser = varnel_create(main_file.c_str(), table.entries, &seen, 0);
        if (!parser || varnel_command_loop(parser) != 1) {
            state.SkipWithError("the Include parse failed");
            break;
        }
        varnel_cleanup(parser);
    }
    if (seen.lines != static_cast<uint64_t>(state.iterations()) * 4 * static_cast<uint64_t>(files))
        state.SkipWithError("not every included line reached its handler");
    state.SetComplexityN(files);
    state.counters["per_file"] = benchmark::Counter(
        static_cast<double>(files),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_include_directory)->Arg(100)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

// A file holding one here-document of size bytes in lines of 100
// characters; made once per size.
const std::string &here_document_file(size_t size)
{
    static std::map<size_t, std::string> made;
    if (auto found = made.find(size); found != made.end())
        return found->second;
    std::string content = "Text <<EOF\n";
    const std::string body_line = std::string(99, 'h') + "\n";
    for (size_t written = 0; written < size; written += body_line.size())
        content += body_line;
    content += "EOF\n";
    return made[size] = scratch().write("here-" + std::to_string(size) + ".conf", content);
}

// One here-document of range(0) bytes.
void BM_here_document(benchmark::State &state)
{
    const auto size = static_cast<size_t>(state.range(0));
    const std::string &path = here_document_file(size);
    varnel_bench::tally seen;
    for (auto _ : state) {
        varnel_parser *parser = varnel_create(path.c_str(), table.entries, &seen, 0);
        if (!parser || varnel_command_loop(parser) != 1) {
            state.SkipWithError("the here-document parse failed");
            break;
        }
        varnel_cleanup(parser);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    state.SetComplexityN(static_cast<int64_t>(size));
}
BENCHMARK(BM_here_document)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

int main(int argc, char **argv)
{
    setenv("HOME", varnel_bench::home, 1);
    unsetenv("VARNEL_BENCH_UNSET");
    // Relative Include names resolve against each file's own directory.
    unsetenv("VN_INCLUDEPATH");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
