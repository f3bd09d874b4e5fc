#pragma once

#include <ctime>

// "Now" for the libraries: the system's clock, or one a test or a tool sets for the whole
// process, so that every date a file or a mail carries comes from one place. The windows take
// "today" from the clock the program hands them, which reads this one.
namespace wallclock {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::time_t now() const = 0; // seconds since 1970
};

// The clock set last, or the system's when none is set (or nullptr was set). The clock set must
// outlive its use; set it before other threads read it.
void set(const Clock* clock);

std::time_t now();
std::tm localNow(); // now() in local time

} // namespace wallclock
