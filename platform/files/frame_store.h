// The encoded frames of one recording: in RAM up to a budget, then in a private spool file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/encoder_service.h"
#include "platform/files/save_file.h"
#include "platform/files/unique_fd.h"

namespace quenlo::files {

struct StoreLimits {
    // Folders for the spool file, tried in order when one cannot be used or fills up; each is
    // made on first need and used only while it is ours and private (0700).
    std::vector<std::string> spoolDirs;
    std::size_t memoryBudget = 0;  // bytes kept in RAM before frames go to the spool
    std::size_t memoryCap = 0;     // RAM bound when no spool works; past it frames are lost
};

// Written by the encoding thread; read by any number of saves. A save reads a prefix of
// frames that never changes, so it needs no lock while it copies bytes.
class FrameStore {
  public:
    FrameStore(int width, int height, StoreLimits limits);

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }

    // Keeps one encoded frame, or loses it when there is nowhere left to keep it; from then
    // on every later frame is lost too, since each is coded against the one before. Returns
    // the loss when this was the recording's first lost frame. `global` is the global colour
    // table the frames up to this one refer to (it only ever grows).
    std::optional<platform::FrameLoss> append(std::vector<std::uint8_t>&& frame,
                                              const std::vector<std::uint32_t>& global = {});
    // A frame could not be encoded: it is lost, but it counts, so saves waiting for it are not
    // left hanging. Returns the loss when it was the recording's first.
    std::optional<platform::FrameLoss> lose(int error, std::string reason);
    // No more frames will come (the encoder is closing); wakes waiting saves.
    void abort(std::string reason);

    // Blocks until `count` frames have been handed in or the store is aborted. On success,
    // `loss` tells how many of those frames were lost.
    platform::SaveResult waitFor(std::size_t count);
    // The bytes of the frames kept so far: about what a save writes, less its header.
    [[nodiscard]] std::uint64_t keptBytes() const { return keptBytes_; }
    // The global colour table for the file header: what the frames handed in so far need.
    [[nodiscard]] std::vector<std::uint32_t> globalColours() const;
    // Writes the kept frames among [0, count) to `sink` in order.
    platform::SaveResult read(std::size_t count, FileSink& sink) const;

  private:
    struct Record {
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // null: in a spool file
        int spool = -1;                                          // -1 with no bytes: lost
        std::uint64_t offset = 0;
        std::size_t size = 0;
        [[nodiscard]] bool lost() const { return spool < 0 && !bytes; }
    };

    bool spool(const std::vector<std::uint8_t>& frame, Record& rec);
    // Publishes `rec`; when it is the first lost one, `cause` becomes the recording's loss.
    std::optional<platform::FrameLoss> hand(Record rec, platform::FrameLoss cause,
                                            const std::vector<std::uint32_t>* global = nullptr);
    platform::FrameLoss lossIn(std::size_t count) const;  // with mutex_ held

    const int width_;
    const int height_;
    const StoreLimits limits_;

    // One per spool folder, opened by the encoding thread before any record that points into
    // it is published; saves read them only through such records.
    std::vector<UniqueFd> spools_;
    // Encoding thread only.
    std::vector<int> spoolErrors_;
    std::vector<std::uint64_t> spoolEnds_;
    std::size_t currentSpool_ = 0;
    std::size_t inMemory_ = 0;
    bool full_ = false;                        // nowhere left: frames are being lost
    std::atomic<std::uint64_t> keptBytes_{0};  // written by the encoding thread, read by any

    mutable std::mutex mutex_;
    std::condition_variable stored_;
    std::vector<Record> records_;
    std::vector<std::uint32_t> global_;
    bool aborted_ = false;
    std::string abortReason_;
    platform::FrameLoss firstLoss_;  // cause of the first lost frame
};

// The spool folder: $XDG_CACHE_HOME/quenlo, else ~/.cache/quenlo.
std::string defaultSpoolDir();
// Where spool files may go: `cacheDir`, then $XDG_RUNTIME_DIR/quenlo, then quenlo-UID in the
// system's temporary folder.
std::vector<std::string> spoolDirs(const std::string& cacheDir);

}  // namespace quenlo::files
