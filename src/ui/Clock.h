#pragma once

#include <QDate>
#include <QTime>

namespace ui {

// "Today" and "now" come from here, so that tests can set the time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDate today() const = 0;
    virtual QTime now() const = 0;
};

class SystemClock : public Clock {
public:
    QDate today() const override { return QDate::currentDate(); }
    QTime now() const override { return QTime::currentTime(); }
};
} // namespace ui
