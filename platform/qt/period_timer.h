// A timer whose period is its only state: 0 means stopped.
#pragma once

#include <QObject>
#include <QTimer>

#include "platform/services.h"

namespace quenlo::qt {

class PeriodTimer final : public QObject, public platform::Timer {
    Q_OBJECT
  public:
    explicit PeriodTimer(QObject* parent);

    // Setting a period (again) restarts the phase: the next tick is one period from now.
    void setPeriod(int milliseconds) override;
    [[nodiscard]] int period() const override { return period_; }

  Q_SIGNALS:
    void tick();

  private:
    QTimer timer_;
    int period_ = 0;
};

}  // namespace quenlo::qt
