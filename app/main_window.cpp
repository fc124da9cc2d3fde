/*
 * Builds a window of fixed size from child controls at absolute positions and routes their signals
 * to the routines in bindings_. The constructor's connections look a routine up when the signal
 * arrives, so they run whatever bind() stored last. bind() has to come before createAndShow(),
 * which runs the creation routine between making the native window and showing it.
 */
#include "app/main_window.h"

#include <QIcon>
#include <QPixmap>

namespace quenlo::app {

namespace {
// Returns the widget in its own type, so an initialiser can create, name and place a control in
// one expression. Positions are relative to the parent.
template <typename W>
W* place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromUtf8(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, int left, int top,
                    int width, int height) {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the parent owns it
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    return place(b, name, left, top, width, height);
}
}  // namespace

// Every control is a child of the window, which owns and deletes it.
// NOLINTBEGIN(cppcoreguidelines-owning-memory)
MainWindow::MainWindow()
    : canvas_(place(new qt::CanvasWidget(this), "画板1", 0, 0, 336, 168)),
      shapeBox_(place(new QFrame(this), "外形框1", 0, 168, 529, 44)),
      start_(button(this, "按钮1", "开始（F2）", 8, 176, 80, 32)),
      stop_(button(this, "按钮2", "停止（F3）", 102, 176, 80, 32)),
      pause_(button(this, "按钮4", "暂停/继续（F4）", 199, 176, 112, 32)),
      save_(button(this, "按钮3", "保存为GIF动画", 326, 176, 105, 32)),
      badge_(place(new QToolButton(this), "图形按钮2", 443, 181, 77, 22)),
      indicator_(place(new qt::IndicatorLabel(this), "标签1", 499, 137, 24, 24)),
      timer_(new qt::PeriodTimer(this)),
      fileDialog_(new QFileDialog(this)) {
    setCaption("Quenlo1.1");
    // The layout fits this size alone: the canvas's 168 rows and the frame's 44 below it make up
    // the 212 of the height, and the frame spans the full width of 529.
    setFixedSize(kClientWidth, kClientHeight);
    move(kDesignLeft, kDesignTop);
    setWindowIcon(QIcon(QStringLiteral(":/icon.png")));

    shapeBox_->setFrameShape(QFrame::Box);
    shapeBox_->setFrameShadow(QFrame::Sunken);

    badge_->setAutoRaise(true);
    badge_->setIcon(QIcon(QPixmap(QStringLiteral(":/badge.png"))));
    // The same size as the button's geometry, so the picture is not scaled down to the style's
    // default icon size.
    badge_->setIconSize(QSize(77, 22));
    badge_->setToolTip(QString::fromUtf8("联系作者"));
    badge_->setCursor(Qt::PointingHandCursor);

    timer_->setObjectName(QString::fromUtf8("时钟1"));
    // Zero means at rest: Program reads the period to tell whether a recording is running.
    timer_->setPeriod(0);

    fileDialog_->setObjectName(QString::fromUtf8("通用对话框1"));
    fileDialog_->setNameFilter(QString::fromUtf8("GIF动画 (*.gif)"));
    // A name typed without an extension gets this one: "clip" is saved as "clip.gif".
    fileDialog_->setDefaultSuffix(QStringLiteral("gif"));
    fileDialog_->setAcceptMode(QFileDialog::AcceptSave);

    // The frame surface lies beneath every other control.
    canvas_->lower();

    connect(start_, &QPushButton::clicked, this, [this] { bindings_.startRecording(); });
    connect(stop_, &QPushButton::clicked, this, [this] { bindings_.stopRecording(); });
    connect(pause_, &QPushButton::clicked, this, [this] { bindings_.togglePause(); });
    connect(save_, &QPushButton::clicked, this, [this] { bindings_.beginSave(); });
    connect(badge_, &QToolButton::clicked, this, [this] { bindings_.openContactLink(); });
    connect(timer_, &qt::PeriodTimer::tick, this, [this] { bindings_.captureFrame(); });
    connect(indicator_, &qt::IndicatorLabel::feedback, this,
            [this](int first, int second) { bindings_.onHotkey(first, second); });
    // With this policy Qt emits the signal below instead of calling the event handler. The
    // signal's position is relative to the window, hence the mapping to global coordinates.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { bindings_.showChoices(mapToGlobal(at)); });
    // The about-to-be-destroyed notification does nothing.
}
// NOLINTEND(cppcoreguidelines-owning-memory)

void MainWindow::bind(Bindings bindings) {
    // Calling an empty std::function throws, and the connections call without checking, so each
    // gap is filled with a routine that does nothing. Its variadic form fits every signature in
    // Bindings, with no arguments, one or two.
    const auto orNothing = [](auto& f) {
        if (!f) {
            f = [](auto...) {};
        }
    };
    orNothing(bindings.created);
    orNothing(bindings.startRecording);
    orNothing(bindings.stopRecording);
    orNothing(bindings.togglePause);
    orNothing(bindings.beginSave);
    orNothing(bindings.openContactLink);
    orNothing(bindings.captureFrame);
    orNothing(bindings.onHotkey);
    orNothing(bindings.showChoices);
    bindings_ = std::move(bindings);
}

void MainWindow::createAndShow() {
    (void)winId();  // the native window now exists, not yet mapped
    // Program's routine registers the hotkeys here and settles whether the window must stay
    // visible, both before it can be seen.
    bindings_.created();
    show();
}

}  // namespace quenlo::app
