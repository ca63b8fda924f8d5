// Replacing a file's content safely: the new content goes to a temporary
// file in the same directory, is flushed to the disk with the original's
// mode (and owner, when permitted), and is renamed over the original only
// while the original is still as it was read.  Until then, and on any
// failure, the original is untouched, and no temporary file stays behind.
#ifndef VARNEL_TOOLS_FILE_REPLACEMENT_HPP
#define VARNEL_TOOLS_FILE_REPLACEMENT_HPP

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace varnel_tools {

// What tells that a file changed: its device and inode, its size and its
// modification time.
struct file_state {
    dev_t device;
    ino_t inode;
    off_t size;
    time_t modified_seconds;
    long modified_nanoseconds;
    bool operator==(const file_state &) const = default;
};

file_state state_of(const struct stat &status);

// A file's bytes and its status when they were read.
struct file_content {
    std::string bytes;
    struct stat status;
};

// The content of the regular file at path, or nullopt with the problem in
// problem.
std::optional<file_content> read_file(const std::string &path, std::string &problem);

// The replacement of one file.
class file_replacement {
public:
    // target: the file's path with every symbolic link resolved.
    explicit file_replacement(std::string target) : target_(std::move(target)) {}
    ~file_replacement();
    file_replacement(const file_replacement &) = delete;
    file_replacement &operator=(const file_replacement &) = delete;
    file_replacement(file_replacement &&other) noexcept;
    file_replacement &operator=(file_replacement &&) = delete;

    // Writes bytes to a new temporary file beside the target, with the mode
    // and owner of original.  The problem, or an empty text.
    std::string prepare(std::string_view bytes, const struct stat &original);

    // True while the target is in the state it was read in.
    bool unchanged_since(const struct stat &original) const;

    // Renames the temporary file over the target and syncs the directory.
    // The problem, or an empty text.
    std::string commit();

private:
    std::string target_;
    // The temporary file, until it is renamed; empty when there is none.
    std::string temporary_;
};

} // namespace varnel_tools

#endif
