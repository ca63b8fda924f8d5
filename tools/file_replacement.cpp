// Reading a file whole, and replacing it through a temporary file beside it.
#include "file_replacement.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace varnel_tools {

namespace {

// A descriptor closed when it goes.
class descriptor {
public:
    explicit descriptor(int fd) : fd_(fd) {}
    ~descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;

    int get() const { return fd_; }
    // Closes it; false, with errno, when closing fails.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

std::string with_reason(const std::string &what, int error)
{
    return what + ": " + std::strerror(error);
}

// The directory part of path ("." for a name without '/').
std::string directory_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

} // namespace

file_state state_of(const struct stat &status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec,
            status.st_mtim.tv_nsec};
}

std::optional<file_content> read_file(const std::string &path, std::string &problem)
{
    // Opening a FIFO without a writer must not wait: it is refused below.
    descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    file_content content{};
    if (file.get() < 0 || ::fstat(file.get(), &content.status) != 0) {
        problem = with_reason("cannot open '" + path + "'", errno);
        return std::nullopt;
    }
    if (!S_ISREG(content.status.st_mode)) {
        problem = "'" + path + "' is not a regular file";
        return std::nullopt;
    }
    std::vector<char> chunk(65536);
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            problem = with_reason("cannot read '" + path + "'", errno);
            return std::nullopt;
        }
        if (got == 0)
            return content;
        content.bytes.append(chunk.data(), static_cast<size_t>(got));
    }
}

file_replacement::~file_replacement()
{
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

file_replacement::file_replacement(file_replacement &&other) noexcept
    : target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {}))
{
}

std::string file_replacement::prepare(std::string_view bytes, const struct stat &original)
{
    const std::string directory = directory_of(target_);
    std::string name = target_.substr(target_.rfind('/') + 1);
    std::string pattern = directory + "/." + name + ".varnel-edit-XXXXXX";
    descriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.get() < 0)
        return with_reason("cannot make a temporary file in '" + directory + "'", errno);
    temporary_ = pattern;
    // The owner first: changing it may clear the set-user-ID and
    // set-group-ID bits, which the mode then sets again.  An owner or group
    // that may not be given is not kept: the file stays ours.
    if (::fchown(file.get(), original.st_uid, original.st_gid) != 0 &&
        ::fchown(file.get(), static_cast<uid_t>(-1), original.st_gid) != 0) {
    }
    if (!write_all(file.get(), bytes))
        return with_reason("cannot write '" + temporary_ + "'", errno);
    if (::fchmod(file.get(), original.st_mode & 07777) != 0)
        return with_reason("cannot give '" + temporary_ + "' the mode of '" + target_ + "'",
                           errno);
    if (::fsync(file.get()) != 0)
        return with_reason("cannot write '" + temporary_ + "' to the disk", errno);
    if (!file.close())
        return with_reason("cannot write '" + temporary_ + "'", errno);
    return {};
}

bool file_replacement::unchanged_since(const struct stat &original) const
{
    struct stat now;
    return ::stat(target_.c_str(), &now) == 0 && state_of(now) == state_of(original);
}

std::string file_replacement::commit()
{
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        return with_reason("cannot rename '" + temporary_ + "' to '" + target_ + "'", errno);
    temporary_.clear();
    // The rename itself reaches the disk with the directory.
    const std::string directory = directory_of(target_);
    descriptor listing(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing.get() < 0 || ::fsync(listing.get()) != 0)
        return with_reason("'" + target_ + "' is replaced, but its directory '" + directory +
                               "' cannot be written to the disk",
                           errno);
    return {};
}

} // namespace varnel_tools
