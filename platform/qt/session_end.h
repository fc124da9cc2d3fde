// How the program ends when it is not its window that ends it: the session asks it to go
// (SIGTERM at logout or from a service manager, SIGHUP when its terminal closes, SIGINT for
// Ctrl+C), or the X connection breaks and Qt ends the process with exit().
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace quenlo::qt {

class SessionEnd {
  public:
    // At the first of those signals `close` runs on the UI thread, as if the user had closed
    // the window, and the event loop is left; a second signal ends the process at once.
    // When exit() is called while this object lives (Qt does so from inside the event loop
    // when the X connection breaks), `finishSaves` runs first, so a save already writing
    // completes its file. One at a time; needs a QCoreApplication.
    SessionEnd(std::function<void()> close, std::function<void()> finishSaves);
    ~SessionEnd();
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

  private:
    static void atExit();

    std::function<void()> close_;
    std::function<void()> finishSaves_;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quenlo::qt
