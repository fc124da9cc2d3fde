// The animated-GIF encoder behind platform::EncoderService.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/encoder_service.h"

namespace quenlo::gif {

struct EncoderOptions {
    // Folder for the private spool file; empty means $XDG_CACHE_HOME/quenlo or ~/.cache/quenlo.
    // Where it cannot be used, $XDG_RUNTIME_DIR/quenlo and the temporary folder are tried.
    std::string cacheDir;
    // Encoded bytes of one recording kept in RAM before frames go to the spool file.
    std::size_t memoryBudgetBytes = std::size_t{4} << 20;
    // RAM ceiling for encoded frames when no spool can be written; past it the recording's
    // later frames are lost, and saves write the ones kept.
    std::size_t memoryCapBytes = std::size_t{256} << 20;
    // Raw frames waiting for the encoder at which it switches to its catch-up settings, and
    // the bytes of raw frames at which it does so sooner (a 4K frame is 33 MB). The caller
    // is never blocked and nothing is dropped: catching up, every frame, even full-screen
    // noise at 4K, encodes well within the recorder's 500 ms interval, so the queue drains.
    // 0: always catch up (to time that path).
    std::size_t queueBound = 4;
    std::size_t queueBytes = std::size_t{48} << 20;
    // The bytes of raw frames that may wait (two at 4K, nine at 1080p; always one). On a
    // machine too busy for even the catch-up settings, a frame that would wait past them is
    // merged into the display time of its neighbour: the GIF still plays for the time
    // recorded, and memory stays bounded (16 waiting 4K frames once took 663 MB).
    std::size_t waitingBytes = std::size_t{80} << 20;
};

class GifEncoder : public platform::EncoderService {
  public:
    // Frames handed to addFrame() and not encoded yet.
    [[nodiscard]] virtual std::size_t framesInFlight() const = 0;
    // Frames of the current recording merged into a neighbour's display time.
    [[nodiscard]] virtual std::size_t framesMerged() const = 0;
};

std::unique_ptr<platform::EncoderService> makeEncoder();
std::unique_ptr<GifEncoder> makeEncoder(const EncoderOptions& options);

}  // namespace quenlo::gif
