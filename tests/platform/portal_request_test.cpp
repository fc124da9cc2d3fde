// The request every portal call goes through, against a stand-in portal on a private bus:
// an answer that comes before the call's reply, one on another path than asked for (older
// portals pick their own), a portal that never answers, and a call that fails. A lost or
// doubled answer here loses a permission or a shortcut session.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/portal/portal_request.h"
#include "tests/platform/private_bus.h"
#include "tests/platform/stand_in_portal.h"

namespace quenlo::portal {

namespace {

class PortalRequestTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A bus of our own, which ends with the test.
        bus.start();
    }
    static void TearDownTestSuite() { bus.stop(); }
    void SetUp() override {
        portalBus.emplace(QDBusConnection::connectToBus(bus.address, QStringLiteral("portal")));
        clientBus.emplace(QDBusConnection::connectToBus(bus.address, QStringLiteral("client")));
        ASSERT_TRUE(portalBus->isConnected());
        portal = std::make_unique<StandInPortal>(*portalBus);
        ASSERT_TRUE(portalBus->registerObject(QString::fromLatin1(PORTAL_PATH), portal.get(),
                                              QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(portalBus->registerService(QString::fromLatin1(PORTAL_SERVICE)));
    }
    void TearDown() override {
        portal.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }
    // Sends Ask and runs the event loop until the answer, or 3 s; counts answers.
    std::optional<PortalResponse> ask(int timeoutMs, int* answers) {
        std::optional<PortalResponse> got;
        PortalRequest::send(*clientBus, QStringLiteral("org.quenlo.TestPortal"),
                            QStringLiteral("Ask"), {}, {}, timeoutMs, &owner,
                            [&](const PortalResponse& r) {
                                got = r;
                                ++*answers;
                            });
        QElapsedTimer waited;
        waited.start();
        while (!got && waited.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        // Anything late or doubled would arrive now.
        const qint64 until = waited.elapsed() + 150;
        while (waited.elapsed() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return got;
    }

    static inline PrivateBus bus;
    std::optional<QDBusConnection> portalBus;
    std::optional<QDBusConnection> clientBus;
    std::unique_ptr<StandInPortal> portal;
    QObject owner;
};

TEST_F(PortalRequestTest, EachAnswerArrivesOnceWhereverThePortalPutsIt) {
    struct Case {
        const char* what;
        StandInPortal::Mode mode;
        int timeoutMs;
        std::uint32_t code;
        bool sent;
        bool results;
    };
    const Case cases[] = {
        {"answered before the reply", StandInPortal::Mode::AnswerFirst, -1, 0, true, true},
        {"answered on a path of its own", StandInPortal::Mode::OwnPath, -1, 1, true, true},
        {"never answered: given up", StandInPortal::Mode::Never, 300, 2, true, false},
        {"the call refused", StandInPortal::Mode::Refuse, -1, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        portal->mode = c.mode;
        int answers = 0;
        const std::optional<PortalResponse> r = ask(c.timeoutMs, &answers);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(r->code, c.code);
        EXPECT_EQ(r->sent, c.sent);
        // A missing key reads as 0, so 0 here means that no results came.
        EXPECT_EQ(r->results.value(QStringLiteral("answer")).toInt(), c.results ? 42 : 0);
        // The error follows the results, not the code: the answer on the portal's own path has
        // code 1 and still no error text.
        EXPECT_EQ(r->error.isEmpty(), c.results) << r->error.toStdString();
    }
}

TEST_F(PortalRequestTest, AnOwnerThatGoesCancelsTheRequest) {
    portal->mode = StandInPortal::Mode::OwnPath;
    int answers = 0;
    {
        QObject shortLived;
        PortalRequest::send(*clientBus, QStringLiteral("org.quenlo.TestPortal"),
                            QStringLiteral("Ask"), {}, {}, -1, &shortLived,
                            [&](const PortalResponse&) { ++answers; });
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(answers, 0);
}

}  // namespace
}  // namespace quenlo::portal

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Qt delivers the D-Bus calls and signals through the event loop, which needs this object
    // until the last test is done.
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
