#include "platform/qt/link_opener.h"

#include <QProcess>
#include <QString>

namespace quenlo::qt {

bool XdgLinkOpener::open(const std::string& url) {
    // Passed as one argument, never through a shell.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(url)});
}

}  // namespace quenlo::qt
