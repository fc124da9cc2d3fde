#include "platform/x11_session/x11_backends.h"

#include <QDBusConnection>
#include <QObject>
#include <optional>
#include <utility>

#include "platform/portal/global_shortcuts.h"
#include "platform/qt/hotkeys/x11_hotkeys.h"
#include "platform/qt/window_motion.h"
#include "platform/x11_session/x11_event_guard.h"
#include "platform/x11_session/x11_findings.h"

namespace quenlo::x11session {

namespace {

class X11Backends final : public platform::Backends {
  public:
    X11Backends(x11::XcbConnection connection, PortalKeys portalKeys)
        : screen_(std::move(connection)), portalKeys_(std::move(portalKeys)) {}
    void start(std::function<void()> ready) override {
        guard_.emplace();
        if (!portalKeys_.on) {
            QMetaObject::invokeMethod(&owner_, std::move(ready), Qt::QueuedConnection);
            return;
        }
        portal::GlobalShortcuts::probe(QDBusConnection::sessionBus(), &owner_,
                                       [this, ready = std::move(ready)](bool available) {
                                           shortcutsPortal_ = available;
                                           ready();
                                       });
    }
    void stop() override { guard_.reset(); }
    platform::Screen& screen() override { return screen_; }
    // Its own connection to the display, not Qt's.
    [[nodiscard]] bool picturesNeedGui() const override { return false; }
    std::unique_ptr<platform::Hotkeys> makeHotkeys(
        platform::HotkeyDelivery deliver, platform::ActivationTokenDelivery tokens) override {
        if (!portalKeys_.on) {
            return std::make_unique<qt::X11Hotkeys>(
                std::move(deliver), [this](const std::string& name, qt::X11Hotkeys::Off why) {
                    findings_.offKeys.push_back({name, why});
                });
        }
        return std::make_unique<portal::GlobalShortcuts>(
            QDBusConnection::sessionBus(), portalKeys_.appId, portalKeys_.names, shortcutsPortal_,
            std::move(deliver), std::move(tokens));
    }
    std::unique_ptr<qt::WindowMotion> makeWindowMotion() override { return makeX11WindowMotion(); }
    // Told at once, in a box: a screen that gives no picture (an untrusted connection) and
    // keys that are off. stderr has said it too, but a user who started from a menu never
    // sees stderr.
    void windowShown(platform::Host& host) override {
        findings_.pictured = !screen_.snapshot().empty();
        looked_ = true;
        if (const std::string text = x11Warning(findings_); !text.empty()) {
            host.warn(text, {});
        }
    }
    // A display that gave no picture at start (or, with no window, that was never looked at)
    // is asked again; still none, and nothing starts that could only record emptiness. There
    // is nobody to ask for permission: the answer (refused) comes at once, after the warning.
    bool readyToRecord(platform::Host& host, std::function<void(bool)> answered) override {
        if (findings_.pictured && looked_) {
            return true;
        }
        findings_.pictured = !screen_.snapshot().empty();
        looked_ = true;
        if (findings_.pictured) {
            return true;
        }
        X11Findings screenOnly = findings_;
        screenOnly.offKeys.clear();
        host.warn(x11Warning(screenOnly), {});
        QMetaObject::invokeMethod(
            &owner_, [answered = std::move(answered)] { answered(false); }, Qt::QueuedConnection);
        return false;
    }

  private:
    x11::XcbScreen screen_;
    PortalKeys portalKeys_;
    bool shortcutsPortal_ = false;
    X11Findings findings_;
    bool looked_ = false;              // findings_.pictured comes from a snapshot
    QObject owner_;                    // of the questions under way
    std::optional<EventGuard> guard_;  // once the QApplication exists
};

}  // namespace

std::unique_ptr<platform::Backends> makeX11Backends(x11::XcbConnection connection,
                                                    PortalKeys portalKeys) {
    return std::make_unique<X11Backends>(std::move(connection), std::move(portalKeys));
}

}  // namespace quenlo::x11session
