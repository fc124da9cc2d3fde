#include "platform/wayland_session/wayland_backends.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/pipewire/pipewire_capture.h"
#include "platform/pipewire/stream_placement.h"
#include "platform/portal/global_shortcuts.h"
#include "platform/portal/screencast.h"

namespace quenlo::waylandsession {

namespace {

using portal::ScreenCastOutcome;

// How long a granted cast may take to send every monitor's first picture, and how often the
// UI thread looks meanwhile (it never waits for them).
constexpr auto kFirstFramesLimit = std::chrono::seconds(3);
constexpr int kFirstFramesPollMs = 20;
// How long the whole asking (the desktop's dialog included) may go unanswered before it is
// taken back and the user told. xdg-desktop-portal-wlr 0.7 never answers a Start once
// PipeWire has restarted under it; a session left hanging there would also hold up the
// portal for 25 s more once that backend restarts.
constexpr int kAnswerLimitMs = 10000;

// The desktop's outputs as Qt knows them from the compositor, for portals that give the
// streams no positions.
std::vector<pipewire::Output> desktopOutputs() {
    std::vector<pipewire::Output> outputs;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        outputs.push_back({{g.x(), g.y(), g.width(), g.height()},
                           qRound(g.width() * screen->devicePixelRatio()),
                           qRound(g.height() * screen->devicePixelRatio())});
    }
    return outputs;
}

QString warningText(ScreenCastOutcome outcome) {
    switch (outcome) {
        case ScreenCastOutcome::Refused:
            return QString::fromUtf8(
                "无法录制屏幕：没有得到录制屏幕的许可。再按“开始（F2）”可重新请求许可。");
        case ScreenCastOutcome::NoPortal:
            return QString::fromUtf8(
                "无法录制屏幕：这个桌面没有提供屏幕录制服务（xdg-desktop-portal 的 "
                "ScreenCast）。");
        case ScreenCastOutcome::NoAnswer:
            return QString::fromUtf8(
                "无法录制屏幕：桌面的屏幕录制服务 10 秒内没有回答。如果桌面正在询问是否允许录制，"
                "请先回答，再按“开始（F2）”；否则可能需要重新登录，或重新启动 "
                "xdg-desktop-portal 服务。");
        case ScreenCastOutcome::Granted:
        case ScreenCastOutcome::Failed:
            break;
    }
    return QString::fromUtf8("无法录制屏幕：屏幕录制服务没有送来画面。");
}

class WaylandBackends final : public platform::Backends, public platform::Screen {
  public:
    explicit WaylandBackends(Settings settings) : settings_(std::move(settings)) {
        framePoll_.setInterval(kFirstFramesPollMs);
        QObject::connect(&framePoll_, &QTimer::timeout, &framePoll_, [this] { pollFrames(); });
        answerDue_.setSingleShot(true);
        answerDue_.setInterval(kAnswerLimitMs);
        QObject::connect(&answerDue_, &QTimer::timeout, &answerDue_, [this] {
            detail_ = QStringLiteral("the screen cast portal gave no answer in %1 s")
                          .arg(kAnswerLimitMs / 1000);
            for (auto& p : portals_) {
                p->close();
            }
            castAnswered(ScreenCastOutcome::NoAnswer);
        });
    }

