// Another X client may send our windows any ClientMessage (XSendEvent needs no permission).
// Qt answers each of a type it does not know with a warning on stderr and a round trip to
// the server for the type's name: a flood of them outruns the UI thread, and Qt's event
// reader then queues the rest without bound (gigabytes, and minutes before a key press is
// seen). The guard drops every ClientMessage of a type that Qt does not act on before Qt
// looks at it, so the UI thread keeps up with what the server can send.
#pragma once

#include <QAbstractNativeEventFilter>
#include <array>
#include <cstdint>

namespace quenlo::x11session {

class EventGuard final : public QAbstractNativeEventFilter {
  public:
    // Needs the QApplication (Qt's connection to the display); installs itself.
    EventGuard();
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    // WM_PROTOCOLS (close, focus, ping, sync), XEMBED, drag and drop, and the tray's MANAGER.
    std::array<std::uint32_t, 9> passed_{};
};

}  // namespace quenlo::x11session
