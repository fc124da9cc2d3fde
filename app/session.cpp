#include "app/session.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "hotkeys/hotkeys.h"
#include "platform/pipewire/pipewire_capture.h"
#include "platform/pipewire/stream_placement.h"
#include "platform/portal/global_shortcuts.h"
#include "platform/portal/screencast.h"
#include "platform/qt/hotkeys/x11_hotkeys.h"
#include "platform/qt/message_box.h"
#include "platform/wayland/decorations.h"
#include "platform/x11/xcb_screen.h"

namespace quenlo::app {

namespace {

bool isSet(const char* value) { return value != nullptr && *value != '\0'; }

// No program may grab keys on Wayland: the desktop's GlobalShortcuts portal binds them (and
// it says on stderr when the desktop has none).
std::unique_ptr<platform::Hotkeys> portalHotkeys(HotkeyDelivery deliver) {
    return std::make_unique<portal::GlobalShortcuts>(
        QDBusConnection::sessionBus(), QStringLiteral(QUENLO_APP_ID),
        std::vector<portal::GlobalShortcuts::Name>{{hotkeys::KEY_F2, "start", "开始录制"},
                                                   {hotkeys::KEY_F3, "stop", "停止录制"},
                                                   {hotkeys::KEY_F4, "pause", "暂停/继续录制"}},
        std::move(deliver));
}

// A warning that stands beside the window and goes with it.
void showWarningBox(QWidget& window, const QString& text) {
    qt::newMessageBox(QMessageBox::Warning, window.windowTitle(), text, &window)->show();
}

// --- X11: the root window and passive key grabs, as always.
class X11Backends final : public Backends {
  public:
    // `portalKeys`: the tests' way to drive the portal's hotkeys while the window, its
    // dialogs and the screen stay on an X display they can watch.
    X11Backends(x11::XcbConnection connection, bool portalKeys)
        : screen_(std::move(connection)), portalKeys_(portalKeys) {}
    void start() override {}
    void stop() override {}
    platform::Screen& screen() override { return screen_; }
    std::unique_ptr<platform::Hotkeys> makeHotkeys(HotkeyDelivery deliver) override {
        if (portalKeys_) {
            return portalHotkeys(std::move(deliver));
        }
        return std::make_unique<qt::X11Hotkeys>(
            std::move(deliver), [this](const std::string& name, qt::X11Hotkeys::Off why) {
                findings_.offKeys.push_back({name, why});
            });
    }
    // Told at once, in a box: a screen that gives no picture (an untrusted connection) and
    // keys that are off. stderr has said it too, but a user who started from a menu never
    // sees stderr.
    void windowShown(QWidget& window) override {
        findings_.pictured = !screen_.snapshot().empty();
        if (const std::string text = x11Warning(findings_); !text.empty()) {
            showWarningBox(window, QString::fromStdString(text));
        }
    }
    // A display that gave no picture at start is asked again; still none, and nothing starts
    // that could only record emptiness.
    bool readyToRecord(QWidget& window) override {
        if (findings_.pictured) {
            return true;
        }
        findings_.pictured = !screen_.snapshot().empty();
        if (!findings_.pictured) {
            X11Findings screenOnly = findings_;
            screenOnly.offKeys.clear();
            showWarningBox(window, QString::fromStdString(x11Warning(screenOnly)));
        }
        return findings_.pictured;
    }

  private:
    x11::XcbScreen screen_;
    bool portalKeys_;
    X11Findings findings_;
};

QString warningText(portal::ScreenCastOutcome outcome) {
    switch (outcome) {
        case portal::ScreenCastOutcome::Refused:
            return QString::fromUtf8(
                "无法录制屏幕：没有得到录制屏幕的许可。再按“开始（F2）”可重新请求许可。");
        case portal::ScreenCastOutcome::NoPortal:
            return QString::fromUtf8(
                "无法录制屏幕：这个桌面没有提供屏幕录制服务（xdg-desktop-portal 的 "
                "ScreenCast）。");
        case portal::ScreenCastOutcome::Granted:
        case portal::ScreenCastOutcome::Failed:
            break;
    }
    return QString::fromUtf8("无法录制屏幕：屏幕录制服务没有送来画面。");
}

// The desktop's outputs as Qt knows them from the compositor, for portals that give the
// streams no positions.
std::vector<pipewire::Output> desktopOutputs() {
    std::vector<pipewire::Output> outputs;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        outputs.push_back({{g.x(), g.y(), g.width(), g.height()},
                           qRound(g.width() * screen->devicePixelRatio()),
                           qRound(g.height() * screen->devicePixelRatio())});
    }
    return outputs;
}

// --- Wayland: the ScreenCast portal's permission, the pictures over PipeWire.
class WaylandBackends final : public Backends, public platform::Screen {
  public:
    void start() override {
        outcome_ = connectCast();
        if (width_ == 0) {
            // Without a cast the frame size still follows the desktop.
            const QScreen* primary = QGuiApplication::primaryScreen();
            if (primary != nullptr) {
                const QRect all = primary->virtualGeometry();
                width_ = qRound(all.width() * primary->devicePixelRatio());
                height_ = qRound(all.height() * primary->devicePixelRatio());
            }
        }
    }
    void stop() override {
        capture_.reset();
        portals_.clear();
    }
    platform::Screen& screen() override { return *this; }
    std::unique_ptr<platform::Hotkeys> makeHotkeys(HotkeyDelivery deliver) override {
        return portalHotkeys(std::move(deliver));
    }
    void windowShown(QWidget& window) override {
        if (outcome_ != portal::ScreenCastOutcome::Granted) {
            warn(window);
        }
    }
    bool readyToRecord(QWidget& window) override {
        if (capture_ && capture_->healthy() && !capture_->newest().empty()) {
            return true;
        }
        if (asking_) {
            return false;
        }
        asking_ = true;
        outcome_ = connectCast();
        asking_ = false;
        if (outcome_ == portal::ScreenCastOutcome::Granted) {
            return true;
        }
        warn(window);
        return false;
    }

