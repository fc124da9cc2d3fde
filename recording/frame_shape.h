// Where a frame comes from and at what size, worked out from a request's FrameShape against
// the screen as it is: the part of the desktop (a monitor, a region, or the whole) and the
// size it is reduced to.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/picture/resample.h"
#include "platform/services.h"
#include "recording/recording_request.h"

namespace quenlo::recording {

struct ShapePlan {
    picture::Area source;  // in desktop pixels
    int width = 0;         // of the frames
    int height = 0;
    [[nodiscard]] bool whole(int screenWidth, int screenHeight) const {
        return source == picture::Area{0, 0, screenWidth, screenHeight} && width == screenWidth &&
               height == screenHeight;
    }
};

// The size `width` x `height` comes to at `scalePercent`, no wider than `maxWidth` (0: no
// limit), keeping its proportions; never below one pixel.
struct FrameSize {
    int width = 0;
    int height = 0;
    bool operator==(const FrameSize&) const = default;
};
[[nodiscard]] FrameSize reducedSize(int width, int height, int scalePercent, int maxWidth);

// The plan for `shape` on a screen of `screenWidth` x `screenHeight` with `monitors`, or
// nothing with `problem` saying (in Chinese) why it cannot be recorded: a monitor that is
// not there, a region not wholly on the screen.
[[nodiscard]] std::optional<ShapePlan> planShape(const FrameShape& shape, int screenWidth,
                                                 int screenHeight,
                                                 const std::vector<platform::Monitor>& monitors,
                                                 std::string& problem);

// Makes the pictures of one recording the frames' shape, one picture at a time, on one
// thread at a time (the shaping worker's).
class Reducer {
  public:
    virtual ~Reducer() = default;
    [[nodiscard]] virtual platform::PictureData shape(const platform::PictureData& picture) = 0;
};

// The reducer for a recording's plan; the recorder takes FrameShaper where none is given.
using ReducerFactory = std::function<std::unique_ptr<Reducer>(const ShapePlan& plan)>;

// Shapes the pictures of one recording as its plan says.
class FrameShaper final : public Reducer {
  public:
    explicit FrameShaper(ShapePlan plan) : plan_(plan) {}
    [[nodiscard]] const ShapePlan& plan() const { return plan_; }
    // The planned part of `picture`, reduced. A picture smaller than planned (the screen
    // shrank) gives what of the part is there, at the planned scale; none of it: empty.
    [[nodiscard]] platform::PictureData shape(const platform::PictureData& picture) override;

  private:
    ShapePlan plan_;
    std::unique_ptr<picture::Resampler> resampler_;
};

}  // namespace quenlo::recording
