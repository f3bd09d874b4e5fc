#pragma once

// A benchmark whose check fails marks the whole run failed: the run's exit code is then not 0,
// so a script or a person reading only the end cannot take a broken measurement for a result.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace benchcheck {

inline int& failures() {
    static int count = 0;
    return count;
}

// Ends the benchmark with the message and counts the failure.
inline void fail(benchmark::State& state, const std::string& message) {
    ++failures();
    state.SkipWithError(message.c_str());
}

// Outside a benchmark (a summary check): prints the message and counts the failure.
inline void fail(const std::string& message) {
    ++failures();
    std::fprintf(stderr, "CHECK FAILED: %s\n", message.c_str());
}

// A goal is reported either way; a missed one counts as a failure only when the run was asked
// to hold the goals (on a quiet machine: --qp_goals), since a shared machine's noise can miss one.
inline bool& goalsBind() {
    static bool bind = false;
    return bind;
}

inline void goal(const char* what, double value, double limit, const char* unit) {
    const bool met = value <= limit;
    std::printf("GOAL %-58s %10.3f %s (goal <= %g): %s\n", what, value, unit, limit, met ? "met" : "MISSED");
    if (!met && goalsBind())
        ++failures();
}

// Takes --qp_goals out of the arguments before the benchmark library sees them.
inline void takeOptions(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--qp_goals")
            goalsBind() = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
}

inline int exitCode() {
    if (failures() > 0)
        std::fprintf(stderr, "%d check(s) failed\n", failures());
    return failures() > 0 ? 1 : 0;
}

} // namespace benchcheck
