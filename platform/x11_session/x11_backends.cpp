#include "platform/x11_session/x11_backends.h"

#include <QDBusConnection>
#include <QObject>
#include <utility>

#include "platform/portal/global_shortcuts.h"
#include "platform/qt/hotkeys/x11_hotkeys.h"

namespace quenlo::x11session {

namespace {

class X11Backends final : public platform::Backends {
  public:
    X11Backends(x11::XcbConnection connection, PortalKeys portalKeys)
        : screen_(std::move(connection)), portalKeys_(std::move(portalKeys)) {}
    void start(std::function<void()> ready) override {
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
    void stop() override {}
    platform::Screen& screen() override { return screen_; }
    std::unique_ptr<platform::Hotkeys> makeHotkeys(
        platform::HotkeyDelivery deliver, platform::ActivationTokenDelivery tokens) override {
        if (!portalKeys_.on) {
            return std::make_unique<qt::X11Hotkeys>(std::move(deliver));
        }
        std::vector<portal::GlobalShortcuts::Name> names;
        for (const platform::ShortcutName& n : portalKeys_.names) {
            names.push_back({n.key, n.id, n.description});
        }
        return std::make_unique<portal::GlobalShortcuts>(
            QDBusConnection::sessionBus(), portalKeys_.appId, std::move(names), shortcutsPortal_,
            std::move(deliver), std::move(tokens));
    }
    std::unique_ptr<qt::WindowMotion> makeWindowMotion() override { return nullptr; }
    void windowShown(QWidget& /*window*/) override {}
    bool readyToRecord(QWidget& /*window*/, std::function<void(bool)> /*answered*/) override {
        return true;
    }

  private:
    x11::XcbScreen screen_;
    PortalKeys portalKeys_;
    bool shortcutsPortal_ = false;
    QObject owner_;  // of the questions under way
};

}  // namespace

std::unique_ptr<platform::Backends> makeX11Backends(x11::XcbConnection connection,
                                                    PortalKeys portalKeys) {
    return std::make_unique<X11Backends>(std::move(connection), std::move(portalKeys));
}

}  // namespace quenlo::x11session
