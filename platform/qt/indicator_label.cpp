#include "platform/qt/indicator_label.h"

#include "platform/qt/colour.h"

namespace quenlo::qt {

IndicatorLabel::IndicatorLabel(QWidget* parent) : QLabel(parent) {
    setAutoFillBackground(true);
    setFrameShape(QFrame::Box);
}

platform::Colour IndicatorLabel::backgroundColour() const {
    return fromQColor(palette().color(QPalette::Window));
}

void IndicatorLabel::setBackgroundColour(platform::Colour colour) {
    QPalette p = palette();
    p.setColor(QPalette::Window, toQColor(colour));
    setPalette(p);
}

std::uint64_t IndicatorLabel::nativeHandle() const {
    // The window that holds the label: asking for the label's own would make it a native
    // child window, which paints apart from the window's backing store.
    return static_cast<std::uint64_t>(effectiveWinId());
}

}  // namespace quenlo::qt