    void start(std::function<void()> ready) override {
        // Both questions at once; the window is made when both answers are in.
        startReady_ = std::move(ready);
        startAnswers_ = 2;
        portal::GlobalShortcuts::probe(QDBusConnection::sessionBus(), &owner_,
                                       [this](bool available) {
                                           shortcutsPortal_ = available;
                                           startAnswered();
                                       });
        asking_ = true;
        connectCast([this] {
            asking_ = false;
            if (width_ == 0) {
                // Without a cast the frame size still follows the desktop.
                const QScreen* primary = QGuiApplication::primaryScreen();
                if (primary != nullptr) {
                    const QRect all = primary->virtualGeometry();
                    width_ = qRound(all.width() * primary->devicePixelRatio());
                    height_ = qRound(all.height() * primary->devicePixelRatio());
                }
            }
            startAnswered();
        });
    }
    void stop() override {
        framePoll_.stop();
        answerDue_.stop();
        castDone_ = nullptr;
        answered_ = nullptr;
        capture_.reset();
        portals_.clear();
    }
    platform::Screen& screen() override { return *this; }
    std::unique_ptr<platform::Hotkeys> makeHotkeys(
        platform::HotkeyDelivery deliver, platform::ActivationTokenDelivery tokens) override {
        // No program may grab keys on Wayland: the desktop's GlobalShortcuts portal binds
        // them (and it says on stderr when the desktop has none).
        return std::make_unique<portal::GlobalShortcuts>(
            QDBusConnection::sessionBus(), settings_.appId, settings_.names, shortcutsPortal_,
            std::move(deliver), std::move(tokens));
    }
    std::unique_ptr<qt::WindowMotion> makeWindowMotion() override {
        return makeWaylandWindowMotion(
            [this] { return capture_ ? capture_->newestFrame() : std::nullopt; });
    }
    void windowShown(platform::Host& host) override {
        if (outcome_ != ScreenCastOutcome::Granted) {
            warn(host);
        }
    }
    bool readyToRecord(platform::Host& host, std::function<void(bool)> answered) override {
        if (capture_ && capture_->healthy() && !capture_->newest().empty()) {
            return true;
        }
        answered_ = std::move(answered);
        warnOn_ = &host;
        if (asking_) {
            return false;
        }
        if (captureEnded()) {
            // The desktop ended the cast ("Stop sharing"): the user is asked again rather
            // than shared again behind their back.
            for (auto& p : portals_) {
                p->askAgain();
            }
        }
        asking_ = true;
        connectCast([this] {
            asking_ = false;
            const bool granted = outcome_ == ScreenCastOutcome::Granted;
            if (!granted && warnOn_ != nullptr) {
                warn(*warnOn_);
            }
            if (auto then = std::exchange(answered_, nullptr)) {
                then(granted);
            }
        });
        return false;
    }

    [[nodiscard]] int width() const override { return width_; }
    [[nodiscard]] int height() const override { return height_; }
    // The outputs by the names the compositor gives them, in the picture's pixels.
    [[nodiscard]] std::vector<platform::Monitor> monitors() const override {
        std::vector<platform::Monitor> out;
        const QScreen* primary = QGuiApplication::primaryScreen();
        if (primary == nullptr) {
            return out;
        }
        const QPoint origin = primary->virtualGeometry().topLeft();
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect g = screen->geometry();
            const qreal ratio = screen->devicePixelRatio();
            out.push_back({screen->name().toStdString(), qRound((g.x() - origin.x()) * ratio),
                           qRound((g.y() - origin.y()) * ratio), qRound(g.width() * ratio),
                           qRound(g.height() * ratio)});
        }
        return out;
    }
    // Only takes the newest picture the PipeWire thread has composed. Once the cast has ended
    // that picture is only the last one held, so it is no picture of the screen.
    [[nodiscard]] platform::PictureData snapshot() override {
        return capture_ && !captureEnded() ? capture_->newest() : platform::PictureData{};
    }
    // The desktop ended the cast (its indicator, its portal backend gone): nothing more comes
    // until readyToRecord() asks the portal again.
    [[nodiscard]] bool captureEnded() const override { return capture_ && !capture_->healthy(); }
    [[nodiscard]] bool permitted() const override { return outcome_ == ScreenCastOutcome::Granted; }

  private:
    void startAnswered() {
        if (--startAnswers_ == 0) {
            if (auto ready = std::exchange(startReady_, nullptr)) {
                ready();
            }
        }
    }

    // Some portals give one monitor per session: while fewer monitors than the desktop has
    // came back, ask again (each session brings the desktop's own dialog, if any). `done`
    // runs once outcome_ is known.
    void connectCast(std::function<void()> done) {
        framePoll_.stop();
        capture_.reset();
        remotes_.clear();
        streams_ = 0;
        castDone_ = std::move(done);
        answerDue_.start();
        monitors_ = static_cast<std::size_t>(QGuiApplication::screens().size());
        askSession(0);
    }

    void askSession(std::size_t i) {
        while (portals_.size() <= i) {
            // Only the first session's choice is kept between runs: a desktop that remembers
            // one gives every monitor in it.
            const bool first = portals_.empty();
            portals_.push_back(std::make_unique<portal::ScreenCastPortal>(
                QDBusConnection::sessionBus(), first ? settings_.restoreToken : QString(),
                first && settings_.options.rememberPermission));
        }
        portals_[i]->open(
            [this, i](portal::ScreenCastGrant grant) { onGrant(i, std::move(grant)); });
    }

