// Writes a file so that it is either completely there or not changed at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/encoder_service.h"

namespace quenlo::files {

// Buffered writes to the file being saved; remembers the first error.
class FileSink {
  public:
    FileSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    bool write(const std::uint8_t* data, std::size_t size);
    bool flush();
    // Success, or the first write error as a failure naming the file.
    [[nodiscard]] platform::SaveResult status() const;

  private:
    int fd_;
    std::string path_;
    int error_ = 0;
    std::size_t used_ = 0;
    std::uint8_t buffer_[1 << 16];
};

// `body` writes the contents and returns success, sink.status() when a write failed, or a
// failure of its own. The file is filled unnamed (O_TMPFILE; a short temporary name where
// the file system lacks it), synced, and only then given `path`, atomically; on failure
// nothing is left behind and an old file stays as it was. Temporaries that an earlier save
// of ours left in the folder when it was killed are removed.
// Symbolic links on the way, folders and the file itself, are followed one by one: one that
// is not ours, in a folder that a user other than us and root may write (theirs, open to
// everyone or to a shared group, or by an ACL), is refused, sticky or not, whatever
// fs.protected_symlinks says here. A target that
// is no regular file (a FIFO, a socket, a device) is refused and left as it is. A new file
// gets 0666 & ~umask; a replaced one keeps its mode and owner where the file system lets
// it (if not, the file is still saved, private, and `modeNote` says so).
// With Existing::Keep a file at `path` is never replaced, not even one that appears while
// the contents are written: the save fails with EEXIST (Failed::AlreadyThere) and leaves
// nothing behind.
platform::SaveResult saveAtomically(const std::string& path, platform::Existing existing,
                                    const std::function<platform::SaveResult(FileSink&)>& body);

}  // namespace quenlo::files
