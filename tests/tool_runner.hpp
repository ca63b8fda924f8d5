// Running a tool as a program: its arguments, environment, current
// directory and standard input given, its standard output, standard error
// and exit status collected.  With VARNEL_TOOL_WRAPPER set (for instance to
// "valgrind -q --error-exitcode=99 --leak-check=full"), every run goes
// through that command, whose silence the comparisons then check.
#ifndef VARNEL_TEST_TOOL_RUNNER_HPP
#define VARNEL_TEST_TOOL_RUNNER_HPP

#include "test_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace varnel_test {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct Invocation {
    std::vector<std::string> arguments{};
    // Variables set for this run.
    Environment environment{};
    // The current directory of the run; empty: the suite's default.
    std::string directory{};
    // Standard error goes where standard output goes.
    bool merge_streams = false;
    // Standard output goes here instead of a file of the run.
    std::optional<std::string> output_path{};
    // Standard input reads this text (from a file of the run); otherwise it
    // is empty.
    std::string input{};
};

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
};

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The words of $VARNEL_TOOL_WRAPPER, then program.
inline std::vector<std::string> command_words(const std::string &program)
{
    std::vector<std::string> words;
    if (const char *wrapper = std::getenv("VARNEL_TOOL_WRAPPER")) {
        std::istringstream in(wrapper);
        for (std::string word; in >> word;)
            words.push_back(word);
    }
    words.push_back(program);
    return words;
}

inline std::vector<char *> pointers_to(std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    for (std::string &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// One run of a program, started at once and waited for by wait(), its
// standard output and error in files of a fresh directory.  Everything the
// child needs is prepared before the fork.
class RunningProgram {
public:
    // The variables named in cleared are unset for the run, before the
    // invocation's own are set.
    RunningProgram(const std::string &program, const Invocation &invocation,
                   std::span<const char *const> cleared)
        : invocation_(invocation),
          out_path_(invocation.output_path.value_or(outputs_.path("stdout"))),
          err_path_(outputs_.path("stderr"))
    {
        const std::string in_path = outputs_.write("stdin", invocation.input);
        std::vector<std::string> arguments = command_words(program);
        arguments.insert(arguments.end(), invocation.arguments.begin(),
                         invocation.arguments.end());
        std::vector<std::string> environment = environment_for(invocation.environment, cleared);
        std::vector<char *> argv = pointers_to(arguments);
        std::vector<char *> envp = pointers_to(environment);
        child_ = ::fork();
        if (child_ == 0) {
            constexpr int flags = O_WRONLY | O_CREAT | O_TRUNC;
            int out = ::open(out_path_.c_str(), flags, 0644);
            int err = invocation.merge_streams ? out : ::open(err_path_.c_str(), flags, 0644);
            int in = ::open(in_path.c_str(), O_RDONLY);
            if (out < 0 || err < 0 || in < 0 || ::chdir(invocation.directory.c_str()) != 0 ||
                ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0 ||
                ::dup2(in, STDIN_FILENO) < 0)
                ::_exit(126);
            ::execvpe(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~RunningProgram()
    {
        if (child_ > 0)
            wait();
    }
    RunningProgram(const RunningProgram &) = delete;
    RunningProgram &operator=(const RunningProgram &) = delete;

    Outcome wait()
    {
        Outcome outcome;
        int wait_status = 0;
        const pid_t child = std::exchange(child_, -1);
        if (child < 0 || ::waitpid(child, &wait_status, 0) != child || !WIFEXITED(wait_status))
            return outcome;
        outcome.status = WEXITSTATUS(wait_status);
        if (!invocation_.output_path)
            outcome.out = read_file(out_path_);
        if (!invocation_.merge_streams)
            outcome.err = read_file(err_path_);
        return outcome;
    }

private:
    static bool is_cleared(const char *entry, std::span<const char *const> cleared)
    {
        for (const char *name : cleared) {
            size_t length = std::strlen(name);
            if (std::strncmp(entry, name, length) == 0 && entry[length] == '=')
                return true;
        }
        return false;
    }

    static std::vector<std::string> environment_for(const Environment &changes,
                                                    std::span<const char *const> cleared)
    {
        std::vector<std::string> entries;
        for (char **entry = environ; *entry; ++entry)
            if (!is_cleared(*entry, cleared))
                entries.emplace_back(*entry);
        for (const auto &[name, value] : changes)
            entries.push_back(name + "=" + value);
        return entries;
    }

    const Invocation invocation_;
    TempDir outputs_;
    std::string out_path_;
    std::string err_path_;
    pid_t child_ = -1;
};

// A row of a table of wrong command lines: the arguments and the problem
// the usage message names.
struct ArgumentCase {
    const char *name;
    std::vector<std::string> arguments;
    std::string problem;
};

inline void PrintTo(const ArgumentCase &row, std::ostream *os)
{
    *os << row.name;
}

} // namespace varnel_test

#endif
