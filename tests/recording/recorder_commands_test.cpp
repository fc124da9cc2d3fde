#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/recording/fakes.h"

namespace quenlo::recording {
namespace {

using fakes::hex;
using fakes::Rig;
using platform::WindowState;
using Calls = std::vector<std::string>;

const std::string REC = "Quenlo1.1（录制中...）";
const std::string PAUSED = "Quenlo1.1（已暂停）";
const std::string STOPPED = "Quenlo1.1（已停止）";

const Calls START = {"encoder.clearFrames", "window.setState(Minimised)",
                     "window.setCaption(" + REC + ")", "window.afterCommandService",
                     "timer.setPeriod(500)"};
const Calls STOP = {"timer.setPeriod(0)",         "indicator.setBackgroundColour(0xFFFFFF)",
                    "window.setState(Normal)",    "window.setCaption(" + STOPPED + ")",
                    "window.afterCommandService", "threads.start"};
const Calls PAUSE = {"timer.setPeriod(0)", "indicator.setBackgroundColour(0x0000FF)",
                     "window.setState(Normal)", "window.setCaption(" + PAUSED + ")",
                     "window.afterCommandService"};
const Calls CONTINUE = {"window.setState(Minimised)", "window.setCaption(" + REC + ")",
                        "timer.setPeriod(500)", "window.afterCommandService"};

enum class From { Idle, Recording, Paused, Stopped };
enum class Command { Start, Stop, Pause };

// Brings a fresh rig into `from` the way a user would, with two frames recorded on the
// way (except from Idle); saves begun on the way are kept, not run.
void enter(Rig& rig, From from) {
    rig.threads.run = false;
    if (from == From::Idle) {
        return;
    }
    rig.recorder.startRecording();
    rig.recorder.captureFrame();
    rig.recorder.captureFrame();
    if (from == From::Paused) {
        rig.recorder.togglePause();
    } else if (from == From::Stopped) {
        rig.recorder.stopRecording();
    }
}

void run(Rig& rig, Command command) {
    switch (command) {
        case Command::Start:
            rig.recorder.startRecording();
            break;
        case Command::Stop:
            rig.recorder.stopRecording();
            break;
        case Command::Pause:
            rig.recorder.togglePause();
            break;
    }
}

TEST(RecorderCommands, EveryCommandFromEveryState) {
    struct Case {
        From from;
        Command command;
        Calls calls;
        int period;
        WindowState window;
        std::string caption;
        std::optional<platform::Colour> label;  // nothing: left as it was
        bool framesCleared;
    };
    const std::vector<Case> cases = {
        {From::Idle, Command::Start, START, 500, WindowState::Minimised, REC, {}, true},
        {From::Idle, Command::Stop, STOP, 0, WindowState::Normal, STOPPED, COLOR_WHITE, false},
        {From::Idle, Command::Pause, CONTINUE, 500, WindowState::Minimised, REC, {}, false},
        {From::Recording, Command::Start, START, 500, WindowState::Minimised, REC, {}, true},
        {From::Recording, Command::Stop, STOP, 0, WindowState::Normal, STOPPED, COLOR_WHITE, false},
        {From::Recording, Command::Pause, PAUSE, 0, WindowState::Normal, PAUSED, COLOR_RED, false},
        {From::Paused, Command::Start, START, 500, WindowState::Minimised, REC, {}, true},
        {From::Paused, Command::Stop, STOP, 0, WindowState::Normal, STOPPED, COLOR_WHITE, false},
        {From::Paused, Command::Pause, CONTINUE, 500, WindowState::Minimised, REC, {}, false},
        {From::Stopped, Command::Start, START, 500, WindowState::Minimised, REC, {}, true},
        {From::Stopped, Command::Stop, STOP, 0, WindowState::Normal, STOPPED, COLOR_WHITE, false},
        {From::Stopped, Command::Pause, CONTINUE, 500, WindowState::Minimised, REC, {}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Rig rig;
        enter(rig, c.from);
        const platform::Colour labelBefore = rig.indicator.colour;
        const std::size_t framesBefore = rig.encoder->frames().size();
        const std::int32_t countBefore = rig.animation.info.frameCount();
        ASSERT_EQ(framesBefore, c.from == From::Idle ? 0U : 2U);
        ASSERT_EQ(countBefore, static_cast<std::int32_t>(framesBefore));
        rig.log.take();

        run(rig, c.command);

        EXPECT_EQ(rig.log.take(), c.calls);
        EXPECT_EQ(rig.timer.period(), c.period);
        EXPECT_EQ(rig.window.state(), c.window);
        EXPECT_EQ(rig.window.caption(), c.caption);
        EXPECT_EQ(hex(rig.indicator.colour), hex(c.label.value_or(labelBefore)));
        const std::size_t framesAfter = c.framesCleared ? 0U : framesBefore;
        EXPECT_EQ(rig.encoder->frames().size(), framesAfter);
        EXPECT_EQ(rig.animation.info.frameCount(), static_cast<std::int32_t>(framesAfter));
    }
}

// Whether recording runs is the timer's period and nothing else, so a timer changed
// behind the recorder's back decides what F4 does.
TEST(RecorderCommands, PauseOrContinueIsDecidedByTheTimerAlone) {
    {
        Rig rig;
        rig.recorder.startRecording();
        rig.timer.periodMs = 0;
        rig.log.take();
        rig.recorder.togglePause();
        EXPECT_EQ(rig.log.take(), CONTINUE);
    }
    {
        Rig rig;
        rig.timer.periodMs = CAPTURE_PERIOD_MS;
        rig.recorder.togglePause();
        EXPECT_EQ(rig.log.take(), PAUSE);
    }
}

TEST(CaptureTick, LabelTurnsRedOnlyFromExactWhite) {
    struct Case {
        platform::Colour before;
        platform::Colour after;
    };
    const std::vector<Case> cases = {
        {COLOR_WHITE, COLOR_RED},
        {COLOR_RED, COLOR_WHITE},
        {fakes::DESIGN_COLOUR, COLOR_WHITE},
        {0xFFFFFFFF, COLOR_WHITE},  // white with a stray top byte is not white
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.before));
        Rig rig;
        rig.indicator.colour = c.before;
        rig.recorder.captureFrame();
        EXPECT_EQ(hex(rig.indicator.colour), hex(c.after));
    }
}

// The screen is drawn on the canvas, and the canvas (not the screen) becomes the frame;
// a failed grab still adds a frame (the encoder repeats the last picture) and counts it.
TEST(CaptureTick, DrawsTheScreenAddsTheCanvasAndCountsEvenWhenCaptureFails) {
    struct Case {
        const char* name;
        platform::PictureData screen;
        platform::PictureData canvas;
    };
    const std::vector<Case> cases = {
        {"captured", fakes::solidPicture(4, 3, 0xFF112233), fakes::solidPicture(4, 3, 0xFF445566)},
        {"failed", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.screen.next = c.screen;
        rig.canvas.composed = c.canvas;
        rig.animation.info.setFrameCount(7);

        rig.recorder.captureFrame();

        EXPECT_EQ(rig.log.take(),
                  (Calls{"indicator.setBackgroundColour(0xFFFFFF)", "screen.snapshot",
                         "canvas.drawPicture", "canvas.takePicture", "encoder.addFrame(50)"}));
        ASSERT_EQ(rig.canvas.drawn.size(), 1U);
        const platform::PictureData& drawn = rig.canvas.drawn[0];
        EXPECT_EQ(drawn.empty(), c.screen.empty());
        if (!c.screen.empty()) {
            EXPECT_EQ(drawn.width(), c.screen.width());
            EXPECT_EQ(drawn.row(2)[3], c.screen.row(2)[3]);
        }
        const auto frames = rig.encoder->frames();
        ASSERT_EQ(frames.size(), 1U);
        EXPECT_EQ(frames[0].picture.pixels(), c.canvas.pixels());
        EXPECT_EQ(rig.animation.info.frameCount(), 8);
    }
}

// A tick that comes k periods late stands for those periods too, so the frames cover the
// wall time recorded: the picture before it is shown longer (a repeat frame), or the first
// picture itself when there is none before it; ticks that never came before a stop or a pause
// (a starved UI thread) count as late ones. Every delay stays a multiple of 50 cs, a pause
// leaves its time out, and jitter neither adds nor loses a period.
TEST(CaptureTick, LateTicksKeepTheRecordedSpeed) {
    using std::chrono::milliseconds;
    constexpr int PAUSED_5S = -1;      // pause, 5 s pass, continue
    constexpr int STOP_IN_3S = -2;     // no tick for 3 s, then a stop
    constexpr int PAUSE_IN_2_6S = -3;  // no tick for 2.6 s, then a pause
    constexpr int STOP_IN_5MS = -4;    // a stop 5 ms later
    struct Case {
        const char* what;
        std::vector<int> at;  // ms after the previous tick (or command); PAUSE
        std::vector<std::uint16_t> delays;
        std::vector<bool> repeats;  // per frame: empty picture data (the picture before)
    };
    const std::vector<Case> cases = {
        {"on time", {500, 500, 500}, {50, 50, 50}, {false, false, false}},
        {"jitter", {520, 470, 540, 470}, {50, 50, 50, 50}, {false, false, false, false}},
        {"stalled 2 s", {500, 500, 2000}, {50, 50, 150, 50}, {false, false, true, false}},
        {"first tick late", {1500, 500}, {150, 50}, {false, false}},
        {"slow grabs", {500, 1000, 1000}, {50, 50, 50, 50, 50}, {false, true, false, true, false}},
        {"paused between",
         {500, 500, PAUSED_5S, 500, 500},
         {50, 50, 50, 50},
         {false, false, false, false}},
        {"no tick before the stop", {500, 500, STOP_IN_3S}, {50, 50, 300}, {false, false, true}},
        {"no tick before the pause", {500, PAUSE_IN_2_6S}, {50, 250}, {false, true}},
        {"a stop just before its tick", {500, 490, STOP_IN_5MS}, {50, 50}, {false, false}},
        // 20 minutes: more than one frame's 16-bit delay holds.
        {"stalled 20 min", {500, 1'200'000}, {50, 65500, 54450, 50}, {false, true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.threads.run = false;
        rig.canvas.composed = fakes::solidPicture(4, 3, 0xFF445566);
        rig.recorder.startRecording();
        for (const int ms : c.at) {
            if (ms == STOP_IN_3S || ms == PAUSE_IN_2_6S) {
                rig.clock.advance(milliseconds(ms == STOP_IN_3S ? 3000 : 2600));
                run(rig, ms == STOP_IN_3S ? Command::Stop : Command::Pause);
                continue;
            }
            if (ms == STOP_IN_5MS) {
                rig.clock.advance(milliseconds(5));
                run(rig, Command::Stop);
                continue;
            }
            if (ms == PAUSED_5S) {
                rig.clock.advance(milliseconds(200));
                rig.recorder.togglePause();
                rig.clock.advance(milliseconds(5000));
                rig.recorder.togglePause();
                continue;
            }
            rig.clock.advance(milliseconds(ms));
            rig.recorder.captureFrame();
        }
        const auto frames = rig.encoder->frames();
        std::vector<std::uint16_t> delays;
        std::vector<bool> repeats;
        for (const auto& f : frames) {
            delays.push_back(f.delayCs);
            repeats.push_back(f.picture.empty());
        }
        EXPECT_EQ(delays, c.delays);
        EXPECT_EQ(repeats, c.repeats);
        EXPECT_EQ(rig.animation.info.frameCount(), static_cast<std::int32_t>(frames.size()));
    }
}

// Lateness that goes on (a quarter of the last 10 s late, from more than one late tick: a
// slow link, a program stalling the desktop 0.6 s of every second) is told on stderr once a
// recording, and its save says so; a stall or two is not, however long.
TEST(CaptureTick, ACaptureThatCannotKeepUpIsToldOncePerRecording) {
    using std::chrono::milliseconds;
    const std::string line = "quenlo: the screen capture cannot keep up with a frame every 500 ms";
    struct Case {
        const char* what;
        std::vector<int> at;  // ms between ticks
        bool told;
    };
    const std::vector<int> stalling = {600, 1000, 400, 1000, 600, 1000, 400, 1000, 600, 1000};
    const std::vector<Case> cases = {
        {"two ticks a period late", {1000, 1000, 500, 500, 500}, false},
        {"four ticks a period late", {1000, 1000, 1000, 1000}, false},
        {"one stall of a minute", {500, 60'000, 500, 500}, false},
        {"late ticks spread over more than 10 s",
         {1000, 500, 500, 500,  500, 500, 500, 500, 1000, 500, 500, 500,  500,
          500,  500, 500, 1000, 500, 500, 500, 500, 500,  500, 500, 1000, 500},
         false},
        {"a slow link: every tick a period late", {1000, 1000, 1000, 1000, 1000, 1000}, true},
        {"stalled 0.6 s of every second", stalling, true},
        // Stalled 0.6 s of every second with the timer keeping its phase: every other tick
        // fires 300 ms after its time, within the rounding of one period, picture after
        // picture from later than its period's.
        {"ticks 300 ms late again and again",
         {500, 800, 200, 800, 200, 800, 200, 800, 200, 800, 200, 800, 200},
         true},
        {"jitter of tens of ms",
         {520, 470, 540, 470, 530, 480, 510, 490, 540, 460, 520, 480},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.threads.run = false;
        for (int recording = 0; recording < 2; ++recording) {
            rig.recorder.startRecording();
            testing::internal::CaptureStderr();
            for (const int ms : c.at) {
                rig.clock.advance(milliseconds(ms));
                rig.recorder.captureFrame();
            }
            const std::string told = testing::internal::GetCapturedStderr();
            if (!c.told) {
                EXPECT_EQ(told, "");
                continue;
            }
            EXPECT_EQ(told.find(line), 0U) << told;
            EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1);  // once, as it goes on
        }
    }
}

}  // namespace
}  // namespace quenlo::recording
