// Message boxes that a user always sees: even lines, not modal, deleted when closed, and
// sized and placed on the screen also where the X server reports no monitor at all (Qt's
// screen is then 0x0, it sizes a box to nothing and never maps it).
#pragma once

#include <QMessageBox>
#include <QRect>
#include <QString>
#include <string>

#include "platform/backends.h"

class QApplication;
class QWidget;

namespace quenlo::qt {

// Where boxes go: the available area of the screen `near` is on; where that has no size,
// the X screen's own size.
[[nodiscard]] QRect boxArea(const QWidget* near);

// Every message box of the program, Qt's own (the file dialog's questions) too, is sized and
// placed on boxArea() where Qt's screen has no size. Once, on the application.
void placeBoxesOnTheScreen(QApplication& application);

// The title of every box of the program: its window's name, without the state the window's
// caption adds to it ("Quenlo1.1（录制中...）" gives "Quenlo1.1").
[[nodiscard]] QString boxTitle(const QWidget& window);

// A box with one OK button, `parent` owning it (nullptr: it stands alone). Not yet shown.
[[nodiscard]] QMessageBox* newMessageBox(QMessageBox::Icon icon, const QString& title,
                                         const QString& text, QWidget* parent);

// The back ends' warnings to the program's window: each in a box that stands beside it and goes
// with it.
class WindowWarnings final : public platform::Host {
  public:
    explicit WindowWarnings(QWidget& window) : window_(window) {}
    void warn(const std::string& text, const std::string& detail) override;

  private:
    QWidget& window_;
};

}  // namespace quenlo::qt
