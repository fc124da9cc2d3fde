// The animated-GIF encoder as the recording floor sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/picture_data.h"

namespace quenlo::platform {

// Frames of a recording that were never kept (nowhere left to put them, or no memory to
// encode them), so no save can write them. `cause` says why, as a SaveResult would.
struct FrameLoss {
    std::size_t lost = 0;  // 0: the recording is whole
    int error = 0;         // errno of the cause
    std::string reason;    // English
    // Set when the cause is storage: the cache folder that could not take the frames (the
    // other places were tried too) and the RAM bound that was then reached.
    std::string cacheDir;
    int cacheError = 0;
    std::size_t memoryBound = 0;
};

// The one shape in which every layer of the encoder tells how an operation went, private
// to that call, so concurrent saves never see each other's errors. When !ok, `error` is
// the errno of the system call that failed (0 when none did) and `reason` a short English
// cause. When ok, the file is complete and safe on disk; `loss` and `modeNote` say where it
// is not all that was asked for.
struct SaveResult {
    bool ok = false;
    int error = 0;
    std::string reason;
    // What failed, when !ok: the target (a folder, the disk: frames kept, another place may
    // work), a link that another user planted in a shared folder, at the target or on the way
    // to it as a folder (refused as the kernel refuses it), a target that is no regular file
    // (a FIFO, a socket, a device: never replaced), or the recording itself (its frames
    // cannot be read back), or a file already there that the save was told to keep.
    enum class Failed {
        Target,
        PlantedLink,
        PlantedFolderLink,
        NotRegularFile,
        Recording,
        AlreadyThere
    };
    Failed failed = Failed::Target;
    // NotRegularFile: the kind of file found there (its S_IFMT bits).
    unsigned fileType = 0;
    FrameLoss loss;
    // Replacing a file whose mode or owner could not be carried over: the mode the new file
    // got, and why (errno, English).
    struct ModeNote {
        unsigned mode = 0;
        unsigned wanted = 0;
        bool ownerKept = true;
        int error = 0;
    };
    std::optional<ModeNote> modeNote;
    // The folder could not be synced after the file got its name (errno): the file is
    // complete, but may not survive a power loss.
    int folderSyncError = 0;
    // Frames of the recording the encoder could not keep up with: their pictures were left
    // out and their display time given to a neighbour, so the file plays for the time
    // recorded but shows fewer pictures than were taken.
    std::size_t merged = 0;

    static SaveResult success() {
        SaveResult r;
        r.ok = true;
        return r;
    }
    static SaveResult failure(int error, std::string reason, Failed failed = Failed::Target) {
        SaveResult r;
        r.error = error;
        r.reason = std::move(reason);
        r.failed = failed;
        return r;
    }
};

// What a save does with a file already at its name: replaces it atomically, or keeps it and
// fails (Failed::AlreadyThere), even when the file only appears while the save runs.
enum class Existing { Replace, Keep };

// One recording's frames, held by a save that began before the next recording cleared them:
// the save still writes the recording it was begun for.
class HeldRecording {
  public:
    virtual ~HeldRecording() = default;
};

class EncoderService {
  public:
    virtual ~EncoderService() = default;

    // Fixes the logical screen; every later frame is cropped or padded to it.
    virtual bool initialise(std::uint16_t width, std::uint16_t height, std::string_view name) = 0;
    // Discards every frame added so far; settings given to initialise() survive.
    virtual void clearFrames() = 0;
    // Appends one frame shown for delayCs hundredths; returns at once (encoding is
    // done elsewhere). Empty picture data repeats the previous picture.
    virtual void addFrame(std::uint16_t delayCs, PictureData picture) = 0;
    // Writes every frame added before the call that was kept; safe to call from any thread
    // while addFrame/clearFrames go on, and concurrently with other saves.
    virtual SaveResult saveToFile(const std::string& path, Existing existing) = 0;
    SaveResult saveToFile(const std::string& path) { return saveToFile(path, Existing::Replace); }
    // The recording that frames go into now. Null from encoders that cannot hold one.
    [[nodiscard]] virtual std::shared_ptr<const HeldRecording> holdRecording() { return nullptr; }
    // saveToFile() for the recording `held` names: while it is the current one, every frame
    // added so far; once cleared, every frame it had. Null `held`: the current recording.
    virtual SaveResult saveHeld(const std::string& path,
                                const std::shared_ptr<const HeldRecording>& /*held*/,
                                Existing existing) {
        return saveToFile(path, existing);
    }
    SaveResult saveHeld(const std::string& path, const std::shared_ptr<const HeldRecording>& held) {
        return saveHeld(path, held, Existing::Replace);
    }

    // About how large a save of the current recording would be now, in bytes, from any
    // thread: for a progress line. 0 from encoders that cannot tell.
    [[nodiscard]] virtual std::uint64_t bytesSoFar() const { return 0; }

    using LossHandler = std::function<void(const FrameLoss&)>;
    // `handler` hears, on the encoder's own thread, of the first frame of a recording that
    // could not be kept, once per recording. An empty handler stops the calls; it returns
    // only after a call in progress has ended. Encoders that never lose frames ignore it.
    virtual void setLossHandler(const LossHandler& /*handler*/) {}
};

}  // namespace quenlo::platform
