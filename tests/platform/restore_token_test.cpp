// The screen cast permission kept between runs: the user's alone, replaced whole, gone when
// forgotten, and never read through a link planted in its place.
#include "platform/portal/restore_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace quenlo::portal {

namespace {

QString tokenPath() { return QString::fromStdString(restoreTokenPath()); }

mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

class RestoreToken : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(state_.isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
    }
    void TearDown() override { qunsetenv("XDG_STATE_HOME"); }
    QTemporaryDir state_;
    QString error_;
};

TEST_F(RestoreToken, KeptForTheUserAloneAndReplacedWhole) {
    EXPECT_EQ(tokenPath(), state_.path() + "/quenlo/screencast-token");
    EXPECT_TRUE(loadRestoreToken().isEmpty());
    ASSERT_TRUE(saveRestoreToken("first-token", error_)) << error_.toStdString();
    EXPECT_EQ(modeOf(state_.path() + "/quenlo"), 0700U);
    EXPECT_EQ(modeOf(tokenPath()), 0600U);
    ASSERT_TRUE(saveRestoreToken("next-token", error_)) << error_.toStdString();
    EXPECT_EQ(loadRestoreToken(), "next-token");
    EXPECT_EQ(modeOf(tokenPath()), 0600U);
    // Nothing but the token in the folder: no temporary file left behind.
    EXPECT_EQ(QDir(state_.path() + "/quenlo").entryList(QDir::Files | QDir::Hidden),
              QStringList{"screencast-token"});
}

TEST_F(RestoreToken, ForgottenAndForgettingNothingIsFine) {
    ASSERT_TRUE(saveRestoreToken("a-token", error_));
    EXPECT_FALSE(forgetRestoreToken());
    EXPECT_FALSE(QFile::exists(tokenPath()));
    EXPECT_TRUE(loadRestoreToken().isEmpty());
    EXPECT_FALSE(forgetRestoreToken());  // none: no error
}

TEST_F(RestoreToken, ALinkInItsPlaceIsNotRead) {
    ASSERT_TRUE(QDir().mkpath(state_.path() + "/quenlo"));
    QFile other(state_.path() + "/other");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("someone-elses-token\n");
    other.close();
    ASSERT_TRUE(QFile::link(other.fileName(), tokenPath()));
    EXPECT_TRUE(loadRestoreToken().isEmpty());
    EXPECT_FALSE(forgetRestoreToken());
    EXPECT_TRUE(QFile::exists(other.fileName()));  // the link went, not what it named
}

TEST_F(RestoreToken, ARelativeStateHomeIsIgnored) {
    qputenv("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(tokenPath(), QDir::homePath() + "/.local/state/quenlo/screencast-token");
}

TEST_F(RestoreToken, AFolderThatCannotBeMadeIsTold) {
    QFile blocker(state_.path() + "/quenlo");  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(saveRestoreToken("a-token", error_));
    EXPECT_FALSE(error_.isEmpty());
}

}  // namespace

}  // namespace quenlo::portal