    [[nodiscard]] int width() const override { return width_; }
    [[nodiscard]] int height() const override { return height_; }
    // Only takes the newest picture the PipeWire thread has composed. Once the cast has ended
    // that picture is only the last one held, so it is no picture of the screen.
    [[nodiscard]] platform::PictureData snapshot() override {
        return capture_ && !captureEnded() ? capture_->newest() : platform::PictureData{};
    }
    // The desktop ended the cast (its indicator, its portal backend gone): nothing more comes
    // until readyToRecord() asks the portal again.
    [[nodiscard]] bool captureEnded() const override { return capture_ && !capture_->healthy(); }

  private:
    portal::ScreenCastGrant openSession(std::size_t i) {
        while (portals_.size() <= i) {
            // Test beds seed the desktop's permission store and name the token here, since a
            // headless desktop has nobody to answer its dialog.
            const QString seeded =
                portals_.empty() ? qEnvironmentVariable("QUENLO_TEST_RESTORE_TOKEN") : QString();
            portals_.push_back(
                std::make_unique<portal::ScreenCastPortal>(QDBusConnection::sessionBus(), seeded));
        }
        return portals_[i]->open();
    }

    // Some portals give one monitor per session: while fewer monitors than the desktop has
    // came back, ask again (each session brings the desktop's own dialog, if any).
    portal::ScreenCastOutcome connectCast() {
        capture_.reset();
        const auto monitors = static_cast<std::size_t>(QGuiApplication::screens().size());
        std::vector<pipewire::Remote> remotes;
        std::size_t streams = 0;
        for (std::size_t i = 0; i == 0 || (streams < monitors && i < monitors); ++i) {
            portal::ScreenCastGrant grant = openSession(i);
            if (grant.outcome != portal::ScreenCastOutcome::Granted) {
                if (i == 0) {
                    detail_ = grant.detail;
                    return grant.outcome;
                }
                std::fprintf(stderr, "quenlo: recording %zu of %zu monitors: %s\n", streams,
                             monitors, grant.detail.toLocal8Bit().constData());
                break;
            }
            pipewire::Remote remote{std::move(grant.remote), {}};
            for (const portal::ScreenCastStream& s : grant.streams) {
                remote.streams.push_back({s.node, s.position, s.size});
            }
            streams += remote.streams.size();
            remotes.push_back(std::move(remote));
        }
        for (std::size_t i = remotes.size(); i < portals_.size(); ++i) {
            portals_[i]->close();
        }
        auto capture = std::make_unique<pipewire::PipeWireCapture>(remotes);
        if (!capture->started() || !capture->waitForFrames(std::chrono::seconds(3))) {
            for (auto& p : portals_) {
                p->close();
            }
            detail_ = QStringLiteral("the screen cast delivered no picture");
            return portal::ScreenCastOutcome::Failed;
        }
        pipewire::DesktopLayout layout =
            pipewire::layOut(pipewire::placeOnOutputs(capture->monitors(), desktopOutputs()));
        if (width_ == 0) {
            width_ = layout.width;
            height_ = layout.height;
        }
        // The frame size was fixed at start-up: a larger desktop is cropped, a smaller padded.
        layout.width = width_;
        layout.height = height_;
        capture->fixLayout(std::move(layout));
        capture_ = std::move(capture);
        return portal::ScreenCastOutcome::Granted;
    }

    void warn(QWidget& window) {
        std::fprintf(stderr, "quenlo: cannot record the screen: %s\n",
                     detail_.toLocal8Bit().constData());
        showWarningBox(window, warningText(outcome_));
    }

