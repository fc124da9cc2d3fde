// Test program for the X11 hotkey service: a small window that registers F2, F3 and F4
// the way the recorder does and prints one line per delivery on stdout.
//   hotkey_probe          registers F2, F3, F4 through registerHotkeys
//   hotkey_probe --f4     registers F4 only (a rival holding that key)
//   hotkey_probe --f3     registers F3 only
//   hotkey_probe --once   exits after registering
// Lines: "registered <start> <stop> <pause>", "ready", "deliver <command> <label-ok|...>",
// "widget-key <Qt key>" when a key reaches the window as an ordinary key event.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "hotkeys/hotkeys.h"
#include "platform/qt/hotkeys/x11_hotkeys.h"

namespace {

using quenlo::hotkeys::HotkeyCommand;

volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int /*signal*/) { stopRequested = 1; }

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class ProbeWindow : public QWidget {
  protected:
    void keyPressEvent(QKeyEvent* event) override {
        say("widget-key " + std::to_string(event->key()));
    }
};

class WindowHandle : public quenlo::platform::Window {
  public:
    explicit WindowHandle(QWidget& w) : w_(w) {}
    void setCaption(std::string_view) override {}
    [[nodiscard]] std::string caption() const override { return {}; }
    void setState(quenlo::platform::WindowState) override {}
    [[nodiscard]] quenlo::platform::WindowState state() const override {
        return quenlo::platform::WindowState::Normal;
    }
    void afterCommandService() override {}
    [[nodiscard]] std::uint64_t nativeHandle() const override { return w_.winId(); }

  private:
    QWidget& w_;
};

class LabelHandle : public quenlo::platform::Indicator {
  public:
    explicit LabelHandle(QWidget& w) : w_(w) {}
    [[nodiscard]] quenlo::platform::Colour backgroundColour() const override { return 0; }
    void setBackgroundColour(quenlo::platform::Colour) override {}
    [[nodiscard]] std::uint64_t nativeHandle() const override { return w_.winId(); }

  private:
    QWidget& w_;
};

const char* nameOf(HotkeyCommand c) {
    switch (c) {
        case HotkeyCommand::Start:
            return "start";
        case HotkeyCommand::Stop:
            return "stop";
        case HotkeyCommand::Pause:
            return "pause";
        case HotkeyCommand::None:
            break;
    }
    return "none";
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::uint32_t rivalKey = 0;
    bool once = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--f4") == 0) {
            rivalKey = quenlo::hotkeys::KEY_F4;
        } else if (std::strcmp(argv[i], "--f3") == 0) {
            rivalKey = quenlo::hotkeys::KEY_F3;
        }
        once = once || std::strcmp(argv[i], "--once") == 0;
    }
    const bool rival = rivalKey != 0;

    ProbeWindow window;
    window.setWindowTitle(rival ? "hotkey-probe-rival" : "hotkey-probe");
    // NOLINTBEGIN(cppcoreguidelines-owning-memory): the window owns them
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel("idle", &window);
    // NOLINTEND(cppcoreguidelines-owning-memory)
    layout->addWidget(label);
    window.resize(240, 80);
    window.show();

    WindowHandle windowHandle(window);
    LabelHandle labelHandle(*label);
    quenlo::hotkeys::HotkeyIds ids;
    quenlo::qt::X11Hotkeys service([&](std::uint64_t target, std::int32_t id) {
        const bool ok = target == labelHandle.nativeHandle();
        say(std::string("deliver ") + nameOf(quenlo::hotkeys::commandFor(ids, id)) +
            (ok ? " label-ok" : " wrong-label"));
    });
    if (rival) {
        const std::int32_t id = service.registerKey(windowHandle.nativeHandle(),
                                                    labelHandle.nativeHandle(), 0, rivalKey);
        (rivalKey == quenlo::hotkeys::KEY_F4 ? ids.hotkeyPause : ids.hotkeyStop) = id;
    } else {
        quenlo::hotkeys::registerHotkeys(service, windowHandle, labelHandle, ids);
    }
    say("registered " + std::to_string(ids.hotkeyStart) + " " + std::to_string(ids.hotkeyStop) +
        " " + std::to_string(ids.hotkeyPause));
    say("ready");
    if (once) {
        return 0;
    }
    // SIGTERM ends the event loop, so that the service's destructor and the sanitizers'
    // exit checks run as in a normal exit.
    std::signal(SIGTERM, requestStop);
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, [] {
        if (stopRequested != 0) {
            QApplication::quit();
        }
    });
    stopPoll.start(50);
    return QApplication::exec();
}
