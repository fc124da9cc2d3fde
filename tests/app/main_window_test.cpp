// The window's controls and the Qt services under it, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "platform/qt/save_dialogs.h"

namespace quenlo::app {
namespace {

struct Control {
    const char* name;
    QRect geometry;
    const char* caption;  // nullptr: none to check
};

TEST(MainWindow, EveryControlAtItsPlaceWithItsCaption) {
    MainWindow window;
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Quenlo1.1"));
    EXPECT_EQ(window.size(), QSize(529, 212));
    EXPECT_EQ(window.pos(), QPoint(50, 50));

    const Control controls[] = {
        {"画板1", {0, 0, 336, 168}, nullptr},
        {"外形框1", {0, 168, 529, 44}, nullptr},
        {"按钮1", {8, 176, 80, 32}, "开始（F2）"},
        {"按钮2", {102, 176, 80, 32}, "停止（F3）"},
        {"按钮4", {199, 176, 112, 32}, "暂停/继续（F4）"},
        {"按钮3", {326, 176, 105, 32}, "保存为GIF动画"},
        {"图形按钮2", {443, 181, 77, 22}, nullptr},
        {"标签1", {499, 137, 24, 24}, ""},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        auto* w = window.findChild<QWidget*>(QString::fromUtf8(c.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), c.geometry);
        if (auto* b = qobject_cast<QAbstractButton*>(w); b != nullptr && c.caption != nullptr) {
            EXPECT_EQ(b->text(), QString::fromUtf8(c.caption));
        }
    }
    // The frame surface lies beneath every other control.
    EXPECT_EQ(window.children().indexOf(window.canvas()), 0);

    auto* badge = window.findChild<QToolButton*>(QString::fromUtf8("图形按钮2"));
    EXPECT_EQ(badge->icon().pixmap(77, 22).size(), QSize(77, 22));
}

TEST(MainWindow, TimerIsStoppedAndZeroMeansStopped) {
    MainWindow window;
    auto* timer = window.findChild<qt::PeriodTimer*>(QString::fromUtf8("时钟1"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->period(), 0);
    timer->setPeriod(500);
    EXPECT_EQ(timer->period(), 500);
    timer->setPeriod(0);
    EXPECT_EQ(timer->period(), 0);
    int ticks = 0;
    QObject::connect(timer, &qt::PeriodTimer::tick, [&ticks] { ++ticks; });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 0);  // a Qt timer of interval 0 would have fired on every pass
}

TEST(MainWindow, FileDialogFiltersGifAndAddsTheSuffix) {
    MainWindow window;
    auto* dialog = window.findChild<QFileDialog*>(QString::fromUtf8("通用对话框1"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QString::fromUtf8("GIF动画 (*.gif)")});
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("gif"));
}

TEST(MainWindow, IndicatorColoursReachQtAsRgbAndReadBackExactly) {
    MainWindow window;
    qt::IndicatorLabel& label = *window.indicator();
    const struct {
        platform::Colour bgr;
        QColor rgb;
    } cases[] = {{0x0000FF, Qt::red},
                 {0xFFFFFF, Qt::white},
                 {0xFF0000, Qt::blue},
                 {0x123456, QColor(0x56, 0x34, 0x12)}};
    for (const auto& c : cases) {
        label.setBackgroundColour(c.bgr);
        EXPECT_EQ(label.palette().color(QPalette::Window), c.rgb);
        EXPECT_EQ(label.backgroundColour(), c.bgr);
    }
}

TEST(Canvas, KeepsDevicePixelsSharesWholePicturesAndCropsOthers) {
    MainWindow window;
    qt::CanvasWidget& canvas = *window.canvas();
    canvas.resize(64, 32);
    EXPECT_EQ(canvas.image().size(), QSize(64, 32));

    platform::PictureData whole = platform::PictureData::allocate(64, 32);
    std::fill_n(whole.mutablePixels(), 64 * 32, 0xFF112233U);
    canvas.drawPicture(whole);
    const platform::PictureData taken = canvas.takePicture();
    EXPECT_EQ(taken.pixels(), whole.pixels());  // no copy on the way
    EXPECT_EQ(taken.width(), 64);

    // A larger picture is cropped, a smaller one leaves the rest as it was.
    platform::PictureData large = platform::PictureData::allocate(100, 100);
    std::fill_n(large.mutablePixels(), 100 * 100, 0xFFAA0000U);
    canvas.drawPicture(large);
    platform::PictureData small = platform::PictureData::allocate(10, 10);
    std::fill_n(small.mutablePixels(), 100, 0xFF00BB00U);
    canvas.drawPicture(small);
    const platform::PictureData after = canvas.takePicture();
    ASSERT_EQ(after.width(), 64);
    ASSERT_EQ(after.height(), 32);
    EXPECT_EQ(after.row(5)[5] & 0xFFFFFFU, 0x00BB00U);
    EXPECT_EQ(after.row(31)[63] & 0xFFFFFFU, 0xAA0000U);
    // The picture taken earlier is unchanged by later drawing.
    EXPECT_EQ(taken.row(31)[63], 0xFF112233U);
}

// A warning for a window the recorder has minimised would be hidden with it (GNOME hides a
// minimised window's transients, and Qt on Wayland forgets it minimised the window): such a
// box stands alone, yet still goes with the window. A save's answers (success, failure) wait
// with it: off the screen (they would be in the frames) until the window is back.
TEST(MainWindow, AWarningForAMinimisedWindowStandsAloneAndGoesWithIt) {
    struct Case {
        const char* name;
        bool minimised;
        bool warning;
        bool alone;
        bool failed = false;  // a save's failure: a warning that waits like the success
    };
    for (const Case& c :
         {Case{"normal, warning", false, true, false}, Case{"minimised, warning", true, true, true},
          Case{"minimised, saved", true, false, false}, Case{"normal, saved", false, false, false},
          Case{"minimised, failed", true, true, true, true},
          Case{"normal, failed", false, true, false, true}}) {
        SCOPED_TRACE(c.name);
        QPointer<QMessageBox> box;
        {
            MainWindow window;
            window.show();
            window.setCaption("Quenlo1.1（已停止）");
            window.setState(c.minimised ? platform::WindowState::Minimised
                                        : platform::WindowState::Normal);
            qt::QtSaveDialogs dialogs(&window, nullptr);
            if (c.failed) {
                dialogs.showSaveFailed("not saved");
            } else if (c.warning) {
                dialogs.showWarning("the desktop ended the cast");
            } else {
                dialogs.showSaved();
            }
            QCoreApplication::processEvents();
            const auto shownBox = [] {
                QMessageBox* shown = nullptr;
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (auto* b = qobject_cast<QMessageBox*>(w); b != nullptr && b->isVisible()) {
                        shown = b;
                    }
                }
                return shown;
            };
            box = shownBox();
            const bool waits = !c.warning || c.failed;
            if (waits && c.minimised) {
                EXPECT_TRUE(box.isNull()) << "a save's answer shown while the window is away";
                window.setState(platform::WindowState::Normal);
                box = shownBox();
            } else if (waits) {
                window.setState(platform::WindowState::Minimised);  // a recording starts
                EXPECT_EQ(shownBox(), nullptr)
                    << "a save's answer left on screen for the recording";
                window.setState(platform::WindowState::Normal);
                box = shownBox();
            }
            ASSERT_FALSE(box.isNull());
            EXPECT_EQ(box->icon(), c.warning ? QMessageBox::Warning : QMessageBox::Information);
            EXPECT_EQ(box->parentWidget(), c.alone ? nullptr : &window);
            EXPECT_EQ(box->testAttribute(Qt::WA_QuitOnClose), !c.alone);
            EXPECT_EQ(box->windowTitle(), QString::fromUtf8("Quenlo1.1"));  // not its state
        }
        EXPECT_TRUE(box.isNull());
    }
}

