// One recording asked for on the command line, with no window: the session's back ends and the
// recorder the window uses, started after the request's delay, stopped after its duration, by
// SIGINT or SIGTERM, or by the desktop action "stop", and saved where it names.
#pragma once

#include "app/session.h"
#include "platform/worker_threads.h"
#include "recording/recorder.h"
#include "recording/recording_request.h"

namespace quenlo::app {

// Needs a QGuiApplication; `backends`, `animation` and `threads` outlive the call. Returns the
// exit status: 0 once the whole recording is saved (its path printed on stdout), else 1 after
// one line on stderr, with nothing written.
int recordFromCommandLine(Backends& backends, recording::Animation& animation,
                          platform::WorkerThreads& threads,
                          const recording::RecordingRequest& request);

}  // namespace quenlo::app
