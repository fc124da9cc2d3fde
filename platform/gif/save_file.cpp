#include "platform/gif/save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/gif/unique_fd.h"

namespace quenlo::gif {
namespace {

using platform::SaveResult;

// std::strerror is not safe on the save threads; the category's message is.
SaveResult failure(int error, std::string_view what,
                   SaveResult::Failed failed = SaveResult::Failed::Target) {
    return SaveResult::failure(
        error, std::string(what) + ": " + std::generic_category().message(error), failed);
}

std::string dirName(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A link in a sticky world-writable folder (such as /tmp) that belongs neither to us nor to
// the folder's owner: the kernel (fs.protected_symlinks) does not let us write through it,
// and neither do we, whatever that setting is here.
bool plantedByAnother(const std::string& link, const struct stat& st) {
    struct stat dir {};
    if (::stat(dirName(link).c_str(), &dir) != 0) {
        return false;
    }
    const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    return shared && st.st_uid != ::geteuid() && st.st_uid != dir.st_uid;
}

// Follows symbolic links (also dangling ones) so the link's target gets replaced.
SaveResult resolveLinks(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return SaveResult::success();
        }
        if (plantedByAnother(path, st)) {
            return failure(EACCES,
                           "Not following " + path + ": another user's link in a shared folder",
                           SaveResult::Failed::PlantedLink);
        }
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0) {
            return SaveResult::success();
        }
        target.resize(static_cast<std::size_t>(n));
        if (target[0] != '/') {
            target = dirName(path).append("/").append(target);
        }
        path = std::move(target);
    }
    return failure(ELOOP, "Cannot save to " + path);
}

// Short whatever the target's name, so a name of any legal length can be saved.
std::string tempName(const std::string& dir) {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const unsigned mix = (static_cast<unsigned>(::getpid()) * 2654435761U) ^
                         (counter.fetch_add(1) * 40503U) ^ static_cast<unsigned>(now);
    char name[32];
    std::snprintf(name, sizeof name, "/.quenlo-%08x.tmp", mix);
    return dir + name;
}

// The old file's owner and mode, carried over once the data is safe. Where the file system
// refuses, the file keeps what it was created with (private: 0600) and the note says so.
std::optional<SaveResult::ModeNote> keepModeAndOwner(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        now = old;
    }
    SaveResult::ModeNote note;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            note.error = errno;
            note.ownerKept = false;
            // The group alone, which a member of it may set.
            if (now.st_gid != old.st_gid) {
                static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), old.st_gid));
            }
        }
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
        note.error = errno;
    }
    if (note.error == 0 || ::fstat(fd, &now) != 0) {
        return std::nullopt;
    }
    note.mode = now.st_mode & 07777;
    note.wanted = old.st_mode & 07777;
    if (note.ownerKept && note.mode == note.wanted) {
        return std::nullopt;  // refused, but it had the old mode already
    }
    return note;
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

SaveResult FileSink::status() const {
    return error_ == 0 ? SaveResult::success() : failure(error_, "Cannot write " + path_);
}

SaveResult saveAtomically(const std::string& path,
                          const std::function<SaveResult(FileSink&)>& body) {
    if (path.empty()) {
        return SaveResult::failure(ENOENT, "No file name given");
    }
    std::string target = path;
    if (SaveResult resolved = resolveLinks(target); !resolved.ok) {
        return resolved;
    }
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) {
        return failure(EISDIR, "Cannot save to " + path);
    }
    const std::string dir = dirName(target);
    // A replacement stays private until it has the old file's owner and mode.
    const mode_t createMode = replacing ? 0600 : 0666;

    // O_TMPFILE: the file has no name until it is complete, so a crash leaves nothing.
    bool anonymous = true;
    std::string named;
    UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode));
    if (!fd.valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        anonymous = false;
        for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
            named = tempName(dir);
            fd.reset(::open(named.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, createMode));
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
    } cleanup{anonymous ? std::string() : named};

    FileSink sink(fd.get(), path);
    SaveResult result = body(sink);
    if (result.ok) {
        sink.flush();
        result = sink.status();
    }
    if (!result.ok) {
        return result;
    }
    if (::fsync(fd.get()) != 0) {
        return failure(errno, "Cannot write " + path);
    }
    // The data is safe from here on: what follows can fail without losing it.
    if (replacing) {
        result.modeNote = keepModeAndOwner(fd.get(), old);
    }
    bool inPlace = false;
    if (anonymous) {
        const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
        // A new file takes its name directly; a replacement goes through a temporary name,
        // since only rename() replaces atomically.
        if (!replacing) {
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                inPlace = true;
            } else if (errno != EEXIST) {
                return failure(errno, "Cannot save to " + path);
            }
        }
        for (int attempt = 0; !inPlace && attempt < 100; ++attempt) {
            named = tempName(dir);
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                cleanup.name = named;
                break;
            }
            if (errno != EEXIST) {
                return failure(errno, "Cannot save to " + path);
            }
        }
        if (!inPlace && cleanup.name.empty()) {
            return failure(EEXIST, "Cannot save to " + path);
        }
    }
    if (fd.close() != 0) {
        const int error = errno;
        if (inPlace) {
            ::unlink(target.c_str());
        }
        return failure(error, "Cannot write " + path);
    }
    if (!inPlace && ::rename(cleanup.name.c_str(), target.c_str()) != 0) {
        return failure(errno, "Cannot save to " + path);
    }
    cleanup.name.clear();
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.valid()) {
        ::fsync(dirFd.get());  // best effort: the rename itself is already durable enough
    }
    return result;
}

}  // namespace quenlo::gif