    std::vector<std::unique_ptr<portal::ScreenCastPortal>> portals_;  // one per session
    std::unique_ptr<pipewire::PipeWireCapture> capture_;
    portal::ScreenCastOutcome outcome_ = portal::ScreenCastOutcome::Failed;
    QString detail_;
    bool asking_ = false;
    int width_ = 0;
    int height_ = 0;
};

// "F2、F3和F4"
std::string keyList(const std::vector<std::string>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == names.size() ? "和" : "、") + names[i];
    }
    return list;
}

}  // namespace

std::string x11Warning(const X11Findings& findings) {
    std::vector<std::string> taken;
    std::vector<std::string> refused;
    std::vector<std::string> other;
    for (const X11Findings::OffKey& key : findings.offKeys) {
        switch (key.why) {
            case qt::X11Hotkeys::Off::Taken:
                taken.push_back(key.name);
                break;
            case qt::X11Hotkeys::Off::Refused:
                refused.push_back(key.name);
                break;
            case qt::X11Hotkeys::Off::Other:
                other.push_back(key.name);
                break;
        }
    }
    const char* const untrusted =
        "用“ssh -X”连接时就会这样（不受信任的X转发）：请改用“ssh -Y”重新连接，再启动本程序。";
    std::string text;
    if (!findings.pictured) {
        text = "无法录制屏幕：X服务器不让本程序读取屏幕画面";
        if (!refused.empty()) {
            text += "，也不让它使用快捷键" + keyList(refused) + "。" + untrusted;
            refused.clear();
        } else {
            text += "，录下的将只有空白。请检查显示设置后重新启动本程序。";
        }
    }
    const char* const buttons = "窗口中的按钮仍可使用。";
    if (!refused.empty()) {
        text += "X服务器不让本程序使用快捷键" + keyList(refused) + "，" + buttons + untrusted;
    }
    if (!taken.empty()) {
        const bool one = taken.size() == 1;
        text += "快捷键" + keyList(taken) + "已被其他程序占用，在本程序中不可用；" + buttons +
                "关闭占用" + (one ? "它" : "它们") + "的程序后重新启动本程序，即可使用" +
                (one ? "这个快捷键。" : "这些快捷键。");
    }
    if (!other.empty()) {
        text += "快捷键" + keyList(other) + "无法注册，在本程序中不可用；" + buttons;
    }
    return text;
}

Session chooseSession(const Environment& env) {
    const char* type = env("XDG_SESSION_TYPE");
    if (isSet(env("WAYLAND_DISPLAY")) || (type != nullptr && std::strcmp(type, "wayland") == 0) ||
        !isSet(env("DISPLAY"))) {
        return Session::Wayland;
    }
    return Session::X11;
}

std::string waylandSocketPath(const Environment& env) {
    const char* name = env("WAYLAND_DISPLAY");
    std::string display = isSet(name) ? name : "wayland-0";
    if (display.front() == '/') {
        return display;
    }
    const char* runtime = env("XDG_RUNTIME_DIR");
    return isSet(runtime) ? std::string(runtime) + "/" + display : std::string();
}

bool socketAccepts(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

std::unique_ptr<Backends> openSession(const Environment& env, std::string& error) {
    const bool testPortalKeys = isSet(env("QUENLO_TEST_PORTAL_HOTKEYS"));
    if (!testPortalKeys && chooseSession(env) == Session::Wayland) {
        const std::string socket = waylandSocketPath(env);
        if (socketAccepts(socket)) {
            // The window is a native Wayland one: it works without XWayland, and hiding it
            // takes it off every compositor's screen at once. Without Qt's Wayland plug-in it
            // runs through XWayland rather than not at all.
            qputenv("QT_QPA_PLATFORM", "wayland;xcb");
            // Where the compositor draws the title bars, Qt draws none, and then need not
            // start its OpenGL integration just to ask whether it could (a GL driver's tens of
            // MB for nothing on screen).
            if (!isSet(env("QT_WAYLAND_DISABLE_WINDOWDECORATION")) &&
                wayland::compositorDecoratesWindows(socket)) {
                qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
            }
            return std::make_unique<WaylandBackends>();
        }
        if (!isSet(env("DISPLAY"))) {
            error = "no display: DISPLAY is not set and no Wayland compositor answers at \"" +
                    (socket.empty() ? std::string("$XDG_RUNTIME_DIR/wayland-0") : socket) + "\"";
            return nullptr;
        }
        std::fprintf(stderr,
                     "quenlo: no Wayland compositor answers at \"%s\"; using the X display\n",
                     socket.c_str());
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    x11::XcbConnection connection = x11::connectToDisplay(nullptr, error);
    if (!connection) {
        return nullptr;
    }
    return std::make_unique<X11Backends>(std::move(connection), testPortalKeys);
}

}  // namespace quenlo::app