    void onGrant(std::size_t i, portal::ScreenCastGrant grant) {
        if (grant.outcome != ScreenCastOutcome::Granted) {
            if (i == 0) {
                detail_ = grant.detail;
                castAnswered(grant.outcome);
                return;
            }
            std::fprintf(stderr, "quenlo: recording %zu of %zu monitors: %s\n", streams_, monitors_,
                         grant.detail.toLocal8Bit().constData());
            connectStreams();
            return;
        }
        pipewire::Remote remote{std::move(grant.remote), {}};
        for (const portal::ScreenCastStream& s : grant.streams) {
            remote.streams.push_back({s.node, s.position, s.size});
        }
        streams_ += remote.streams.size();
        remotes_.push_back(std::move(remote));
        if (streams_ < monitors_ && i + 1 < monitors_) {
            askSession(i + 1);
            return;
        }
        connectStreams();
    }

    void connectStreams() {
        for (std::size_t i = remotes_.size(); i < portals_.size(); ++i) {
            portals_[i]->close();
        }
        capture_ = std::make_unique<pipewire::PipeWireCapture>(remotes_);
        remotes_.clear();
        if (!capture_->started()) {
            noPicture();
            return;
        }
        framesDue_ = std::chrono::steady_clock::now() + kFirstFramesLimit;
        framePoll_.start();
    }

    // Until every stream has sent its first picture; only looks, never waits.
    void pollFrames() {
        if (!capture_) {
            framePoll_.stop();
            return;
        }
        if (capture_->waitForFrames(std::chrono::milliseconds(0))) {
            framePoll_.stop();
            pipewire::DesktopLayout layout =
                pipewire::layOut(pipewire::placeOnOutputs(capture_->monitors(), desktopOutputs()));
            if (width_ == 0) {
                width_ = layout.width;
                height_ = layout.height;
            }
            // The frame size was fixed at start-up: a larger desktop is cropped, a smaller
            // padded.
            layout.width = width_;
            layout.height = height_;
            capture_->fixLayout(std::move(layout));
            castAnswered(ScreenCastOutcome::Granted);
            return;
        }
        if (!capture_->healthy() || std::chrono::steady_clock::now() >= framesDue_) {
            framePoll_.stop();
            noPicture();
        }
    }

    void noPicture() {
        capture_.reset();
        for (auto& p : portals_) {
            p->close();
        }
        detail_ = QStringLiteral("the screen cast delivered no picture");
        castAnswered(ScreenCastOutcome::Failed);
    }

    void castAnswered(ScreenCastOutcome outcome) {
        answerDue_.stop();
        outcome_ = outcome;
        if (auto done = std::exchange(castDone_, nullptr)) {
            done();
        }
    }

    void warn(platform::Host& host) {
        host.warn(warningText(outcome_).toStdString(),
                  "cannot record the screen: " + detail_.toStdString());
    }

    Settings settings_;
    std::vector<std::unique_ptr<portal::ScreenCastPortal>> portals_;  // one per session
    std::vector<pipewire::Remote> remotes_;  // granted so far, in the asking under way
    std::size_t streams_ = 0;
    std::size_t monitors_ = 0;
    std::unique_ptr<pipewire::PipeWireCapture> capture_;
    QTimer framePoll_;
    QTimer answerDue_;
    std::chrono::steady_clock::time_point framesDue_;
    std::function<void()> castDone_;
    std::function<void(bool)> answered_;
    platform::Host* warnOn_ = nullptr;
    std::function<void()> startReady_;
    int startAnswers_ = 0;
    ScreenCastOutcome outcome_ = ScreenCastOutcome::Failed;
    QString detail_;
    bool asking_ = false;
    bool shortcutsPortal_ = false;
    int width_ = 0;
    int height_ = 0;
    QObject owner_;  // of the questions under way
};

}  // namespace

std::unique_ptr<platform::Backends> makeWaylandBackends(Settings settings) {
    return std::make_unique<WaylandBackends>(std::move(settings));
}

}  // namespace quenlo::waylandsession
