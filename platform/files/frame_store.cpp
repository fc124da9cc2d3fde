#include "platform/files/frame_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace quenlo::files {
namespace {

using platform::SaveResult;

bool makeDirs(const std::string& dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

// An unlinked file only this process can reach, in a folder that is ours and private:
// nothing to clean up after a crash, nothing for another user to read or plant.
UniqueFd openSpool(const std::string& dir) {
    if (!makeDirs(dir)) {
        return {};
    }
    const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0) {
        return {};
    }
    if (st.st_uid != ::geteuid()) {
        errno = EPERM;  // someone else's folder, made before us
        return {};
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) {
        return {};
    }
    UniqueFd fd(::openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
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

bool writeAll(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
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

std::string errorText(int error) { return std::generic_category().message(error); }

}  // namespace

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

std::vector<std::string> spoolDirs(const std::string& cacheDir) {
    std::vector<std::string> dirs{cacheDir};
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
        dirs.push_back(std::string(run) + "/quenlo");
    }
    const char* tmp = std::getenv("TMPDIR");
    dirs.push_back(std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/quenlo-" +
                   std::to_string(::geteuid()));
    return dirs;
}

FrameStore::FrameStore(int width, int height, StoreLimits limits)
    : width_(width),
      height_(height),
      limits_(std::move(limits)),
      spools_(limits_.spoolDirs.size()),
      spoolErrors_(limits_.spoolDirs.size(), 0),
      spoolEnds_(limits_.spoolDirs.size(), 0) {}

bool FrameStore::spool(const std::vector<std::uint8_t>& frame, Record& rec) {
    // A place that failed keeps its file open: earlier frames still point into it.
    for (; currentSpool_ < spools_.size(); ++currentSpool_) {
        UniqueFd& fd = spools_[currentSpool_];
        if (!fd.valid()) {
            fd = openSpool(limits_.spoolDirs[currentSpool_]);
            if (!fd.valid()) {
                spoolErrors_[currentSpool_] = errno;
                continue;
            }
        }
        std::uint64_t& end = spoolEnds_[currentSpool_];
        if (writeAll(fd.get(), frame.data(), frame.size(), end)) {
            rec.spool = static_cast<int>(currentSpool_);
            rec.offset = end;
            end += frame.size();
            return true;
        }
        spoolErrors_[currentSpool_] = errno;  // a half-written tail is harmless
    }
    return false;
}

std::optional<platform::FrameLoss> FrameStore::append(std::vector<std::uint8_t>&& frame,
                                                      const std::vector<std::uint32_t>& global) {
    Record rec;
    rec.size = frame.size();
    const std::size_t bound = std::max(limits_.memoryBudget, limits_.memoryCap);
    // Once lost, lost: the frames after one that is not kept are coded against it.
    const bool spooled =
        !full_ && inMemory_ + frame.size() > limits_.memoryBudget && spool(frame, rec);
    if (!full_ && !spooled) {
        if (inMemory_ + frame.size() <= bound) {
            inMemory_ += frame.size();
            rec.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(frame));
        } else {
            full_ = true;
        }
    }
    if (!full_) {
        keptBytes_ += rec.size;
        return hand(std::move(rec), {}, &global);
    }
    platform::FrameLoss cause;
    cause.cacheDir = limits_.spoolDirs.empty() ? std::string() : limits_.spoolDirs[0];
    cause.cacheError = spoolErrors_.empty() ? 0 : spoolErrors_[0];
    cause.memoryBound = bound;
    cause.error = cause.cacheError != 0 ? cause.cacheError : ENOSPC;
    cause.reason = "Nowhere to keep the recording: the cache folder " + cause.cacheDir +
                   " is unusable (" + errorText(cause.error) + "), so are the other places, and " +
                   std::to_string(bound >> 20) + " MB of memory are used up";
    return hand(Record{}, std::move(cause));
}

std::optional<platform::FrameLoss> FrameStore::lose(int error, std::string reason) {
    platform::FrameLoss cause;
    cause.error = error;
    cause.reason = std::move(reason);
    return hand(Record{}, std::move(cause));
}

std::optional<platform::FrameLoss> FrameStore::hand(Record rec, platform::FrameLoss cause,
                                                    const std::vector<std::uint32_t>* global) {
    const bool lost = rec.lost();
    std::optional<platform::FrameLoss> first;
    {
        std::lock_guard lock(mutex_);
        if (global != nullptr && global->size() > global_.size()) {
            global_ = *global;
        }
        if (lost && firstLoss_.lost == 0) {
            firstLoss_ = std::move(cause);
            firstLoss_.lost = 1;
            first = firstLoss_;
        }
        records_.push_back(std::move(rec));
    }
    stored_.notify_all();
    return first;
}

std::vector<std::uint32_t> FrameStore::globalColours() const {
    std::lock_guard lock(mutex_);
    return global_;
}

void FrameStore::abort(std::string reason) {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        abortReason_ = std::move(reason);
    }
    stored_.notify_all();
}

platform::FrameLoss FrameStore::lossIn(std::size_t count) const {
    platform::FrameLoss loss;
    const std::size_t lost = static_cast<std::size_t>(
        std::count_if(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(count),
                      [](const Record& r) { return r.lost(); }));
    if (lost > 0) {
        loss = firstLoss_;
        loss.lost = lost;
    }
    return loss;
}

SaveResult FrameStore::waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    stored_.wait(lock, [&] { return records_.size() >= count || aborted_; });
    if (records_.size() < count) {
        return SaveResult::failure(ECANCELED, abortReason_, SaveResult::Failed::Recording);
    }
    SaveResult result = SaveResult::success();
    result.loss = lossIn(count);
    return result;
}

SaveResult FrameStore::read(std::size_t count, FileSink& sink) const {
    std::vector<Record> records;
    {
        std::lock_guard lock(mutex_);
        count = std::min(count, records_.size());
        records.assign(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(count));
    }
    std::vector<std::uint8_t> buffer;
    for (const Record& rec : records) {
        if (rec.bytes) {
            if (!sink.write(rec.bytes->data(), rec.bytes->size())) {
                return sink.status();
            }
            continue;
        }
        if (rec.spool < 0) {
            continue;  // lost
        }
        buffer.resize(rec.size);
        std::size_t done = 0;
        while (done < rec.size) {
            // A spool file only grows, and is written by the encoder past this record.
            const ssize_t n =
                ::pread(spools_[static_cast<std::size_t>(rec.spool)].get(), buffer.data() + done,
                        rec.size - done, static_cast<off_t>(rec.offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                const int error = n < 0 ? errno : EIO;
                return SaveResult::failure(error,
                                           "Cannot read the recording back: " + errorText(error),
                                           SaveResult::Failed::Recording);
            }
            done += static_cast<std::size_t>(n);
        }
        if (!sink.write(buffer.data(), buffer.size())) {
            return sink.status();
        }
    }
    return SaveResult::success();
}

}  // namespace quenlo::files
