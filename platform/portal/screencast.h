// The desktop's ScreenCast portal: permission to read every monitor, and the PipeWire
// connection whose nodes carry their pictures. Asked step by step without waiting: the
// answer (granted or not) comes later, on the UI thread.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/files/unique_fd.h"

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
    NoAnswer,  // the portal said nothing in time (its services restarted under it, say)
};

struct ScreenCastGrant {
    ScreenCastOutcome outcome = ScreenCastOutcome::Failed;
    QString detail;          // for stderr: what went wrong
    files::UniqueFd remote;  // the PipeWire connection, owned
    std::vector<ScreenCastStream> streams;
};

class ScreenCastPortal {
  public:
    using Done = std::function<void(ScreenCastGrant)>;

    // `restoreToken`: a token the desktop gave before, so its dialog can be skipped.
    // `remember`: asks the desktop to remember the user's choice until revoked, and keeps its
    // token between runs (restore_token.h); otherwise only while this program runs.
    explicit ScreenCastPortal(QDBusConnection bus, QString restoreToken = {},
                              bool remember = false);
    ~ScreenCastPortal();
    ScreenCastPortal(const ScreenCastPortal&) = delete;
    ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

    // Asks for every monitor, with the pointer drawn in where the portal offers it; the
    // desktop may show its permission dialog meanwhile. `done` runs once with the answer,
    // from the event loop, unless close() (or the destructor) comes first. A session opened
    // or being asked for before is closed first. Needs a QCoreApplication.
    void open(Done done);
    // Ends the cast, or the asking for one.
    void close();
    // The next open() asks the user again: the permission given is no longer taken as given
    // (the user ended the cast). The token kept between runs stays for later runs: the desktop
    // still holds the choice, and asking again replaces it.
    void askAgain();
    // As askAgain(), and the token kept between runs goes too (the user said no).
    void forgetPermission();

  private:
    enum class Step { Version, CursorModes, CreateSession, SelectSources, Start, OpenRemote };
    void next(Step step);
    void fail(ScreenCastOutcome outcome, const QString& detail);
    void grant(files::UniqueFd remote);
    void keepToken(const QString& token);

    QDBusConnection bus_;
    QString session_;
    // Skips the dialog when the cast is opened again; kept on disk only with `remember_`.
    QString restoreToken_;
    bool remember_ = false;
    bool loaded_ = false;     // the token kept between runs was read
    bool restoring_ = false;  // this asking gave the portal a token

    // Parent of the requests of the asking under way: deleting it cancels them.
    std::unique_ptr<QObject> asking_;
    Done done_;
    std::uint32_t version_ = 0;
    std::uint32_t cursorModes_ = 0;
    std::vector<ScreenCastStream> streams_;
};

}  // namespace quenlo::portal
