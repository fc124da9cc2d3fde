// The ScreenCast portal client against a stand-in portal on a bus of its own: a remembered
// permission is asked for until revoked and its token kept between runs and used; a token
// the desktop no longer takes falls back to asking at once; a refusal forgets it; without
// remembering, nothing is kept. A fault here records with no dialog behind a user's back,
// or asks every time although the user said to remember.
#include "platform/portal/screencast.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/portal/portal_request.h"
#include "platform/portal/restore_token.h"
#include "tests/platform/private_bus.h"
#include "tests/platform/stand_in_screencast.h"

namespace quenlo::portal {

namespace {

class ScreenCastTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        qDBusRegisterMetaType<StandInStream>();
        qDBusRegisterMetaType<QList<StandInStream>>();
        bus.start();
    }
    static void TearDownTestSuite() { bus.stop(); }
    void SetUp() override {
        ASSERT_TRUE(state.isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        portalBus.emplace(QDBusConnection::connectToBus(bus.address, QStringLiteral("portal")));
        clientBus.emplace(QDBusConnection::connectToBus(bus.address, QStringLiteral("client")));
        portal = std::make_unique<StandInScreenCast>(*portalBus);
        ASSERT_TRUE(portalBus->registerObject(
            QString::fromLatin1(PORTAL_PATH), portal.get(),
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(portalBus->registerService(QString::fromLatin1(PORTAL_SERVICE)));
    }
    void TearDown() override {
        portal.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        qunsetenv("XDG_STATE_HOME");
    }
    // One run of the program: opens a cast and waits for the answer.
    ScreenCastOutcome run(bool remember) {
        ScreenCastPortal cast(*clientBus, {}, remember);
        return open(cast);
    }
    // Opens `cast` and waits for the answer.
    static ScreenCastOutcome open(ScreenCastPortal& cast) {
        std::optional<ScreenCastOutcome> got;
        cast.open([&](ScreenCastGrant g) { got = g.outcome; });
        QElapsedTimer waited;
        waited.start();
        while (!got && waited.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return got.value_or(ScreenCastOutcome::NoAnswer);
    }
    QVariant asked(std::size_t i, const char* option) const {
        return i < portal->selected.size() ? portal->selected[i].value(QLatin1String(option))
                                           : QVariant();
    }

    static inline PrivateBus bus;
    QTemporaryDir state;
    std::optional<QDBusConnection> portalBus;
    std::optional<QDBusConnection> clientBus;
    std::unique_ptr<StandInScreenCast> portal;
};

TEST_F(ScreenCastTest, ARememberedPermissionIsKeptAndUsedByTheNextRun) {
    ASSERT_EQ(run(true), ScreenCastOutcome::Granted);
    EXPECT_EQ(asked(0, "persist_mode").toUInt(), 2U);
    EXPECT_FALSE(asked(0, "restore_token").isValid());
    EXPECT_EQ(loadRestoreToken(), "token-1");
    struct stat st {};
    ASSERT_EQ(stat(restoreTokenPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);

    ASSERT_EQ(run(true), ScreenCastOutcome::Granted);
    EXPECT_EQ(asked(1, "restore_token").toString(), "token-1");
    EXPECT_EQ(loadRestoreToken(), "token-2");  // each restore brings the next token
}

// The user ended the cast (GNOME's "Stop sharing"): this run asks again, with no token; the
// one kept for later runs stays until a new choice replaces it.
TEST_F(ScreenCastTest, AfterTheCastEndedThisRunAsksAgain) {
    ScreenCastPortal cast(*clientBus, {}, true);
    ASSERT_EQ(open(cast), ScreenCastOutcome::Granted);
    ASSERT_EQ(open(cast), ScreenCastOutcome::Granted);
    EXPECT_EQ(asked(1, "restore_token").toString(), "token-1");  // within the run: no dialog
    cast.askAgain();
    EXPECT_EQ(loadRestoreToken(), "token-2");
    ASSERT_EQ(open(cast), ScreenCastOutcome::Granted);
    EXPECT_FALSE(asked(2, "restore_token").isValid());
    EXPECT_EQ(loadRestoreToken(), "token-3");
}

TEST_F(ScreenCastTest, AStaleTokenFallsBackToAskingAtOnce) {
    QString error;
    ASSERT_TRUE(saveRestoreToken("revoked", error));
    portal->stale = {"revoked"};
    ASSERT_EQ(run(true), ScreenCastOutcome::Granted);
    ASSERT_EQ(portal->selected.size(), 2U);
    EXPECT_EQ(asked(0, "restore_token").toString(), "revoked");
    EXPECT_FALSE(asked(1, "restore_token").isValid());
    EXPECT_EQ(loadRestoreToken(), "token-1");
}

TEST_F(ScreenCastTest, ARefusalForgetsTheKeptPermission) {
    QString error;
    ASSERT_TRUE(saveRestoreToken("kept", error));
    portal->startCode = 1;
    EXPECT_EQ(run(true), ScreenCastOutcome::Refused);
    EXPECT_EQ(portal->selected.size(), 1U);  // a no is not asked again at once
    EXPECT_FALSE(QFile::exists(QString::fromStdString(restoreTokenPath())));
}

TEST_F(ScreenCastTest, WithoutRememberingNothingIsKeptOrRead) {
    QString error;
    ASSERT_TRUE(saveRestoreToken("from-another-run", error));
    ASSERT_EQ(run(false), ScreenCastOutcome::Granted);
    EXPECT_EQ(asked(0, "persist_mode").toUInt(), 1U);
    EXPECT_FALSE(asked(0, "restore_token").isValid());
    EXPECT_EQ(loadRestoreToken(), "from-another-run");  // left as it was
}

}  // namespace

}  // namespace quenlo::portal

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
