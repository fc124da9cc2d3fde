// Test-only: a window filled with one colour in the left half and another in the right
// half, titled after its first colour. Usage: colour_window [--fullscreen] RRGGBB RRGGBB
#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {
class Colours final : public QWidget {
  public:
    Colours(QColor left, QColor right) : left_(left), right_(right) {}

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter p(this);
        p.fillRect(0, 0, width() / 2, height(), left_);
        p.fillRect(width() / 2, 0, width() - width() / 2, height(), right_);
    }

  private:
    QColor left_;
    QColor right_;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments();
    const bool fullScreen = args.removeAll(QStringLiteral("--fullscreen")) > 0;
    if (args.size() < 3) {
        return 2;
    }
    Colours w(QColor(QStringLiteral("#") + args[1]), QColor(QStringLiteral("#") + args[2]));
    w.setWindowTitle(QStringLiteral("colours-") + args[1]);
    w.resize(800, 600);
    if (fullScreen) {
        w.showFullScreen();
    } else {
        w.show();
    }
    return QApplication::exec();
}
