#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "recording/save_messages.h"
#include "tests/recording/fakes.h"

namespace quenlo::recording {
namespace {

using fakes::FakeDialogs;
using fakes::FakeEncoder;
using fakes::Rig;
using Calls = std::vector<std::string>;

const std::string KEPT = "。帧仍保留，可用“保存为GIF动画”另存到其他位置。";

void record(Rig& rig, int ticks) {
    rig.recorder.startRecording();
    for (int i = 0; i < ticks; ++i) {
        rig.recorder.captureFrame();
    }
}

TEST(SaveFlow, StopAsksForANameSavesThereAndShowsOneSuccessMessage) {
    Rig rig;
    record(rig, 3);
    rig.dialogs.script({{"/home/u/a.gif"}});
    rig.log.take();

    rig.recorder.stopRecording();
    rig.threads.joinAll();

    const Calls calls = rig.log.take();
    const Calls worker(calls.end() - 3, calls.end());
    EXPECT_EQ(calls[calls.size() - 4], "threads.start");
    EXPECT_EQ(worker, (Calls{"dialogs.askSavePath", "encoder.saveToFile(/home/u/a.gif)",
                             "dialogs.showSaved"}));
    EXPECT_EQ(rig.dialogs.shown(0), Calls{FakeDialogs::SAVED});
    const auto saved = rig.encoder->saved();
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(saved[0].path, "/home/u/a.gif");
    EXPECT_EQ(saved[0].frames, 3U);
}

TEST(SaveFlow, CancellingTheDialogEndsTheSave) {
    Rig rig;
    record(rig, 2);
    rig.dialogs.script({{std::nullopt}});
    rig.log.take();

    rig.recorder.beginSave();
    rig.threads.joinAll();

    EXPECT_EQ(rig.log.take(), (Calls{"threads.start", "dialogs.askSavePath"}));
    EXPECT_TRUE(rig.dialogs.shown(0).empty());
}

// A failed save warns once, never claims success, and keeps the frames, so saving
// again to another place writes them all.
TEST(SaveFlow, FailureWarnsWithTheCauseAndTheFramesCanBeSavedAgain) {
    struct Case {
        std::string path;
        int error;
        std::string reason;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"/ro/a.gif", EROFS, "Read-only file system", "该位置只读"},
        {"", ENOENT, "No such file or directory", "未指定文件名"},
        {"/a.gif", EIO, "Input/output error", "系统错误（Input/output error）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Rig rig;
        record(rig, 3);
        platform::SaveResult failure;
        failure.error = c.error;
        failure.reason = c.reason;
        rig.encoder->failures[c.path] = failure;
        rig.dialogs.script({{c.path}, {"/home/u/b.gif"}});

        rig.recorder.stopRecording();
        rig.threads.joinAll();
        EXPECT_EQ(rig.dialogs.shown(0), Calls{"无法保存GIF动画：" + c.cause + KEPT});
        EXPECT_EQ(rig.encoder->frames().size(), 3U);

        rig.recorder.beginSave();
        rig.threads.joinAll();
        EXPECT_EQ(rig.dialogs.shown(1), Calls{FakeDialogs::SAVED});
        const auto saved = rig.encoder->saved();
        ASSERT_EQ(saved.size(), 1U);
        EXPECT_EQ(saved[0].path, "/home/u/b.gif");
        EXPECT_EQ(saved[0].frames, 3U);
    }
}

TEST(SaveFlow, AnAnimationWithoutAnEncoderFailsWithAWarning) {
    Rig rig;
    rig.animation.encoder.service.reset();
    rig.dialogs.script({{"/a.gif"}});
    rig.recorder.beginSave();
    rig.threads.joinAll();
    EXPECT_EQ(rig.dialogs.shown(0), Calls{"无法保存GIF动画：系统错误（no animation）" + KEPT});
}

// Save A's dialog is answered after save B's; each save gets its own result, and each
// writes the frames present when it reached the encoder.
TEST(SaveFlow, TwoSavesAtOnceAnsweredInEitherOrder) {
    Rig rig;
    record(rig, 2);
    rig.encoder->failures["/ro/b.gif"] = {false, EACCES, "Permission denied"};
    rig.dialogs.script({{"/home/u/a.gif", true}, {"/ro/b.gif", true}});

    rig.recorder.beginSave();
    rig.recorder.beginSave();
    rig.dialogs.waitUntilAsked(2);

    rig.dialogs.release(1);
    rig.dialogs.waitUntilShown(1);
    rig.recorder.captureFrame();  // the UI goes on while A's dialog is still open
    rig.dialogs.release(0);
    rig.threads.joinAll();

    EXPECT_EQ(rig.dialogs.shown(0), Calls{FakeDialogs::SAVED});
    EXPECT_EQ(rig.dialogs.shown(1), Calls{"无法保存GIF动画：没有写入该位置的权限" + KEPT});
    const auto saved = rig.encoder->saved();
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(saved[0].path, "/home/u/a.gif");
    EXPECT_EQ(saved[0].frames, 3U);
}

// Meant for ThreadSanitizer: workers save while the UI thread ticks, starts (clearing the
// frames) and pauses. Every save still ends in exactly its own message.
TEST(SaveFlow, SavesOverlapTicksAndStartsOnTheUiThread) {
    Rig rig;
    record(rig, 3);
    rig.encoder->failures["/full/s2.gif"] = {false, ENOSPC, "No space left on device"};
    rig.dialogs.script(
        {{"/s0.gif", true}, {"/s1.gif", true}, {"/full/s2.gif", true}, {"/s3.gif", true}});
    rig.recorder.beginSave();
    rig.recorder.beginSave();
    rig.recorder.stopRecording();
    rig.recorder.beginSave();
    rig.recorder.startRecording();

    const auto allShown = [&] {
        for (std::size_t i = 0; i < 4; ++i) {
            if (rig.dialogs.shown(i).empty()) {
                return false;
            }
        }
        return true;
    };
    for (int tick = 0; !allShown(); ++tick) {
        ASSERT_LT(tick, 10'000'000) << "a save never ended";
        rig.recorder.captureFrame();
        if (tick == 3) {
            for (std::size_t i = 0; i < 4; ++i) {
                rig.dialogs.release(i);
            }
        }
        if (tick % 5 == 0) {
            rig.recorder.startRecording();
        }
        if (tick % 7 == 0) {
            rig.recorder.togglePause();
        }
    }
    rig.threads.joinAll();

    for (const std::size_t i : {0U, 1U, 3U}) {
        EXPECT_EQ(rig.dialogs.shown(i), Calls{FakeDialogs::SAVED}) << i;
    }
    EXPECT_EQ(rig.dialogs.shown(2), Calls{"无法保存GIF动画：磁盘空间不足" + KEPT});
    std::vector<std::string> paths;
    for (const FakeEncoder::Saved& s : rig.encoder->saved()) {
        paths.push_back(s.path);
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (Calls{"/s0.gif", "/s1.gif", "/s3.gif"}));
}

}  // namespace
}  // namespace quenlo::recording
