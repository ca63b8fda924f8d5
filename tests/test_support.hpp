// Shared helpers of the test suites: a fresh temporary directory per test,
// real files and FIFOs in it, environment variables set and restored, stderr
// captured, and an error handler that records every diagnostic.
#ifndef VARNEL_TEST_SUPPORT_HPP
#define VARNEL_TEST_SUPPORT_HPP

#include "varnel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace varnel_test {

// A directory made for one test and removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/varnel-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = name.data();
    }
    ~TempDir()
    {
        nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string path(const std::string &name) const { return path_ + "/" + name; }

    // Writes content to name (directories are made as needed); returns the path.
    std::string write(const std::string &name, const std::string &content) const
    {
        std::string full = path(name);
        make_parents(full);
        std::ofstream out(full, std::ios::binary);
        out << content;
        if (!out)
            throw std::runtime_error("cannot write " + full);
        return full;
    }

    std::string mkdir(const std::string &name) const
    {
        std::string full = path(name);
        make_parents(full + "/x");
        return full;
    }

private:
    static int remove_entry(const char *entry, const struct stat *, int, struct FTW *)
    {
        ::chmod(entry, 0700);
        std::remove(entry);
        return 0;
    }
    void make_parents(const std::string &full) const
    {
        for (size_t slash = path_.size() + 1; (slash = full.find('/', slash)) != std::string::npos; ++slash)
            ::mkdir(full.substr(0, slash).c_str(), 0755);
    }
    std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class EnvGuard {
public:
    EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name))
    {
        if (const char *old = std::getenv(name_.c_str()))
            old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~EnvGuard()
    {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Changes the current directory for one scope and goes back afterwards, even
// when the directory it left was removed meanwhile.
class CwdGuard {
public:
    explicit CwdGuard(const std::string &directory) : saved_(::open(".", O_RDONLY | O_DIRECTORY))
    {
        if (::chdir(directory.c_str()) != 0)
            throw std::runtime_error("chdir " + directory);
    }
    ~CwdGuard()
    {
        if (::fchdir(saved_) != 0)
            std::abort();
        ::close(saved_);
    }
    CwdGuard(const CwdGuard &) = delete;
    CwdGuard &operator=(const CwdGuard &) = delete;

private:
    int saved_;
};

// Redirects the stderr descriptor into a file while alive; text() gives
// what was written so far.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        char name[] = "/tmp/varnel-stderr-XXXXXX";
        capture_ = mkstemp(name);
        ::unlink(name);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(capture_, STDERR_FILENO);
    }
    ~StderrCapture()
    {
        restore();
        ::close(capture_);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    std::string text()
    {
        std::fflush(stderr);
        std::string content;
        char chunk[4096];
        ssize_t got;
        for (off_t at = 0; (got = ::pread(capture_, chunk, sizeof chunk, at)) > 0; at += got)
            content.append(chunk, static_cast<size_t>(got));
        return content;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    int capture_ = -1;
    int saved_ = -1;
};

struct Diagnostic {
    varnel_parser *parser;
    int severity;
    unsigned long code;
    std::string message;
    long line_number;
    std::string file_name; // the parser's, when the diagnostic came
};

// Records every diagnostic of the parsers it is installed on (on this
// thread) and answers with `answer`.
class DiagnosticLog {
public:
    DiagnosticLog() : previous_(active_) { active_ = this; }
    ~DiagnosticLog() { active_ = previous_; }
    DiagnosticLog(const DiagnosticLog &) = delete;
    DiagnosticLog &operator=(const DiagnosticLog &) = delete;

    void install(varnel_parser *parser) const
    {
        varnel_callback(parser, VARNEL_HOOK_ERRORS, reinterpret_cast<varnel_hook>(&record));
    }

    std::vector<Diagnostic> entries;
    int answer = 0;

private:
    static int record(varnel_parser *parser, int severity, unsigned long code, const char *message)
    {
        active_->entries.push_back(
            {parser, severity, code, message, parser->line_number, parser->file_name});
        return active_->answer;
    }
    static inline thread_local DiagnosticLog *active_ = nullptr;
    DiagnosticLog *previous_;
};

struct ParserDeleter {
    void operator()(varnel_parser *parser) const { varnel_cleanup(parser); }
};
using ParserPtr = std::unique_ptr<varnel_parser, ParserDeleter>;

inline ParserPtr open_parser(const std::string &path, const varnel_option *options = nullptr,
                             void *user_context = nullptr, unsigned long flags = 0)
{
    return ParserPtr(varnel_create(path.c_str(), options, user_context, flags));
}

// An open stream over content, of the kinds an application hands to
// varnel_create_stream: a regular file, a pipe that a thread feeds (so any
// amount fits), or a memory stream (fmemopen, which has no descriptor).
// Closed when it goes, after a pipe's unread rest has been drained.
class InputStream {
public:
    enum class Kind { regular_file, pipe, memory };

    InputStream(Kind kind, const TempDir &dir, std::string content)
        : content_(std::move(content))
    {
        switch (kind) {
        case Kind::regular_file:
            stream_ = std::fopen(dir.write("stream-input.conf", content_).c_str(), "r");
            break;
        case Kind::pipe:
            open_pipe();
            break;
        case Kind::memory:
            stream_ = fmemopen(content_.data(), content_.size(), "r");
            break;
        }
        if (!stream_)
            throw std::runtime_error("cannot open the input stream");
    }
    ~InputStream()
    {
        if (writer_.joinable()) {
            while (std::fgetc(stream_) != EOF) {
            }
            writer_.join();
        }
        std::fclose(stream_);
    }
    InputStream(const InputStream &) = delete;
    InputStream &operator=(const InputStream &) = delete;

    FILE *get() const { return stream_; }

    static const char *name_of(Kind kind)
    {
        switch (kind) {
        case Kind::regular_file:
            return "regular_file";
        case Kind::pipe:
            return "pipe";
        case Kind::memory:
            return "memory";
        }
        return "?";
    }

private:
    void open_pipe()
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        stream_ = ::fdopen(ends[0], "r");
        if (!stream_) {
            ::close(ends[0]);
            ::close(ends[1]);
            return;
        }
        writer_ = std::thread([this, write_end = ends[1]] {
            for (size_t done = 0; done < content_.size();) {
                ssize_t written = ::write(write_end, content_.data() + done, content_.size() - done);
                if (written <= 0)
                    break;
                done += static_cast<size_t>(written);
            }
            ::close(write_end);
        });
    }

    std::string content_;
    FILE *stream_ = nullptr;
    std::thread writer_;
};

// Owner of a text the library handed out.
struct FreeDeleter {
    void operator()(void *block) const { std::free(block); }
};
using TextPtr = std::unique_ptr<char, FreeDeleter>;

inline std::string text_or(const char *text, const char *absent = "(null)")
{
    return text ? std::string(text) : std::string(absent);
}

// The handler calls of a parse, each as "FILE:LINE NAME VALUE": FILE relative
// to base, VALUE the text of a string option or the arguments joined by '|'.
struct Calls {
    std::string base; // a directory and '/'
    std::vector<std::string> seen;
};

// text with every occurrence of from replaced by to.
inline std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

inline std::string relative(const std::string &base, std::string path)
{
    if (path.compare(0, base.size(), base) == 0)
        path.erase(0, base.size());
    return path;
}

// A handler recording its call into the Calls its user context points at.
inline const char *record_call(varnel_command *command, void *user_context)
{
    auto *calls = static_cast<Calls *>(user_context);
    std::string value;
    if (command->data.text) {
        value = command->data.text;
    } else {
        for (int i = 0; i < command->arg_count; ++i)
            value += (i ? "|" : "") + std::string(command->data.args[i]);
    }
    calls->seen.push_back(relative(calls->base, command->parser->file_name) + ":" +
                          std::to_string(command->parser->line_number) + " " + command->name +
                          " " + value);
    return nullptr;
}

} // namespace varnel_test

#endif
