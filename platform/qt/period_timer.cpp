#include "platform/qt/period_timer.h"

namespace quenlo::qt {

PeriodTimer::PeriodTimer(QObject* parent) : QObject(parent) {
    // A coarse timer fires about 5 % late here, which drops frames over a recording;
    // a precise one keeps the period.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &PeriodTimer::tick);
}

void PeriodTimer::setPeriod(int milliseconds) {
    // A Qt timer with interval 0 fires on every loop pass; here 0 means stopped.
    period_ = milliseconds > 0 ? milliseconds : 0;
    if (period_ == 0) {
        timer_.stop();
    } else {
        timer_.start(period_);
    }
}

}  // namespace quenlo::qt
