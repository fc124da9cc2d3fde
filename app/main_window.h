// The main window: every control at its place, each notification bound to one routine.
#pragma once

#include <QFileDialog>
#include <QFrame>
#include <QPushButton>
#include <QToolButton>
#include <functional>

#include "platform/qt/canvas_widget.h"
#include "platform/qt/indicator_label.h"
#include "platform/qt/period_timer.h"
#include "platform/qt/top_level_window.h"

namespace quenlo::app {

inline constexpr int kClientWidth = 529;
inline constexpr int kClientHeight = 212;
inline constexpr int kDesignLeft = 50;
inline constexpr int kDesignTop = 50;

// The routines the controls' notifications run.
struct Bindings {
    std::function<void()> created;
    std::function<void()> startRecording;
    std::function<void()> stopRecording;
    std::function<void()> togglePause;
    std::function<void()> beginSave;
    std::function<void()> openContactLink;
    std::function<void()> captureFrame;
    std::function<void(int, int)> onHotkey;
    // A right click on the window, at this global position.
    std::function<void(const QPoint&)> showChoices;
};

class MainWindow final : public qt::TopLevelWindow {
    Q_OBJECT
  public:
    MainWindow();

    void bind(Bindings bindings);
    // Creates the native window, raises the creation notification, then maps the window.
    void createAndShow();

    qt::CanvasWidget* canvas() const { return canvas_; }
    qt::IndicatorLabel* indicator() const { return indicator_; }
    qt::PeriodTimer* timer() const { return timer_; }
    QFileDialog* fileDialog() const { return fileDialog_; }

  private:
    Bindings bindings_;
    // Children, owned by the window.
    qt::CanvasWidget* canvas_;
    QFrame* shapeBox_;
    QPushButton* start_;
    QPushButton* stop_;
    QPushButton* pause_;
    QPushButton* save_;
    QToolButton* badge_;
    qt::IndicatorLabel* indicator_;
    qt::PeriodTimer* timer_;
    QFileDialog* fileDialog_;
};

}  // namespace quenlo::app
