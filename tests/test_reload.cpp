// The reloading daemon of examples/reload.c, run as a program: a good edit
// is applied on SIGHUP, a bad one leaves the configuration in force exactly
// as it was, and a SIGHUP while the configuration comes slowly through a
// FIFO loses no line.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

using namespace varnel_test;

namespace {

using Texts = std::vector<std::string>;

// What the program prints after each reading: its status line ("# FILE:
// applied" or "# FILE: N problems, ...") and the configuration in force.
struct Reading {
    std::string status;
    Texts in_force;
};

// The program, its standard output read through a pipe and its standard
// error written to a file.  A wait for output gives up after a bound, so
// that a broken program fails the test instead of hanging it.
class ReloadProgram {
public:
    ReloadProgram(const TempDir &dir, const std::vector<std::string> &arguments)
        : errors_(dir.path("stderr"))
    {
        int ends[2];
        if (::pipe(ends) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        posix_spawn_file_actions_addclose(&actions, ends[1]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char *> argv = {const_cast<char *>(VARNEL_RELOAD_PROGRAM)};
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, VARNEL_RELOAD_PROGRAM, &actions, nullptr,
                                        argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        output_ = ends[0];
        if (spawned != 0)
            throw std::runtime_error("posix_spawn");
    }
    ~ReloadProgram()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }
    ReloadProgram(const ReloadProgram &) = delete;
    ReloadProgram &operator=(const ReloadProgram &) = delete;

    void signal(int number) const { ::kill(pid_, number); }

    // The next reading; an empty status when none came in time.
    Reading next_reading()
    {
        Reading reading;
        reading.status = next_line();
        for (std::string line = next_line(); !line.empty(); line = next_line())
            reading.in_force.push_back(line);
        return reading;
    }

    // The exit status after SIGTERM.
    int end()
    {
        signal(SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string errors() const
    {
        std::ifstream in(errors_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string next_line()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            if (const size_t end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wanted{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&wanted, 1, static_cast<int>(left.count())) <= 0)
                return "";
            char chunk[512];
            const ssize_t got = ::read(output_, chunk, sizeof chunk);
            if (got <= 0)
                return "";
            pending_.append(chunk, static_cast<size_t>(got));
        }
    }

    std::string errors_;
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

const Texts first_configuration = {"Listen 8080", "ServerName \"my host\"", "AllowHost a b",
                                   "Timeout 60000ms", "LogLevel info"};

} // namespace

// A good edit is applied, with the defaults before the file and the
// override after it.
TEST(Reload, AGoodEditIsApplied)
{
    TempDir dir;
    const std::string path =
        dir.write("daemon.conf", "Listen 8080\nServerName \"my host\"\nAllowHost a b\n");
    ReloadProgram program(dir, {"-o", "Timeout 1m", path});
    const Reading start = program.next_reading();
    EXPECT_EQ(start.status, "# " + path + ": applied");
    EXPECT_EQ(start.in_force, first_configuration);
    dir.write("daemon.conf", "Listen 9090\nServerName <<EOF\nname <<\nEOF\nAllowHost c\n"
                             "AllowHost 'd e'\nLogLevel debug\nTimeout 5s\n");
    program.signal(SIGHUP);
    const Reading edited = program.next_reading();
    EXPECT_EQ(edited.status, "# " + path + ": applied");
    EXPECT_EQ(edited.in_force, (Texts{"Listen 9090", "ServerName \"name <<\"",
                                      "AllowHost c \"d e\"", "Timeout 60000ms",
                                      "LogLevel debug"}));
    EXPECT_EQ(program.end(), 0);
    EXPECT_EQ(program.errors(), "");
}

// A bad edit, or one that leaves a required option out, changes nothing of
// the configuration in force; the reports say why.
TEST(Reload, ABadEditKeepsTheValuesInForceExactly)
{
    struct Case {
        const char *edit;
        std::string status;
        std::string errors;
    };
    const std::vector<Case> cases = {
        {"Listen 80800\nServerName changed\nAllowHost x y z\n", "2 problems",
         ":1: Option 'Listen', argument 1 '80800': expected an integer from 1 to 65535\n"
         "{path}:3: Option 'Listen' is required but not set\n"},
        {"Listen 9090\nAllowHost x\n", "1 problem",
         ":2: Option 'ServerName' is required but not set\n"},
        {"Listen 9090\nServerName x\nLisen 1\n", "1 problem",
         ":3: Unknown Config-Option: 'Lisen' (did you mean 'Listen'?)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.edit);
        TempDir dir;
        const std::string path =
            dir.write("daemon.conf", "Listen 8080\nServerName \"my host\"\nAllowHost a b\n");
        ReloadProgram program(dir, {"-o", "Timeout 1m", path});
        const Reading start = program.next_reading();
        ASSERT_EQ(start.in_force, first_configuration);
        dir.write("daemon.conf", c.edit);
        program.signal(SIGHUP);
        const Reading kept = program.next_reading();
        EXPECT_EQ(kept.status,
                  "# " + path + ": " + c.status + ", the configuration in force is kept");
        EXPECT_EQ(kept.in_force, start.in_force);
        EXPECT_EQ(program.end(), 0);
        std::string errors = c.errors;
        for (size_t at = 0; (at = errors.find("{path}", at)) != std::string::npos;)
            errors.replace(at, 6, path);
        EXPECT_EQ(program.errors(), path + errors);
    }
}

// The configuration comes through a FIFO a line at a time while SIGHUP
// arrives: the reading in progress loses no line, and the reload asked
// meanwhile reads the FIFO again.
TEST(Reload, ASighupDuringASlowReadingLosesNoLine)
{
    TempDir dir;
    const std::string path = dir.path("daemon.fifo");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    ReloadProgram program(dir, {path});
    Texts hosts;
    std::string content = "Listen 8080\nServerName slow\n";
    for (int host = 1; host <= 20; ++host) {
        hosts.push_back("h" + std::to_string(host));
        content += "AllowHost " + hosts.back() + "\n";
    }
    {
        const int fifo = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fifo, 0);
        size_t lines = 0;
        for (size_t at = 0; at < content.size(); ++lines) {
            const size_t end = content.find('\n', at) + 1;
            ASSERT_EQ(::write(fifo, content.data() + at, end - at),
                      static_cast<ssize_t>(end - at));
            at = end;
            // The program most likely waits for the next line when the
            // signal comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (lines % 4 == 1)
                program.signal(SIGHUP);
        }
        ::close(fifo);
    }
    std::string all_hosts = "AllowHost";
    for (const std::string &host : hosts)
        all_hosts += " " + host;
    const Texts expected = {"Listen 8080", "ServerName slow", all_hosts, "Timeout 30000ms",
                            "LogLevel info"};
    const Reading first = program.next_reading();
    EXPECT_EQ(first.status, "# " + path + ": applied");
    EXPECT_EQ(first.in_force, expected);
    // The reload asked during the reading.
    {
        const int fifo = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fifo, 0);
        ASSERT_EQ(::write(fifo, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        ::close(fifo);
    }
    const Reading second = program.next_reading();
    EXPECT_EQ(second.status, "# " + path + ": applied");
    EXPECT_EQ(second.in_force, expected);
    EXPECT_EQ(program.end(), 0);
    EXPECT_EQ(program.errors(), "");
}
