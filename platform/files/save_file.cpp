#include "platform/files/save_file.h"

#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files/unique_fd.h"

namespace quenlo::files {
namespace {

using platform::SaveResult;

// Untouched this long, a temporary file of ours belongs to no running save: one writes its
// file without pause once it has begun, and holds a lock on it besides.
constexpr std::time_t STALE_TEMPORARY_SECONDS = std::time_t{10} * 60;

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

// Where a save goes: its folder, opened without following any link on the way that another
// user may have put there, and the name in that folder.
struct Place {
    UniqueFd dir;  // O_PATH
    std::string name;
    bool exists = false;  // a regular file is there
    struct stat old {};
};

// Reads a user or group record with getpwuid_r/getgrgid_r (the save threads may not use
// the static ones), growing the buffer while the record does not fit.
template <typename Record, typename Lookup>
bool readRecord(Lookup lookup, Record& record, std::vector<char>& buffer) {
    buffer.resize(4096);
    for (;;) {
        Record* found = nullptr;
        const int error = lookup(&record, buffer.data(), buffer.size(), &found);
        if (error != ERANGE || buffer.size() >= (std::size_t{1} << 20)) {
            return error == 0 && found != nullptr;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// A group that nobody but us and root is in: root's own, or our user-private group (our
// primary group, named after us). Whoever else has it as a primary group cannot be listed
// cheaply, so any other group counts as shared.
bool groupOfOurOwn(gid_t gid) {
    const uid_t me = ::geteuid();
    passwd user{};
    std::vector<char> userBuffer;
    if (!readRecord([me](passwd* r, char* b, std::size_t n,
                         passwd** f) { return ::getpwuid_r(me, r, b, n, f); },
                    user, userBuffer)) {
        return false;
    }
    group found{};
    std::vector<char> groupBuffer;
    if (!readRecord([gid](group* r, char* b, std::size_t n,
                          group** f) { return ::getgrgid_r(gid, r, b, n, f); },
                    found, groupBuffer)) {
        return false;
    }
    const std::string_view myName(user.pw_name);
    if (gid != 0 && (gid != user.pw_gid || myName != found.gr_name)) {
        return false;
    }
    for (char** member = found.gr_mem; *member != nullptr; ++member) {
        if (*member != myName && std::string_view(*member) != "root") {
            return false;
        }
    }
    return true;
}

// A POSIX ACL on the folder that lets a named user other than us and root, or a named group
// that is not our own, write there.
bool aclLetsOthersWrite(int dir) {
    // Entries after a 4-byte version: tag (u16), permissions (u16), id (u32).
    constexpr std::uint16_t NAMED_USER = 0x02;
    constexpr std::uint16_t NAMED_GROUP = 0x08;
    constexpr std::uint16_t MASK = 0x10;
    constexpr std::uint16_t WRITE = 0x02;
    std::array<unsigned char, 8192> acl{};
    const std::string proc = "/proc/self/fd/" + std::to_string(dir);
    const ssize_t n = ::getxattr(proc.c_str(), "system.posix_acl_access", acl.data(), acl.size());
    if (n < 0) {
        return errno == ERANGE;  // none (ENODATA, no ACLs here), or too long to read
    }
    struct Entry {
        std::uint16_t tag;
        std::uint16_t perm;
        std::uint32_t id;
    };
    std::vector<Entry> entries;
    std::uint16_t mask = 0xFFFF;
    for (std::size_t at = 4; at + sizeof(Entry) <= static_cast<std::size_t>(n);
         at += sizeof(Entry)) {
        Entry entry{};
        std::memcpy(&entry, acl.data() + at, sizeof entry);
        entry = {le16toh(entry.tag), le16toh(entry.perm), le32toh(entry.id)};
        if (entry.tag == MASK) {
            mask = entry.perm;
        }
        entries.push_back(entry);
    }
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
        if ((e.perm & mask & WRITE) == 0) {
            return false;
        }
        return (e.tag == NAMED_USER && e.id != ::geteuid() && e.id != 0) ||
               (e.tag == NAMED_GROUP && !groupOfOurOwn(e.id));
    });
}

// A folder in which a user other than us and root may make, rename or replace entries: one
// that belongs to another (who can always give themselves the right), that everyone or a
// shared group may write, or that an ACL opens to another.
bool writableByOthers(int dir) {
    struct stat st {};
    if (::fstat(dir, &st) != 0) {
        return true;  // cannot tell: as if it were
    }
    const uid_t me = ::geteuid();
    return (st.st_uid != me && st.st_uid != 0) || (st.st_mode & S_IWOTH) != 0 ||
           ((st.st_mode & S_IWGRP) != 0 && !groupOfOurOwn(st.st_gid)) || aclLetsOthersWrite(dir);
}

// A link that is not ours, in a folder that someone other than us and root may write: it
// may have been planted, or swapped in, to send our file somewhere we did not choose. The
// kernel's fs.protected_symlinks refuses only some of these (sticky world-writable folders);
// we refuse them all, whatever that setting is here.
bool plantedByAnother(int dir, const struct stat& link) {
    return link.st_uid != ::geteuid() && writableByOthers(dir);
}

// Pushes the components of `path` so that the first is taken first.
void pushComponents(const std::string& path, std::vector<std::string>& pending) {
    std::size_t end = path.size();
    while (end > 0) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
        if (end > begin) {
            pending.push_back(path.substr(begin, end - begin));
        }
        if (slash == std::string::npos) {
            break;
        }
        end = slash;
    }
}

UniqueFd openRoot(bool absolute) {
    return UniqueFd(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Walks `path` one component at a time, as the kernel would, but looks at every link met on
// the way (a folder or the file itself) before following it; dangling links are followed
// too, so the file they name is created. Nothing is written.
SaveResult locate(const std::string& path, Place& place) {
    std::vector<std::string> pending;
    pushComponents(path, pending);
    UniqueFd dir = openRoot(path.front() == '/');
    std::string shown = path.front() == '/' ? "" : ".";  // the folder, for messages
    int links = 0;
    while (dir.valid() && !pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        if (part == "." || part == "..") {
            if (last) {
                return failure(EISDIR, "Cannot save to " + path);
            }
            if (part == "..") {
                dir.reset(::openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                shown = dirName(shown.empty() ? "/" : shown);
                shown = shown == "/" ? "" : shown;
            }
            continue;
        }
        UniqueFd fd(::openat(dir.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
            if (errno == ENOENT && last) {
                place.dir = std::move(dir);
                place.name = part;
                return SaveResult::success();
            }
            return failure(errno, "Cannot save to " + path);
        }
        if (S_ISLNK(st.st_mode)) {
            if (plantedByAnother(dir.get(), st)) {
                return failure(
                    EACCES,
                    "Not following " + shown.append("/").append(part) +
                        ": another user's link in a shared folder",
                    last ? SaveResult::Failed::PlantedLink : SaveResult::Failed::PlantedFolderLink);
            }
            if (++links > 40) {
                return failure(ELOOP, "Cannot save to " + path);
            }
            std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
            const ssize_t n = ::readlinkat(fd.get(), "", target.data(), target.size());
            if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
                return failure(n < 0 ? errno : ENAMETOOLONG, "Cannot save to " + path);
            }
            target.resize(static_cast<std::size_t>(n));
            pushComponents(target, pending);
            if (target.front() == '/') {
                dir = openRoot(true);
                shown.clear();
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (last) {
                return failure(EISDIR, "Cannot save to " + path);
            }
            dir = std::move(fd);
            shown += "/" + part;
            continue;
        }
        if (!last) {
            return failure(ENOTDIR, "Cannot save to " + path);
        }
        if (!S_ISREG(st.st_mode)) {
            // Writing a GIF there would replace a FIFO or a device node with a file, or, for
            // a device, write into whatever it is.
            SaveResult refused = failure(
                EINVAL,
                "Not replacing " + shown.append("/").append(part) + ": it is not a regular file",
                SaveResult::Failed::NotRegularFile);
            refused.fileType = st.st_mode & S_IFMT;
            return refused;
        }
        place.dir = std::move(dir);
        place.name = part;
        place.exists = true;
        place.old = st;
        return SaveResult::success();
    }
    if (!dir.valid()) {
        return failure(errno, "Cannot save to " + path);
    }
    return failure(EISDIR, "Cannot save to " + path);  // only "/" or ".." parts
}

// Short whatever the target's name, so a name of any legal length can be saved.
std::string tempName() {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const unsigned mix = (static_cast<unsigned>(::getpid()) * 2654435761U) ^
                         (counter.fetch_add(1) * 40503U) ^ static_cast<unsigned>(now);
    char name[32];
    std::snprintf(name, sizeof name, ".quenlo-%08x.tmp", mix);
    return name;
}

bool isTempName(const char* name) {
    constexpr std::string_view prefix = ".quenlo-";
    constexpr std::string_view suffix = ".tmp";
    const std::string_view n(name);
    if (n.size() != prefix.size() + 8 + suffix.size() || n.substr(0, prefix.size()) != prefix ||
        n.substr(prefix.size() + 8) != suffix) {
        return false;
    }
    const std::string_view hex = n.substr(prefix.size(), 8);
    return std::all_of(hex.begin(), hex.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes what a save of ours killed half-way (kill -9, a crash) left in `dir`: files with
// our temporary name, regular, ours, with one name, untouched for longer than a running save
// ever leaves its file, and not locked, as every running save keeps its own.
void removeStaleTemporaries(int dir) {
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd), ::closedir);
    if (!listing) {
        ::close(fd);
        return;
    }
    const auto isStale = [](const struct stat& st) {
        return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
               std::time(nullptr) - st.st_mtime > STALE_TEMPORARY_SECONDS;
    };
    while (const dirent* entry = ::readdir(listing.get())) {
        struct stat st {};
        if (!isTempName(entry->d_name) ||
            ::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !isStale(st)) {
            continue;
        }
        const UniqueFd file(
            ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat now {};
        if (file.valid() && ::fstat(file.get(), &now) == 0 && now.st_ino == st.st_ino &&
            now.st_dev == st.st_dev && isStale(now) &&
            ::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(dir, entry->d_name, 0);
        }
    }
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

SaveResult alreadyThere(const std::string& path) {
    return SaveResult::failure(EEXIST, "Not replacing " + path + ": the file is already there",
                               SaveResult::Failed::AlreadyThere);
}

// Gives the temporary `from` the name `to` unless something already has it. A file system
// without RENAME_NOREPLACE gets a hard link instead, which fails the same way; `from` is
// then left for the caller's cleanup to remove.
SaveResult nameWithoutReplacing(int dir, const std::string& from, const std::string& to,
                                const std::string& path) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) {
        return SaveResult::success();
    }
    if (errno == EINVAL || errno == ENOSYS) {
        if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
            ::unlinkat(dir, from.c_str(), 0);
            return SaveResult::success();
        }
    }
    return errno == EEXIST ? alreadyThere(path) : failure(errno, "Cannot save to " + path);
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

SaveResult saveAtomically(const std::string& path, platform::Existing existing,
                          const std::function<SaveResult(FileSink&)>& body) {
    if (path.empty()) {
        return SaveResult::failure(ENOENT, "No file name given");
    }
    Place place;
    if (SaveResult located = locate(path, place); !located.ok) {
        return located;
    }
    const int dir = place.dir.get();
    const std::string& name = place.name;
    const bool replacing = place.exists;
    const bool keep = existing == platform::Existing::Keep;
    if (keep && replacing) {
        return alreadyThere(path);
    }
    const struct stat& old = place.old;
    removeStaleTemporaries(dir);
    // A replacement stays private until it has the old file's owner and mode.
    const mode_t createMode = replacing ? 0600 : 0666;

    // O_TMPFILE: the file has no name until it is complete, so a crash leaves nothing.
    bool anonymous = true;
    std::string named;
    UniqueFd fd(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode));
    if (!fd.valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        anonymous = false;
        for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
            named = tempName();
            fd.reset(::openat(dir, named.c_str(),
                              O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, createMode));
            if (!fd.valid() && errno != EEXIST) {
                break;
            }
        }
    }
    if (!fd.valid()) {
        return failure(errno, "Cannot save to " + path);
    }
    // Held while the file lives, so a save that looks for leftovers knows it is not one.
    static_cast<void>(::flock(fd.get(), LOCK_EX | LOCK_NB));
    struct Cleanup {
        int dir;
        std::string name;
        ~Cleanup() {
            if (!name.empty()) {
                ::unlinkat(dir, name.c_str(), 0);
            }
        }
    } cleanup{dir, anonymous ? std::string() : named};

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
            if (::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                inPlace = true;
            } else if (errno == EEXIST && keep) {
                return alreadyThere(path);  // came there while we wrote
            } else if (errno != EEXIST) {
                return failure(errno, "Cannot save to " + path);
            }
        }
        for (int attempt = 0; !inPlace && attempt < 100; ++attempt) {
            named = tempName();
            if (::linkat(AT_FDCWD, proc.c_str(), dir, named.c_str(), AT_SYMLINK_FOLLOW) == 0) {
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
    // The lock stays with the temporary name until the rename: the description lives on.
    const UniqueFd lockKeeper(::dup(fd.get()));
    if (fd.close() != 0) {
        const int error = errno;
        if (inPlace) {
            ::unlinkat(dir, name.c_str(), 0);
        }
        return failure(error, "Cannot write " + path);
    }
    if (!inPlace && keep) {
        if (SaveResult given = nameWithoutReplacing(dir, cleanup.name, name, path); !given.ok) {
            return given;
        }
    } else if (!inPlace && ::renameat(dir, cleanup.name.c_str(), dir, name.c_str()) != 0) {
        return failure(errno, "Cannot save to " + path);
    }
    cleanup.name.clear();
    const UniqueFd folder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The name is only durable once the folder is; a folder we may not read cannot be
    // synced by us at all, as before.
    if (folder.valid() && ::fsync(folder.get()) != 0 && errno != EINVAL && errno != EROFS) {
        result.folderSyncError = errno;
    }
    return result;
}

}  // namespace quenlo::files
