#include "platform/gif/save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/gif/unique_fd.h"

namespace quenlo::gif {
namespace {

platform::SaveResult failure(int error, std::string_view what) {
    return {false, error, std::string(what) + ": " + std::strerror(error)};
}

std::string dirName(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links (also dangling ones) so the link's target gets replaced.
std::string resolveLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0) {
            return path;
        }
        target.resize(static_cast<std::size_t>(n));
        if (target[0] != '/') {
            target = dirName(path).append("/").append(target);
        }
        path = std::move(target);
    }
    return path;
}

std::string tempName(const std::string& dir, const std::string& target) {
    static std::atomic<unsigned> counter{0};
    const auto slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return dir + "/." + base + "." + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" +
           std::to_string(static_cast<unsigned long long>(now) & 0xFFFFFFU) + ".tmp";
}

}  // namespace

bool FileSink::write(const std::uint8_t* data, std::size_t size) {
    while (size > 0 && error_ == 0) {
        const std::size_t room = sizeof(buffer_) - used_;
        const std::size_t n = size < room ? size : room;
        std::memcpy(buffer_ + used_, data, n);
        used_ += n;
        data += n;
        size -= n;
        if (used_ == sizeof(buffer_)) {
            flush();
        }
    }
    return error_ == 0;
}

bool FileSink::flush() {
    std::size_t done = 0;
    while (done < used_ && error_ == 0) {
        const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    used_ = 0;
    return error_ == 0;
}

platform::SaveResult saveAtomically(const std::string& path,
                                    const std::function<platform::SaveResult(FileSink&)>& body) {
    if (path.empty()) {
        return {false, ENOENT, "No file name given"};
    }
    const std::string target = resolveLinks(path);
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) {
        return failure(EISDIR, "Cannot save to " + path);
    }
    const std::string dir = dirName(target);

    // O_TMPFILE: the file has no name until it is complete, so a crash leaves nothing.
    bool anonymous = true;
    std::string named;
    UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!fd.valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        anonymous = false;
        for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
            named = tempName(dir, target);
            fd.reset(::open(named.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
            if (!fd.valid() && errno != EEXIST) {
                break;
            }
        }
    }
    if (!fd.valid()) {
        return failure(errno, "Cannot save to " + path);
    }
    struct Cleanup {
        std::string name;
        ~Cleanup() {
            if (!name.empty()) {
                ::unlink(name.c_str());
            }
        }
    } cleanup{named};

    if (replacing && ::fchmod(fd.get(), old.st_mode & 07777) != 0) {
        return failure(errno, "Cannot save to " + path);
    }
    FileSink sink(fd.get());
    platform::SaveResult result = body(sink);
    if (result.ok && !sink.flush()) {
        result = {false, sink.error(), ""};
    }
    if (!result.ok) {
        if (result.reason.empty()) {
            const int err = sink.error() != 0 ? sink.error() : EIO;
            return failure(err, "Cannot write " + path);
        }
        return result;
    }
    if (::fsync(fd.get()) != 0) {
        return failure(errno, "Cannot write " + path);
    }
    if (anonymous) {
        const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
        for (int attempt = 0; attempt < 100; ++attempt) {
            named = tempName(dir, target);
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                cleanup.name = named;
                break;
            }
            if (errno != EEXIST) {
                return failure(errno, "Cannot save to " + path);
            }
        }
        if (cleanup.name.empty()) {
            return failure(EEXIST, "Cannot save to " + path);
        }
    }
    if (fd.close() != 0) {
        return failure(errno, "Cannot write " + path);
    }
    if (::rename(cleanup.name.c_str(), target.c_str()) != 0) {
        return failure(errno, "Cannot save to " + path);
    }
    cleanup.name.clear();
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.valid()) {
        ::fsync(dirFd.get());  // best effort: the rename itself is already durable enough
    }
    return {true, 0, {}};
}

}  // namespace quenlo::gif
