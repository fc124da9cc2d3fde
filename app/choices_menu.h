// The window's context menu: the frames' size, which monitor, and a size to fit the file
// under, for users who start Quenlo from the desktop's menu and have no command line. Out of
// sight until asked for (a right click), so the window looks and works as it always has.
#pragma once

#include <QPoint>

#include "platform/services.h"
#include "recording/recorder.h"

class QWidget;

namespace quenlo::app {

// Shows the menu at `where` (global) over `window`; a choice becomes the request of the
// recordings started from then on.
void showChoices(QWidget& window, const QPoint& where, recording::Recorder& recorder,
                 const platform::Screen& screen);

}  // namespace quenlo::app
