#pragma once

#include "text/Clock.h"

namespace testutil {

// Sets the libraries' "now" for as long as it lives; the system's clock counts again after.
class FixedWallClock : public wallclock::Clock {
public:
    explicit FixedWallClock(std::time_t when) : when_(when) { wallclock::set(this); }
    ~FixedWallClock() override { wallclock::set(nullptr); }
    FixedWallClock(const FixedWallClock&) = delete;
    FixedWallClock& operator=(const FixedWallClock&) = delete;

    std::time_t now() const override { return when_; }
    void set(std::time_t when) { when_ = when; }

private:
    std::time_t when_;
};

} // namespace testutil
