// The program's command line: GNU long options, read before anything needs a display, into
// the request the recording is asked as.
#pragma once

#include <QStringList>
#include <string>

#include "platform/session_options.h"
#include "recording/recording_request.h"

namespace quenlo::app {

struct CommandLine {
    enum class Run {
        Window,            // the window, as with no options; the size options apply to it
        Record,            // --record FILE: one recording with no window
        ForgetPermission,  // --forget-permission and nothing else to do
        Help,              // `text` for stdout
        Version,           // `text` for stdout
        Usage,             // a bad option or value: `text` is the one line for stderr
    };
    Run run = Run::Window;
    recording::RecordingRequest request;
    platform::SessionOptions session;
    bool forgetPermission = false;
    std::string text;
};

// The exit status of a usage error, as GNU programs have it.
inline constexpr int USAGE_ERROR = 2;

// `arguments` as main got them, the program's name first. Needs no QCoreApplication.
[[nodiscard]] CommandLine parseCommandLine(const QStringList& arguments);

}  // namespace quenlo::app
