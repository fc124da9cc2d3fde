/*
 * Checks the records that describe an animation and its frames as arrays of 32-bit slots. Values
 * go in through setters and are compared with the slots they must fill; the name and the frame's
 * extra values show there as a length, which returns to 0 on release. The last test uses a
 * default-made encoder, on which initialising and saving must report failure.
 */
#include <gtest/gtest.h>

#include "recording/animation.h"

namespace quenlo::recording {
namespace {

TEST(AnimationRecords, InitialSlotsAreAsListed) {
    const AnimationInfo info;
    const std::array<std::uint32_t, 9> expected{0, 0, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(info.slots(), expected);
    EXPECT_FALSE(info.name().has_value());

    const FrameInfo frame;
    const std::array<std::uint32_t, 11> expectedFrame{60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(frame.slots(), expectedFrame);
    EXPECT_FALSE(frame.frameExtra().has_value());
}

TEST(AnimationRecords, FieldsSitInTheirSlotsAndNarrowFieldsInTheLowHalf) {
    AnimationInfo info;
    info.setWidth(1920);
    // The largest value that fits half a slot: slot 1 becomes 0x0000FFFF.
    info.setHeight(65535);
    // A negative count is stored as its two's complement, so -2 reads back as 0xFFFFFFFE.
    info.setFrameCount(-2);
    info.setName("Quenlo");
    EXPECT_EQ(info.slots()[0], 1920U);
    EXPECT_EQ(info.slots()[1], 0xFFFFU);
    EXPECT_EQ(info.slots()[2], 1U);
    EXPECT_EQ(info.slots()[5], 6U);  // the owned text's length
    EXPECT_EQ(info.slots()[6], 0xFFFFFFFEU);
    EXPECT_EQ(info.name().value_or(""), "Quenlo");
    info.setName("x");  // the old text is released first
    EXPECT_EQ(info.slots()[5], 1U);
    info.releaseName();
    EXPECT_EQ(info.slots()[5], 0U);

    FrameInfo frame;
    frame.setDelay(FRAME_DELAY_CS);
    frame.setFrameParam1(0xABCD);
    frame.setFrameParam2(7);
    frame.setFrameParam3(0xFF);
    const std::array<std::uint32_t, 11> expected{50, 0xABCD, 7, 0xFF, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(frame.slots(), expected);
    frame.setFrameExtra({1, 2, 3});
    EXPECT_EQ(frame.slots()[8], 3U);
    frame.releaseFrameExtra();
    EXPECT_EQ(frame.slots()[8], 0U);
}

TEST(AnimationRecords, OperationsOnAZeroedHandleDoNothingAndSaveFails) {
    AnimationEncoder encoder;
    AnimationInfo info;
    EXPECT_FALSE(initialise(encoder, info));
    clearFrames(encoder);
    addFrame(encoder, FrameInfo{}, platform::PictureData{});
    platform::SaveResult result;
    // Starts as true, so the check below proves that the failed save overwrote it.
    result.ok = true;
    EXPECT_FALSE(saveToFile(encoder, "/nonexistent/x.gif", &result));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.reason.empty());
}

}  // namespace
}  // namespace quenlo::recording
