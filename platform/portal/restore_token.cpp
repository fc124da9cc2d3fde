#include "platform/portal/restore_token.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstdlib>

namespace quenlo::portal {

namespace {

// A token is a short string (a UUID on GNOME); anything longer is not one.
constexpr qint64 kMaxTokenBytes = 4096;

}  // namespace

std::string restoreTokenPath() {
    // A relative XDG_STATE_HOME does not count: only an absolute path names a state folder.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && *state == '/') {
        return std::string(state) + "/quenlo/screencast-token";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return std::string(home) + "/.local/state/quenlo/screencast-token";
    }
    return {};
}

QString loadRestoreToken() {
    QFile file(QFile::decodeName(restoreTokenPath().c_str()));
    // Not followed through a link: the token must be the one this user's Quenlo kept.
    if (file.fileName().isEmpty() || QFileInfo(file).isSymLink() ||
        !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.read(kMaxTokenBytes)).trimmed();
}

bool saveRestoreToken(const QString& token, QString& error) {
    const QString path = QFile::decodeName(restoreTokenPath().c_str());
    if (path.isEmpty()) {
        error = QStringLiteral("neither XDG_STATE_HOME nor HOME is set");
        return false;
    }
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        error = QStringLiteral("cannot make the folder %1").arg(folder);
        return false;
    }
    // A temporary file beside it, renamed over it: never half a token.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
        file.write(token.toUtf8() + '\n') < 0 || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

std::error_code forgetRestoreToken() {
    const std::string path = restoreTokenPath();
    if (path.empty() || ::unlink(path.c_str()) == 0 || errno == ENOENT) {
        return {};
    }
    return {errno, std::generic_category()};
}

}  // namespace quenlo::portal
