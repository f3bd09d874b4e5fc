#pragma once

#include "ui/Clock.h"

namespace ui {

// A clock whose "now" the test sets.
class FixedClock : public Clock {
public:
    FixedClock(QDate date, QTime time) : date_(date), time_(time) {}
    QDate today() const override { return date_; }
    QTime now() const override { return time_; }
    void set(QDate date, QTime time) {
        date_ = date;
        time_ = time;
    }

private:
    QDate date_;
    QTime time_;
};

} // namespace ui
