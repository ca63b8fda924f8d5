// Parsers on different threads at once: eight threads each parse a file tree
// of their own (a plain Include and a '*' pattern, here-documents, ${VAR}
// references, the catch-all) again and again, all started together, and
// each must receive exactly its own options.  Run under ThreadSanitizer by
// the tsan preset.
#include "test_support.hpp"

#include <algorithm>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace varnel_test;

namespace {

constexpr int thread_count = 8;
constexpr int rounds = 25;

const varnel_option thread_table[] = {
    {"Name", VARNEL_TYPE_STRING, record_call, nullptr, 0},
    {"Value", VARNEL_TYPE_LIST, record_call, nullptr, 0},
    {"Banner", VARNEL_TYPE_STRING, record_call, nullptr, 0},
    {"", VARNEL_TYPE_ANY_NAME, record_call, nullptr, 0}, // the catch-all
};

// One thread's tree, its variable and the calls its parse must give.
struct ThreadTree {
    TempDir dir;
    std::unique_ptr<EnvGuard> variable;
    std::vector<std::string> expected; // sorted
    // Filled by the thread: the rounds whose calls or diagnostics differed.
    int wrong_rounds = 0;
    std::vector<std::string> first_wrong;

    explicit ThreadTree(int number)
    {
        const std::string n = std::to_string(number);
        const std::string name = "VARNEL_THREAD_" + n;
        const std::string value = "value-" + n;
        variable = std::make_unique<EnvGuard>(name, value);
        dir.write("main.conf", "Name thread-" + n + "\n"
                               "Value ${" + name + "}/x 'quoted " + n + "'\n"
                               "Banner <<EOF\n"
                               "body of " + n + "\n"
                               "${" + name + "}\n"
                               "EOF\n"
                               "Include part.conf\n"
                               "Include conf.d/*.conf\n"
                               "Whatever" + n + " " + n + "\n");
        dir.write("part.conf", "# part\nName part-" + n + "\n");
        dir.write("conf.d/a.conf", "Value a-" + n + " ${" + name + "}\n");
        dir.write("conf.d/b.conf", "\nValue b-" + n + "\n");
        dir.write("conf.d/other.txt", "Value never\n");
        expected = {
            "main.conf:1 Name thread-" + n,
            "main.conf:2 Value " + value + "/x|quoted " + n,
            "main.conf:6 Banner body of " + n + "\n${" + name + "}",
            "part.conf:2 Name part-" + n,
            "conf.d/a.conf:1 Value a-" + n + "|" + value,
            "conf.d/b.conf:2 Value b-" + n,
            "main.conf:9 Whatever" + n + " " + n,
        };
        std::sort(expected.begin(), expected.end());
    }

    void parse_rounds(std::latch &start)
    {
        start.arrive_and_wait();
        for (int round = 0; round < rounds; ++round) {
            Calls calls{dir.path() + "/", {}};
            DiagnosticLog log;
            ParserPtr parser = open_parser(dir.path("main.conf"), thread_table, &calls);
            if (parser) {
                log.install(parser.get());
                varnel_command_loop(parser.get());
            }
            std::sort(calls.seen.begin(), calls.seen.end());
            if (!parser || calls.seen != expected || !log.entries.empty()) {
                if (wrong_rounds++ == 0)
                    first_wrong = calls.seen;
            }
        }
    }
};

} // namespace

TEST(Threads, EachParseReceivesExactlyItsOwnOptions)
{
    EnvGuard include_path("VN_INCLUDEPATH", std::nullopt);
    std::vector<std::unique_ptr<ThreadTree>> trees;
    for (int i = 0; i < thread_count; ++i)
        trees.push_back(std::make_unique<ThreadTree>(i));
    // The environment is set before any thread starts and restored after all
    // have ended: the threads only read it.
    std::latch start(thread_count);
    std::vector<std::thread> threads;
    for (auto &tree : trees)
        threads.emplace_back(&ThreadTree::parse_rounds, tree.get(), std::ref(start));
    for (std::thread &thread : threads)
        thread.join();
    for (int i = 0; i < thread_count; ++i) {
        SCOPED_TRACE("thread " + std::to_string(i));
        EXPECT_EQ(trees[i]->wrong_rounds, 0);
        if (trees[i]->wrong_rounds) {
            EXPECT_EQ(trees[i]->first_wrong, trees[i]->expected);
        }
    }
}
