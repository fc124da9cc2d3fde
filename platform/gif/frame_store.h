// The encoded frames of one recording: in RAM up to a budget, then in a private spool file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gif/unique_fd.h"

namespace quenlo::gif {

struct StoreLimits {
    std::string spoolDir;  // created on first need, mode 0700
    std::size_t memoryBudget = 0;
    std::size_t memoryCap = 0;
};

// Written by the encoding thread only; read by any number of saves. A save reads a
// prefix of frames that never changes, so it needs no lock while it copies bytes.
class FrameStore {
  public:
    FrameStore(int width, int height, StoreLimits limits);

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }

    void append(std::vector<std::uint8_t>&& frame);
    // A frame was lost: every save of this recording fails with this cause. The frame
    // still counts, so saves waiting for it are not left hanging.
    void fail(int error, std::string reason);
    // No more frames will come (the encoder is closing); wakes waiting saves.
    void abort(std::string reason);

    // Blocks until `count` frames are stored or the store is aborted.
    bool waitFor(std::size_t count, int& error, std::string& reason);

    using Sink = std::function<bool(const std::uint8_t*, std::size_t)>;
    // Feeds frames [0, count) to sink in order. False with a cause when they cannot be
    // read back; false with error 0 and an empty reason when the sink refused.
    bool read(std::size_t count, const Sink& sink, int& error, std::string& reason) const;

  private:
    struct Record {
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // null: in the spool
        std::uint64_t offset = 0;
        std::size_t size = 0;
    };

    bool spool(const std::vector<std::uint8_t>& frame, std::uint64_t& offset);

    const int width_;
    const int height_;
    const StoreLimits limits_;

    // Encoding thread only.
    UniqueFd spoolFd_;
    bool spoolBroken_ = false;
    int spoolError_ = 0;
    std::uint64_t spoolEnd_ = 0;
    std::size_t inMemory_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stored_;
    std::vector<Record> records_;
    bool aborted_ = false;
    int failError_ = 0;  // once set, every save of this recording fails
    std::string failReason_;
};

// The spool folder: $XDG_CACHE_HOME/quenlo, else ~/.cache/quenlo.
std::string defaultSpoolDir();

}  // namespace quenlo::gif
