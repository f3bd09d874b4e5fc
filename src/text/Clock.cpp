/*
 * Holds one process-wide atomic pointer to a clock; each reading loads it once and falls back to
 * std::time when it is null.
 */
#include "text/Clock.h"

#include <atomic>

namespace wallclock {

namespace {

std::atomic<const Clock*> chosen{nullptr};

} // namespace

void set(const Clock* clock) {
    chosen.store(clock);
}

std::time_t now() {
    const Clock* clock = chosen.load();
    return clock ? clock->now() : std::time(nullptr);
}

std::tm localNow() {
    const std::time_t when = now();
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

} // namespace wallclock
