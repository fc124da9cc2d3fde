/*
 * Sets up a caller-owned Animation, matches it to the real screen, and empties it again.
 * initAnimation has to run first, because onWindowCreated passes the encoder stored there on to
 * recording::initialise. releaseAnimation puts both records back to their defaults and leaves no
 * encoder service behind.
 */
#include "app/startup.h"

#include <algorithm>

namespace quenlo::app {

void initAnimation(recording::Animation& animation,
                   const std::function<std::unique_ptr<platform::EncoderService>()>& makeEncoder) {
    animation.info = recording::AnimationInfo{};
    animation.frame = recording::FrameInfo{};
    animation.encoder.service = makeEncoder();
}

namespace {
// The records hold 16 bits; a larger screen is clamped rather than wrapped around.
std::uint16_t dimension(int pixels) {
    // Clamping before the cast matters: 70000 becomes 65535, where the cast alone would give 4464,
    // and a negative size becomes 0.
    return static_cast<std::uint16_t>(std::clamp(pixels, 0, 0xFFFF));
}
}  // namespace

void onWindowCreated(platform::Canvas& canvas, platform::Screen& screen,
                     recording::Animation& animation) {
    canvas.setBackgroundMode(BACKGROUND_PICTURE_MODE);
    canvas.resize(screen.width(), screen.height());
    {
        const platform::PictureData snapshot = screen.snapshot();
        canvas.setBackgroundPicture(snapshot);
    }  // the snapshot's data is released here
    animation.info.setWidth(dimension(screen.width()));
    animation.info.setHeight(dimension(screen.height()));
    animation.info.setName(recording::PRODUCT_NAME);
    animation.frame.setDelay(recording::FRAME_DELAY_CS);
    animation.frame.setFrameParam1(0);
    animation.frame.setFrameParam2(0);
    animation.frame.setFrameParam3(0);
    // Comes last because it takes info, whose size and name are set above.
    recording::initialise(animation.encoder, animation.info);
}

void releaseAnimation(recording::Animation& animation) {
    animation.encoder.service.reset();
    animation.info.releaseName();
    animation.info = recording::AnimationInfo{};
    animation.frame.releaseFrameExtra();
    animation.frame = recording::FrameInfo{};
}

}  // namespace quenlo::app
