// Writes a file so that it is either completely there or not changed at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/encoder_service.h"

namespace quenlo::gif {

// Buffered writes to the temporary file; remembers the first error.
class FileSink {
  public:
    explicit FileSink(int fd) : fd_(fd) {}
    bool write(const std::uint8_t* data, std::size_t size);
    bool flush();
    [[nodiscard]] int error() const { return error_; }

  private:
    int fd_;
    int error_ = 0;
    std::size_t used_ = 0;
    std::uint8_t buffer_[1 << 16];
};

// `body` writes the contents; if it fails it returns a result with ok=false (and its own
// cause), or ok=false with an empty reason when the sink reported the error.
// A temporary file in the target folder is filled, synced and renamed over `path`; a
// symbolic link at `path` is followed. A new file gets 0666 & ~umask, a replaced one
// keeps its mode. On failure nothing is left behind and an old file stays as it was.
platform::SaveResult saveAtomically(const std::string& path,
                                    const std::function<platform::SaveResult(FileSink&)>& body);

}  // namespace quenlo::gif
