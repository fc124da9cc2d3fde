// The recording indicator: a label whose background colour is a property, and
// which raises a feedback notification carrying two integers.
#pragma once

#include <QLabel>

#include "platform/services.h"

namespace quenlo::qt {

class IndicatorLabel final : public QLabel, public platform::Indicator {
    Q_OBJECT
  public:
    explicit IndicatorLabel(QWidget* parent);

    [[nodiscard]] platform::Colour backgroundColour() const override;
    void setBackgroundColour(platform::Colour colour) override;
    [[nodiscard]] std::uint64_t nativeHandle() const override;

    void raiseFeedback(int first, int second) { Q_EMIT feedback(first, second); }

  Q_SIGNALS:
    void feedback(int first, int second);
};

}  // namespace quenlo::qt
