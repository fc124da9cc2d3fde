#include "app/program.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <utility>

#include "app/choices_menu.h"
#include "app/startup.h"
#include "platform/refit/gif_rewriter.h"

namespace quenlo::app {

Program::Program(Backends& backends, recording::Animation& animation,
                 platform::WorkerThreads& threads, const recording::RecordingRequest& request)
    : backends_(backends),
      animation_(animation),
      threads_(threads),
      dialogs_(&window_, window_.fileDialog()),
      rewriter_(refit::makeGifRewriter()),
      recorder_(recording::Services{window_, *window_.indicator(), *window_.timer(),
                                    *window_.canvas(), backends_.screen(), dialogs_, threads_,
                                    platform::steadyClock(), rewriter_.get()},
                animation_),
      desktopActions_({command(&recording::Recorder::startRecording),
                       command(&recording::Recorder::stopRecording),
                       command(&recording::Recorder::togglePause), [this] { raiseWindow(); },
                       [this](const QString& token) { window_.setActivationToken(token); }}) {
    recorder_.setRequest(request);
    window_.setMotion(backends_.makeWindowMotion());
    QObject::connect(&window_, &qt::TopLevelWindow::leftScreen, &window_,
                     [this] { takeHeldTick(); });
}

void Program::raiseWindow() {
    if (!started_) {
        return;  // the window comes once the session is set up
    }
    // Asked for by the user, also while recording: driven back like a pause brings it,
    // whatever the window manager does.
    window_.setState(platform::WindowState::Normal);
    window_.afterCommandService();
}

void Program::run(bool needsPictures, std::function<void()> carryOut) {
    // Commands run straight from the event loop (hotkeys and actions are queued to it, and
    // nothing waits inside a command), so they never run inside each other or a tick.
    // A tick held back for the window to go belongs to the recording before this command:
    // taken now, so that a stop or a pause meanwhile loses no frame.
    takeHeldTick();
    if (!started_) {
        pending_ = {needsPictures, std::move(carryOut)};
        return;
    }
    pending_ = {};
    if (!needsPictures || window_.timer()->period() != 0 ||
        backends_.readyToRecord(warnings_, [this](bool granted) { permissionAnswered(granted); })) {
        carryOut();
        return;
    }
    // Carried out once granted, unless another command comes first.
    pending_ = {needsPictures, std::move(carryOut)};
}

void Program::permissionAnswered(bool granted) {
    Pending pending = std::exchange(pending_, {});
    if (granted && pending.carryOut) {
        run(pending.needsPictures, std::move(pending.carryOut));
    }
    // Refused: the back ends' warning said so, and the command is dropped.
}

std::function<void()> Program::command(void (recording::Recorder::*routine)()) {
    return [this, routine] {
        run(routine != &recording::Recorder::stopRecording,
            [this, routine] { (recorder_.*routine)(); });
    };
}

void Program::captureFrame() {
    // The first frame must not show our window while the window manager is still taking
    // it away (openbox animates that for up to ~170 ms): the tick runs once it has gone.
    if (window_.leavingScreen()) {
        tickWaiting_ = true;
        return;
    }
    tickWaiting_ = false;
    recorder_.captureFrame();
}

void Program::takeHeldTick() {
    if (!std::exchange(tickWaiting_, false) || window_.timer()->period() == 0) {
        return;
    }
    recorder_.captureFrame();
    // The next tick a period after this frame, not within the same one: a frame taken late
    // in a period and the tick that ends it would each count a period.
    window_.timer()->setPeriod(window_.timer()->period());
}

Bindings Program::bindings() {
    Bindings b;
    b.created = [this] {
        onWindowCreated(*window_.canvas(), backends_.screen(), animation_);
        hotkeys::registerHotkeys(*hotkeyService_, window_, *window_.indicator(), hotkeyIds_);
        // Without F3 and without a window manager, the window is the only way to stop.
        window_.setMustStayVisible(hotkeyIds_.hotkeyStop == 0);
    };
    b.startRecording = command(&recording::Recorder::startRecording);
    b.stopRecording = command(&recording::Recorder::stopRecording);
    b.togglePause = command(&recording::Recorder::togglePause);
    b.beginSave = [this] { recorder_.beginSave(); };
    b.openContactLink = [this] { linkOpener_.open(QUENLO_CONTACT_URL); };
    b.captureFrame = [this] { captureFrame(); };
    b.showChoices = [this](const QPoint& where) {
        showChoices(window_, where, recorder_, backends_.screen());
    };
    b.onHotkey = [this](int first, int second) {
        hotkeys::onHotkey(hotkeyIds_, first, second, [this](hotkeys::HotkeyCommand c) {
            run(c == hotkeys::HotkeyCommand::Start || c == hotkeys::HotkeyCommand::Pause,
                [this, c] { hotkeys::carryOut(recorder_, c); });
        });
    };
    return b;
}

void Program::start(Bindings bindings) {
    // Presses arrive on the UI thread as the indicator's feedback notification (id, 0).
    hotkeyService_ = backends_.makeHotkeys(
        [this](std::uint64_t /*label*/, std::int32_t id) {
            window_.indicator()->raiseFeedback(id, 0);
        },
        [this](const QString& token) { window_.setActivationToken(token); });
    window_.bind(std::move(bindings));
    window_.createAndShow();
    backends_.windowShown(warnings_);
    started_ = true;
    Pending pending = std::exchange(pending_, {});
    if (!pending.carryOut) {
        return;
    }
    // A start that came while permission was asked: carried out if it was granted; else
    // the warning just shown answers it.
    if (pending.needsPictures && backends_.screen().snapshot().empty()) {
        return;
    }
    run(pending.needsPictures, std::move(pending.carryOut));
}

DesktopActions::Offer Program::offerDesktopActions() {
    return desktopActions_.offer(QDBusConnection::sessionBus(), QStringLiteral(QUENLO_APP_ID));
}

void Program::close() {
    if (!started_) {
        QCoreApplication::exit(0);
        return;
    }
    window_.close();
}

void Program::finish() {
    recorder_.finishFrames();  // frames still being made smaller reach the encoder first
    dialogs_.shutDown();
    threads_.join();
}

}  // namespace quenlo::app