// Where the window may still be off the screen after a stop (minimised on Wayland, where no
// client can bring it back without the desktop's token), the save dialog stands alone, so it
// is seen; it still goes with the window, and its answer still reaches the save.
class StayingAway final : public qt::WindowMotion {
  public:
    explicit StayingAway(bool away) : away_(away) {}
    void leave(QWidget& /*window*/, bool /*mustStayReachable*/,
               std::function<void()> gone) override {
        gone();
    }
    [[nodiscard]] bool leaving() const override { return false; }
    void watch(QWidget& /*window*/, std::function<void()> /*destroyedFromOutside*/) override {}
    void comeBack(QWidget& /*window*/, const QString& /*token*/) override {}
    [[nodiscard]] bool mayBeAway(const QWidget& /*window*/) const override { return away_; }
    void seenActive() override {}  // Qt's offscreen windows are always active

  private:
    bool away_;
};

TEST(MainWindow, TheSaveDialogStandsAloneWhileTheWindowMayBeAway) {
    for (const bool away : {false, true}) {
        SCOPED_TRACE(away ? "may be away" : "back");
        QPointer<QFileDialog> dialog;
        {
            MainWindow window;
            window.setMotion(std::make_unique<StayingAway>(away));
            window.show();
            window.setState(platform::WindowState::Normal);
            qt::QtSaveDialogs dialogs(&window, window.fileDialog());
            std::optional<std::string> answer = std::string("unanswered");
            std::thread worker([&] { answer = dialogs.askSavePath(); });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (dialog.isNull() && std::chrono::steady_clock::now() < deadline) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) {
                        dialog = d;
                    }
                }
            }
            if (dialog.isNull()) {
                dialogs.shutDown();  // the worker sees a cancel
                worker.join();
                FAIL() << "no save dialog";
            }
            EXPECT_EQ(dialog->parentWidget(), away ? nullptr : &window);
            EXPECT_EQ(dialog->testAttribute(Qt::WA_QuitOnClose), !away);
            Q_EMIT dialog->fileSelected(QStringLiteral("/tmp/x.gif"));  // as the user's choice
            dialog->close();
            worker.join();
            EXPECT_EQ(answer, std::optional<std::string>("/tmp/x.gif"));
        }
        QCoreApplication::processEvents();
    }
}

}  // namespace
}  // namespace quenlo::app

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");  // no X server needed for these
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
