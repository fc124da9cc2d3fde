// The desktop's ScreenCast portal: permission to read every monitor, and the PipeWire
// connection whose nodes carry their pictures.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/gif/unique_fd.h"

namespace quenlo::portal {

// One monitor as the portal describes it. Position and size are in the compositor's logical
// coordinates and may be missing (or, with some portals, wrong).
struct ScreenCastStream {
    std::uint32_t node = 0;
    std::optional<std::pair<int, int>> position;
    std::optional<std::pair<int, int>> size;
};

enum class ScreenCastOutcome {
    Granted,
    Refused,   // the user said no (or closed the dialog)
    NoPortal,  // no portal service, or one without ScreenCast
    Failed,    // the portal answered, but could not start a cast
};

struct ScreenCastGrant {
    ScreenCastOutcome outcome = ScreenCastOutcome::Failed;
    QString detail;        // for stderr: what went wrong
    gif::UniqueFd remote;  // the PipeWire connection, owned
    std::vector<ScreenCastStream> streams;
};

class ScreenCastPortal {
  public:
    // `restoreToken`: a token the desktop gave before, so its dialog can be skipped.
    explicit ScreenCastPortal(QDBusConnection bus, QString restoreToken = {});
    ~ScreenCastPortal();
    ScreenCastPortal(const ScreenCastPortal&) = delete;
    ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

    // Asks for every monitor, with the pointer drawn in where the portal offers it. The
    // desktop may show its permission dialog; this waits (in a nested event loop) for the
    // answer. A session opened before is closed first. Needs a QCoreApplication.
    ScreenCastGrant open();
    // Ends the cast, if one runs.
    void close();

  private:
    QDBusConnection bus_;
    QString session_;
    // Skips the dialog when the cast is opened again in this run; never stored anywhere.
    QString restoreToken_;
};

}  // namespace quenlo::portal
