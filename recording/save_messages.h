// The texts of the warnings about saving the animation and keeping its frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "platform/encoder_service.h"
#include "recording/fit_search.h"

namespace quenlo::recording {

// One message in simplified Chinese: that the GIF could not be saved, why (from the
// errno, or the encoder's own English reason when there is no plainer word for it),
// and, where it is so, that the frames are kept so the user can save them elsewhere.
// `framesKept`: false where nobody can save them again (a run with no window ends after it).
[[nodiscard]] std::string saveFailedMessage(const std::string& path,
                                            const platform::SaveResult& result,
                                            bool framesKept = true);

// A file that a named save without --overwrite keeps, whether it was there before or came
// while the save was written.
inline constexpr const char* ALREADY_THERE_TEXT =
    "该文件已存在，不会被替换（加 --overwrite 可替换它）";

// A system error (errno) in the user's words, for every errno a save, a frame or a thread can
// meet; `english` (else the system's English text) for any other.
[[nodiscard]] std::string causeText(int error, const std::string& english = {});

// Where the desktop ended the screen capture in a recording: the frames recorded before,
// and how many frames since only repeat the last picture.
struct CaptureEnd {
    std::size_t afterFrame = 0;
    std::size_t repeated = 0;
};

// A recording whose capture kept coming late: of the capture periods its frames cover, how
// many had no picture of their own on time.
struct Stutter {
    std::size_t latePeriods = 0;
    std::size_t periods = 0;
};

// A save that wrote its file but not all that was asked (frames lost or only repeating the
// last picture, the old file's mode or owner not kept, its folder not synced, frames merged
// because the encoder fell behind), or of a recording that stuttered: what the file lacks and
// why. Empty when nothing is amiss.
[[nodiscard]] std::string savedWithNotesMessage(const platform::SaveResult& result,
                                                std::optional<CaptureEnd> captureEnd = {},
                                                std::optional<Stutter> stutter = {});

// Told the moment a recording starts to lose frames: why, and what that means.
[[nodiscard]] std::string framesLostMessage(const platform::FrameLoss& loss);

// Told the moment a recording finds that the desktop ended the screen capture.
[[nodiscard]] std::string captureEndedMessage();

// A recording without one picture of the screen (`ticks` snapshots, none of which gave
// one; 0 when none was taken): nothing worth writing, on every kind of desktop. `window`:
// with the window's advice on recording again.
[[nodiscard]] std::string noPictureMessage(std::size_t ticks, bool window = true);
// Nothing was recorded because the desktop did not let the program record the screen.
// `window`: with the window's advice on asking again.
[[nodiscard]] std::string noPermissionMessage(bool window = true);

// A file size as the messages write it: 812 KB, 2.4 MB (in units of 1024, as --fit reads them).
[[nodiscard]] std::string sizeText(std::uint64_t bytes);

// The line under "已成功保存为GIF动画！": the file's size, and, when it was fitted under
// `fitBytes`, the scale it was written at.
[[nodiscard]] std::string savedDetails(std::uint64_t bytes, int scalePercent,
                                       std::optional<std::uint64_t> fitBytes);

// A recording that does not fit under `fitBytes` even at `smallestPercent` (`smallestBytes`
// there): nothing was written, and (`framesKept`) the frames are kept.
[[nodiscard]] std::string tooBigMessage(std::uint64_t fitBytes, int smallestPercent,
                                        std::uint64_t smallestBytes, bool framesKept = true);

// What a save fitted under `fitBytes` is doing at `step`, while the user waits.
[[nodiscard]] std::string fitProgressMessage(const FitStep& step, std::uint64_t fitBytes);

// A save whose worker thread could not be started.
[[nodiscard]] std::string saveNotStartedMessage(const std::error_code& error);

}  // namespace quenlo::recording
