/*
 * Keeps encoded frames in order as records, each holding either a shared RAM buffer or an offset
 * and size in one spool file. The writer stores a frame's bytes first and publishes its record
 * under mutex_ afterwards, so a reader that sees a record can rely on its bytes. A save calls
 * waitFor() for its frame count and then read() with the same count. The mutex guards the records,
 * the abort flag and the failure cause; the spool bookkeeping belongs to the writer, and readers
 * borrow only the descriptor. The first failure cause sticks, and from then on both waitFor() and
 * read() report it.
 */
#include "platform/gif/frame_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quenlo::gif {
namespace {

// Creates each missing parent in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the
// leading slash, which would give an empty name. An empty dir runs no pass and fails in stat()
// below.
bool makeDirs(const std::string& dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    // EEXIST above also covers a plain file of that name, so the final path is checked to be a
    // directory. errno is set by hand because stat() itself succeeded and append() reports the
    // cause from it.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// An unlinked file only this process can reach: nothing to clean up after a crash.
UniqueFd openSpool(const std::string& dir) {
    if (!makeDirs(dir)) {
        return {};
    }
    UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // These three errors mean that the kernel or file system has no O_TMPFILE, so a named file is
    // tried instead. Any other error, such as EACCES, is returned with errno intact for spool() to
    // record.
    if (fd.valid() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
    std::string name = dir + "/spool-XXXXXX";
    fd.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.valid()) {
        ::unlink(name.c_str());
    }
    return fd;
}

// Short writes continue where they stopped: if 10 of 30 bytes go out, the next pass writes 20 at
// offset + 10. On false, errno holds the cause.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A zero return sets no errno, so one is supplied; looping on it might never end.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

// A relative XDG_CACHE_HOME or HOME is ignored, since the spool would then depend on the working
// directory. Without HOME the password database is asked.
std::string defaultSpoolDir() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/quenlo";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    return std::string(home != nullptr ? home : "") + "/.cache/quenlo";
}

FrameStore::FrameStore(int width, int height, StoreLimits limits)
    : width_(width), height_(height), limits_(std::move(limits)) {}

// Writes at spoolEnd_ and advances it only after the whole frame is out, so offset marks the
// frame's first byte. One failure turns spooling off for good, but the descriptor stays open and
// earlier records remain readable.
bool FrameStore::spool(const std::vector<std::uint8_t>& frame, std::uint64_t& offset) {
    if (spoolBroken_) {
        return false;
    }
    if (!spoolFd_.valid()) {
        spoolFd_ = openSpool(limits_.spoolDir);
        if (!spoolFd_.valid()) {
            spoolBroken_ = true;
            spoolError_ = errno;
            return false;
        }
    }
    if (!writeAll(spoolFd_.get(), frame.data(), frame.size(), spoolEnd_)) {
        // A half-written tail is harmless: nothing points at it.
        spoolBroken_ = true;
        spoolError_ = errno;
        return false;
    }
    offset = spoolEnd_;
    spoolEnd_ += frame.size();
    return true;
}

// The choice is made per frame. With a budget of 4 MB and 3.5 MB held, a 1 MB frame goes to the
// spool, yet a later 0.25 MB frame still fits in RAM. If spooling fails, RAM is used up to the
// larger of budget and cap.
void FrameStore::append(std::vector<std::uint8_t>&& frame) {
    Record rec;
    rec.size = frame.size();
    bool failed = false;
    if (inMemory_ + frame.size() > limits_.memoryBudget && spool(frame, rec.offset)) {
        // stored in the spool
    } else if (inMemory_ + frame.size() <= std::max(limits_.memoryBudget, limits_.memoryCap)) {
        // Counted before the move, which leaves frame without its bytes.
        inMemory_ += frame.size();
        rec.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(frame));
    } else {
        failed = true;
    }
    {
        std::lock_guard lock(mutex_);
        if (failed && failError_ == 0) {
            failError_ = spoolError_ != 0 ? spoolError_ : ENOSPC;
            failReason_ = "Cannot keep the recording: the cache folder " + limits_.spoolDir +
                          " is unusable (" + std::strerror(failError_) +
                          ") and the memory cap is reached";
        }
        // A lost frame is published too, with null bytes, so the count goes on; read() stops at
        // failError_ before it could touch such a record.
        records_.push_back(std::move(rec));
    }
    stored_.notify_all();
}

void FrameStore::fail(int error, std::string reason) {
    {
        std::lock_guard lock(mutex_);
        if (failError_ == 0) {
            failError_ = error;
            failReason_ = std::move(reason);
        }
        records_.emplace_back();  // keeps the count of frames handed in
    }
    stored_.notify_all();
}

// Adds no record, so waiters are released by aborted_ rather than by the count. An earlier failure
// keeps its own cause.
void FrameStore::abort(std::string reason) {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        if (failError_ == 0) {
            failError_ = ECANCELED;
            failReason_ = std::move(reason);
        }
    }
    stored_.notify_all();
}

bool FrameStore::waitFor(std::size_t count, int& error, std::string& reason) {
    std::unique_lock lock(mutex_);
    // A failure alone does not end the wait: the count must be reached or the store aborted.
    stored_.wait(lock, [&] { return records_.size() >= count || aborted_; });
    if (records_.size() >= count && failError_ == 0) {
        return true;
    }
    error = failError_;
    reason = failReason_;
    return false;
}

bool FrameStore::read(std::size_t count, const Sink& sink, int& error, std::string& reason) const {
    std::vector<Record> records;
    {
        std::lock_guard lock(mutex_);
        if (failError_ != 0) {
            error = failError_;
            reason = failReason_;
            return false;
        }
        // count must not exceed the records stored, which a successful waitFor() ensures. The
        // copies share ownership of the RAM buffers, so the writer may grow records_ while the
        // sink runs unlocked.
        records.assign(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(count));
    }
    std::vector<std::uint8_t> buffer;
    for (const Record& rec : records) {
        if (rec.bytes) {
            // A refusal leaves error and reason untouched, so the caller must pass them in as 0
            // and empty to tell it from a read failure.
            if (!sink(rec.bytes->data(), rec.bytes->size())) {
                return false;
            }
            continue;
        }
        buffer.resize(rec.size);
        std::size_t done = 0;
        while (done < rec.size) {
            // The spool fd only grows and is written by the encoder past this record.
            const ssize_t n = ::pread(spoolFd_.get(), buffer.data() + done, rec.size - done,
                                      static_cast<off_t>(rec.offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // End of file inside a record sets no errno, so it is reported as EIO.
            if (n <= 0) {
                error = n < 0 ? errno : EIO;
                reason = std::string("Cannot read the recording back: ") + std::strerror(error);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        if (!sink(buffer.data(), buffer.size())) {
            return false;
        }
    }
    return true;
}

}  // namespace quenlo::gif
