// Test-only: a window filled with one colour in the left half and another in the right
// half, titled after its first colour; --animate also moves a bar across it 20 times a
// second, so the screen keeps changing. Usage: colour_window [--fullscreen] [--animate] RRGGBB
// RRGGBB
#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {
// Paints two colour halves from left_ and right_, plus a bar while step_ is not negative. Timers
// change those fields on the GUI thread and ask for a new paint, so no locking is needed.
class Colours final : public QWidget {
  public:
    Colours(QColor left, QColor right) : left_(left), right_(right) {}

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter p(this);
        p.fillRect(0, 0, width() / 2, height(), left_);
        // The right half takes the remainder, so an odd width leaves no bare column: 801 splits
        // into 400 and 401.
        p.fillRect(width() / 2, 0, width() - width() / 2, height(), right_);
        if (step_ >= 0) {
            // The bar moves 37 pixels a step and wraps: at width 800, step 21 puts it at 777,
            // clipped by the edge, and step 22 at 14.
            p.fillRect((step_ * 37) % width(), 0, 120, height(),
                       QColor::fromHsv(step_ % 360, 200, 230));
        }
    }

  public:
    // Checks for the file every 20 ms. Once it exists, the two new colours show in swapped order
    // for about 40 ms, then in the order given, where they stay.
    void switchOn(const QString& file, QColor left, QColor right) {
        auto* poll = new QTimer(this);  // NOLINT(cppcoreguidelines-owning-memory): parented
        connect(poll, &QTimer::timeout, this, [this, poll, file, left, right] {
            if (!QFile::exists(file)) {
                return;
            }
            // Stopped first, so the switch happens only once even if the file remains.
            poll->stop();
            left_ = right;
            right_ = left;
            // repaint() draws at once, whereas update() could merge this short-lived state with
            // the next one.
            repaint();
            QTimer::singleShot(40, this, [this, left, right] {
                left_ = left;
                right_ = right;
                repaint();
            });
        });
        poll->start(20);
    }

    void animate() {
        step_ = 0;
        auto* timer = new QTimer(this);  // NOLINT(cppcoreguidelines-owning-memory): parented
        connect(timer, &QTimer::timeout, this, [this] {
            ++step_;
            update();
        });
        timer->start(50);
    }

  private:
    QColor left_;
    QColor right_;
    int step_ = -1;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments();
    const bool fullScreen = args.removeAll(QStringLiteral("--fullscreen")) > 0;
    const bool animate = args.removeAll(QStringLiteral("--animate")) > 0;
    QStringList switchTo;
    const qsizetype at = args.indexOf(QStringLiteral("--switch-on"));
    // Needs a file and two colours after the option. All four arguments are taken out so that
    // args[1] and args[2] are the starting colours.
    if (at > 0 && at + 3 < args.size()) {
        switchTo = args.mid(at + 1, 3);
        args.remove(at, 4);
    }
    if (args.size() < 3) {
        return 2;
    }
    Colours w(QColor(QStringLiteral("#") + args[1]), QColor(QStringLiteral("#") + args[2]));
    w.setWindowTitle(QStringLiteral("colours-") + args[1]);
    w.resize(800, 600);
    if (animate) {
        w.animate();
    }
    if (!switchTo.isEmpty()) {
        w.switchOn(switchTo[0], QColor(QStringLiteral("#") + switchTo[1]),
                   QColor(QStringLiteral("#") + switchTo[2]));
    }
    if (fullScreen) {
        w.showFullScreen();
    } else {
        w.show();
    }
    return QApplication::exec();
}
