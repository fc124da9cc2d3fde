#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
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
        {"/a.gif", EIO, "Input/output error", "读写磁盘时出错，磁盘可能已损坏或已断开"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Rig rig;
        record(rig, 3);
        platform::SaveResult failure;
        failure.error = c.error;
        failure.reason = c.reason;
        rig.encoder->results[c.path] = failure;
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
    rig.recorder.startRecording();
    rig.recorder.captureFrame();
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
    rig.encoder->results["/ro/b.gif"] = platform::SaveResult::failure(EACCES, "Permission denied");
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

// Stops in a row: two dialogs, and both save; more only bring the last one to the front,
// with no thread of their own. An answered dialog makes room, and the next recording has
// room of its own while the last one's dialogs still wait.
TEST(SaveFlow, RepeatedStopsOpenTwoDialogsThatBothSaveAndRaiseThemAfter) {
    Rig rig;
    record(rig, 2);
    rig.dialogs.script(
        {{"/a.gif", true}, {"/b.gif", true}, {"/c.gif", true}, {"/d.gif", true}, {"/e.gif", true}});
    rig.log.take();
    const auto count = [](const Calls& calls, const std::string& call) {
        return std::count(calls.begin(), calls.end(), call);
    };
    for (int i = 0; i < 5; ++i) {
        rig.recorder.stopRecording();
    }
    rig.dialogs.waitUntilAsked(2);
    Calls calls = rig.log.take();
    EXPECT_EQ(count(calls, "threads.start"), 2);
    EXPECT_EQ(count(calls, "dialogs.raiseSaveDialog"), 3);

    rig.dialogs.release(0);
    rig.dialogs.waitUntilShown(0);
    rig.recorder.beginSave();  // room again: a dialog of its own
    rig.dialogs.waitUntilAsked(3);
    rig.recorder.startRecording();
    rig.recorder.captureFrame();
    rig.recorder.stopRecording();
    rig.recorder.stopRecording();
    rig.dialogs.waitUntilAsked(5);
    rig.recorder.stopRecording();
    calls = rig.log.take();
    EXPECT_EQ(count(calls, "threads.start"), 3);
    EXPECT_EQ(count(calls, "dialogs.raiseSaveDialog"), 1);

    rig.dialogs.releaseAll();
    rig.threads.joinAll();
    for (std::size_t ticket = 0; ticket < 5; ++ticket) {
        EXPECT_EQ(rig.dialogs.shown(ticket), Calls{FakeDialogs::SAVED}) << ticket;
    }
    EXPECT_EQ(rig.encoder->saved().size(), 5U);
}

// Meant for ThreadSanitizer: workers save while the UI thread ticks, starts (clearing the
// frames) and pauses. Every save still ends in exactly its own message.
TEST(SaveFlow, SavesOverlapTicksAndStartsOnTheUiThread) {
    Rig rig;
    record(rig, 3);
    rig.encoder->results["/full/s2.gif"] =
        platform::SaveResult::failure(ENOSPC, "No space left on device");
    rig.dialogs.script(
        {{"/s0.gif", true}, {"/s1.gif", true}, {"/full/s2.gif", true}, {"/s3.gif", true}});
    // Two recordings, two dialogs each (as many as one recording may have waiting).
    rig.recorder.beginSave();
    rig.recorder.beginSave();
    record(rig, 2);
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

// No thread to be had: the save says so at once (on the UI thread), writes nothing, and the
// frames are still there for the next try.
TEST(SaveFlow, ASaveWhoseThreadCannotStartWarnsAndKeepsTheFrames) {
    Rig rig;
    record(rig, 3);
    rig.threads.refuse = std::make_error_code(std::errc::resource_unavailable_try_again);
    rig.recorder.stopRecording();
    EXPECT_EQ(rig.dialogs.outside(),
              Calls{"无法保存GIF动画：系统无法启动保存线程（系统资源暂时不足）。帧仍保留，"
                    "稍后可再用“保存为GIF动画”保存。"});
    EXPECT_EQ(rig.dialogs.asked(), 0U);
    // A way in that waits for the save's end (the command line) hears of it too.
    EXPECT_EQ(rig.dialogs.ends(), std::vector<platform::SaveEnd>{platform::SaveEnd::Failed});

    rig.threads.refuse = {};
    rig.dialogs.script({{"/home/u/a.gif"}});
    rig.recorder.beginSave();
    rig.threads.joinAll();
    EXPECT_EQ(rig.dialogs.shown(0), Calls{FakeDialogs::SAVED});
    ASSERT_EQ(rig.encoder->saved().size(), 1U);
    EXPECT_EQ(rig.encoder->saved()[0].frames, 3U);
}

// A save that wrote its file but not all of it as asked warns instead of claiming plain
// success; the warning the encoder raises while recording reaches the user as it happens.
TEST(SaveFlow, IncompleteSavesAndLostFramesWarnNeverClaimPlainSuccess) {
    Rig rig;
    record(rig, 4);
    platform::FrameLoss loss;
    loss.lost = 1;
    loss.error = ENOTDIR;
    loss.cacheDir = "/home/u/.cache/quenlo";
    loss.cacheError = ENOTDIR;
    loss.memoryBound = std::size_t{256} << 20;
    rig.encoder->lose(loss);
    const std::string storage =
        "缓存文件夹“/home/u/.cache/quenlo”无法使用（不是文件夹），其他临时位置也不可用，可用的"
        "256 MB内存已用完";
    EXPECT_EQ(rig.dialogs.outside(), Calls{"录像无处存放：" + storage +
                                           "。从此刻起的画面不会被录下，已录下的帧仍可保存。"});

    platform::SaveResult incomplete = platform::SaveResult::success();
    incomplete.loss = loss;
    incomplete.loss.lost = 120;
    platform::SaveResult private600 = platform::SaveResult::success();
    private600.modeNote = platform::SaveResult::ModeNote{0600, 0644, true, EPERM};
    rig.encoder->results["/a.gif"] = incomplete;
    rig.encoder->results["/b.gif"] = private600;
    rig.dialogs.script({{"/a.gif"}, {"/b.gif"}});
    rig.recorder.beginSave();
    rig.threads.joinAll();
    rig.recorder.beginSave();
    rig.threads.joinAll();
    EXPECT_EQ(rig.dialogs.shown(0), Calls{"GIF动画已保存，但录像不完整：120帧未能录下（" + storage +
                                          "），文件中只有此前录下的帧。"});
    EXPECT_EQ(rig.dialogs.shown(1),
              Calls{"GIF动画已保存，但未能保留原文件的权限0644（文件系统不允许更改），文件的权限为"
                    "0600。"});
    EXPECT_EQ(rig.encoder->saved().size(), 2U);
}

// A recording without one picture of the screen writes nothing and says why, whatever the
// desktop: every grab failed (the frames are stale pictures of the canvas), or nothing was
// ever taken (a stop right after a start, a start that never ran). A failed grab among good
// ones is a repeat, as designed.
TEST(SaveFlow, ARecordingWithoutOneGoodGrabIsNotSavedAsIfItHadBeen) {
    const char* const none =
        "未保存GIF动画：录像中没有任何画面（停止前还没有录下一帧），所以没有写入文件。请按“开始（"
        "F2）”重新录制，至少半秒钟后再停止。";
    struct Case {
        const char* what;
        bool start;
        std::vector<bool> grabs;  // per tick: did the snapshot work
        const char* warning;      // nullptr: saved
        bool permitted = true;    // the desktop let us record the screen
    };
    const Case cases[] = {
        {"every grab failed",
         true,
         {false, false, false},
         "未保存GIF动画：录像中没有任何画面（3次截屏均未得到屏幕画面），所以没有写入文件。请检查"
         "显示设置后重新录制。"},
        {"stopped before the first tick", true, {}, none},
        {"saved before anything was recorded", false, {}, none},
        // The cause is the refusal, not a stop that came too soon.
        {"stopped after the desktop refused",
         false,
         {},
         "未保存GIF动画：没有得到录制屏幕的许可，所以没有录下任何画面，也没有写入文件。请按“开始（"
         "F2）”，在桌面询问时允许录制屏幕。",
         false},
        {"one failed among good ones", true, {true, false, true}, nullptr},
        {"only the last worked", true, {false, false, true}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        const platform::PictureData good = rig.screen.next;
        rig.screen.allowed = c.permitted;
        if (c.start) {
            rig.recorder.startRecording();
        }
        for (const bool grab : c.grabs) {
            rig.screen.next = grab ? good : platform::PictureData{};
            rig.recorder.captureFrame();
        }
        rig.dialogs.script({{"/home/u/a.gif"}});
        rig.recorder.stopRecording();
        rig.threads.joinAll();
        EXPECT_EQ(rig.encoder->frames().size(), c.grabs.size());  // kept either way
        if (c.warning == nullptr) {
            EXPECT_EQ(rig.dialogs.shown(0), Calls{FakeDialogs::SAVED});
        } else {
            EXPECT_EQ(rig.dialogs.shown(0), Calls{c.warning});
            EXPECT_TRUE(rig.encoder->saved().empty());
        }
    }
    // A new recording starts counting afresh.
    Rig rig;
    rig.recorder.startRecording();
    rig.screen.next = {};
    rig.recorder.captureFrame();
    rig.recorder.startRecording();
    rig.screen.next = fakes::solidPicture(4, 3, 0xFF000000);
    rig.recorder.captureFrame();
    rig.dialogs.script({{"/home/u/b.gif"}});
    rig.recorder.beginSave();
    rig.threads.joinAll();
    EXPECT_EQ(rig.dialogs.shown(0), Calls{FakeDialogs::SAVED});
}

// A recording whose ticks kept coming late says so in its save's message, which the user
// sees once the window is back; one that was on time saves with the plain success.
TEST(SaveFlow, ARecordingThatStutteredIsToldByItsSave) {
    for (const bool stalling : {false, true}) {
        SCOPED_TRACE(stalling ? "stalled 0.6 s of every second" : "on time");
        Rig rig;
        rig.recorder.startRecording();
        for (int i = 0; i < 16; ++i) {
            rig.clock.advance(std::chrono::milliseconds(!stalling ? 500 : i % 2 == 0 ? 600 : 1000));
            rig.recorder.captureFrame();
        }
        rig.dialogs.script({{"/home/u/a.gif"}});
        rig.recorder.stopRecording();
        rig.threads.joinAll();
        const Calls shown = rig.dialogs.shown(0);
        ASSERT_EQ(shown.size(), 1U);
        if (stalling) {
            EXPECT_NE(shown[0].find("GIF动画已保存，但录制时截屏多次跟不上："), std::string::npos)
                << shown[0];
        } else {
            EXPECT_EQ(shown[0], FakeDialogs::SAVED);
        }
    }
}

// The desktop ending the capture is told at the first tick that finds it, once per
// recording, and its saves say where the pictures stopped; a single failed grab among good
// ones stays a silent repeat.
TEST(SaveFlow, ACaptureEndedByTheDesktopIsToldAtOnceAndByTheSave) {
    enum Tick { Good, Failed, Ended, PauseAndContinue };
    struct Case {
        const char* what;
        std::vector<Tick> ticks;
        std::string saved;  // what the save shows
    };
    const std::string warning = captureEndedMessage();
    const Case cases[] = {
        {"one failed grab among good ones", {Good, Failed, Good}, FakeDialogs::SAVED},
        {"ended after frame 2",
         {Good, Good, Ended, Ended, Ended},
         "GIF动画已保存，但录像不完整：桌面在第2帧之后结束了屏幕录制，此后有3帧只重复最后的画面。"},
        // Asked again on continuing: the recording still lacks its pictures in between, also
        // when the capture ends a second time.
        {"granted again by pause and continue, then ended again",
         {Good, Ended, PauseAndContinue, Good, Good, Ended},
         "GIF动画已保存，但录像不完整：桌面在第1帧之后结束了屏幕录制，此后有2帧只重复最后的画面。"},
        {"ended before the first picture",
         {Ended, Ended},
         "未保存GIF动画：录像中没有任何画面（2次截屏均未得到屏幕画面），所以没有写入文件。请检查"
         "显示设置后重新录制。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        const platform::PictureData good = rig.screen.next;
        rig.recorder.startRecording();
        bool ended = false;
        std::size_t frames = 0;
        for (const Tick tick : c.ticks) {
            if (tick == PauseAndContinue) {
                rig.recorder.togglePause();
                rig.recorder.togglePause();
                continue;
            }
            rig.screen.next = tick == Failed ? platform::PictureData{} : good;
            rig.screen.ended = tick == Ended;
            rig.recorder.captureFrame();
            ++frames;
            ended = ended || tick == Ended;
            // At that very tick, and never again in this recording.
            EXPECT_EQ(rig.dialogs.outside(),
                      ended ? std::vector<std::string>{warning} : std::vector<std::string>{})
                << "after frame " << frames;
        }
        rig.dialogs.script({{"/home/u/a.gif"}});
        rig.recorder.stopRecording();
        rig.threads.joinAll();
        EXPECT_EQ(rig.dialogs.shown(0), Calls{c.saved});
        EXPECT_EQ(rig.encoder->frames().size(), frames);  // every tick still a frame
    }
    // The next recording is told afresh, and its saves know nothing of the last one's end.
    Rig rig;
    rig.recorder.startRecording();
    rig.screen.ended = true;
    rig.recorder.captureFrame();
    rig.recorder.startRecording();
    rig.recorder.captureFrame();
    EXPECT_EQ(rig.dialogs.outside(), (Calls{warning, warning}));
    rig.recorder.startRecording();
    rig.screen.ended = false;
    rig.recorder.captureFrame();
    rig.dialogs.script({{"/home/u/b.gif"}});
    rig.recorder.beginSave();
    rig.threads.joinAll();
    EXPECT_EQ(rig.dialogs.shown(0), Calls{FakeDialogs::SAVED});
}

// A start while a stop's dialog is open: that save judges the recording it was begun for,
// not the new one, either way round.
TEST(SaveFlow, TheGrabCountsBelongToTheRecordingTheSaveWasBegunFor) {
    for (const bool firstGrabbed : {false, true}) {
        SCOPED_TRACE(firstGrabbed ? "good, then a recording without a grab"
                                  : "without a grab, then a good one");
        Rig rig;
        const platform::PictureData good = rig.screen.next;
        rig.dialogs.script({{"/home/u/a.gif", true}});
        rig.recorder.startRecording();
        rig.screen.next = firstGrabbed ? good : platform::PictureData{};
        rig.recorder.captureFrame();
        rig.recorder.stopRecording();
        rig.dialogs.waitUntilAsked(1);
        rig.recorder.startRecording();
        rig.screen.next = firstGrabbed ? platform::PictureData{} : good;
        rig.recorder.captureFrame();
        rig.dialogs.release(0);
        rig.threads.joinAll();
        const std::vector<std::string> shown = rig.dialogs.shown(0);
        ASSERT_EQ(shown.size(), 1U);
        EXPECT_EQ(shown[0] == FakeDialogs::SAVED, firstGrabbed) << shown[0];
    }
}

// A request that names the file (the command line's --record): no dialog is asked, the file
// is written there, a file already there is kept unless the request says to overwrite it, and
// how each save ended is told, so no failure passes for a success.
TEST(SaveFlow, ANamedSaveAsksNoDialogKeepsAFileThereAndTellsHowItEnded) {
    char folder[] = "/tmp/quenlo-named-save.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    struct Case {
        const char* what;
        const char* name;
        bool there;  // a file of that name is there before the save
        bool overwrite;
        int ticks;
        platform::SaveResult result;
        platform::SaveEnd end;
        const char* says;  // in the one message shown; empty: the success message
    };
    platform::SaveResult full = platform::SaveResult::failure(ENOSPC, "No space left on device");
    platform::SaveResult lost = platform::SaveResult::success();
    lost.loss.lost = 2;
    platform::SaveResult merged = platform::SaveResult::success();
    merged.merged = 4;
    // What the save itself answers for a file that came after the check.
    const platform::SaveResult came = platform::SaveResult::failure(
        EEXIST, "already there", platform::SaveResult::Failed::AlreadyThere);
    const std::vector<Case> cases = {
        {"new", "new.gif", false, false, 3, platform::SaveResult::success(),
         platform::SaveEnd::Saved, ""},
        {"there, kept", "kept.gif", true, false, 3, platform::SaveResult::success(),
         platform::SaveEnd::Failed, "该文件已存在"},
        {"there, overwritten", "over.gif", true, true, 3, platform::SaveResult::success(),
         platform::SaveEnd::Saved, ""},
        {"came during the save, kept", "came.gif", false, false, 3, came, platform::SaveEnd::Failed,
         "该文件已存在，不会被替换（加 --overwrite 可替换它）。"},
        {"no picture", "empty.gif", false, false, 0, platform::SaveResult::success(),
         platform::SaveEnd::NothingToSave, "没有任何画面"},
        {"disk full", "full.gif", false, false, 3, full, platform::SaveEnd::Failed, "磁盘空间不足"},
        {"frames lost", "lost.gif", false, false, 3, lost, platform::SaveEnd::SavedWithLoss,
         "帧未能录下"},
        // Every frame timed right and the file whole: told, yet a success (exit 0).
        {"frames merged", "merged.gif", false, false, 3, merged, platform::SaveEnd::Saved,
         "4帧来不及编码"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/" + c.name;
        if (c.there) {
            std::ofstream(path) << "old";
        }
        Rig rig;
        rig.encoder->results[path] = c.result;
        RecordingRequest request;
        request.savePath = path;
        request.overwrite = c.overwrite;
        rig.recorder.setRequest(request);
        record(rig, c.ticks);
        rig.recorder.stopRecording();
        rig.threads.joinAll();

        EXPECT_EQ(rig.dialogs.asked(), 0U);
        EXPECT_EQ(rig.dialogs.ends(), std::vector<platform::SaveEnd>{c.end});
        const std::vector<std::string> shown = rig.dialogs.outside();
        ASSERT_EQ(shown.size(), 1U);
        if (std::string(c.says).empty()) {
            EXPECT_EQ(shown[0], FakeDialogs::SAVED);
        } else {
            EXPECT_NE(shown[0].find(c.says), std::string::npos) << shown[0];
            // The run ends with the save: no frames are kept to save elsewhere.
            EXPECT_EQ(shown[0].find("帧仍保留"), std::string::npos) << shown[0];
        }
        const bool written =
            c.end == platform::SaveEnd::Saved || c.end == platform::SaveEnd::SavedWithLoss;
        EXPECT_EQ(rig.encoder->saved().size(), written ? 1U : 0U);
        // Only --overwrite lets the save itself replace a file.
        for (const platform::Existing mode : rig.encoder->modes()) {
            EXPECT_EQ(mode, c.overwrite ? platform::Existing::Replace : platform::Existing::Keep);
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quenlo::recording
