/*
 * Times the composer's text rules on synthetic mixed-alphabet messages: splitting into lines and
 * counting for 10,000 bytes, and shortening for 100,000.
 */
#include "rules/composer.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Russian words, Latin words and line breaks, as a long typed message mixes them.
std::string mixedMessage(std::size_t length, bool lineBreaks = true) {
    const std::string pieces[] = {"\xCF\xF0\xE8\xE2\xE5\xF2 ", "hello ",     "\xF9\xE5\xED\xEE\xEA ", "2026 ",
                                  "\xC5\xEB\xEA\xE0, ",        "world!\r\n", "\xB3\xBF\xBA\xB4 "};
    std::string text;
    for (std::size_t i = 0; text.size() < length; ++i)
        text += pieces[i % std::size(pieces)];
    // Erasing the breaks leaves the text short: for a length of 100000, 100005 bytes shrink to
    // 95355, so one doubling and the final cut restore the exact length.
    if (!lineBreaks)
        std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    while (text.size() < length)
        text += text;
    text.resize(length);
    return text;
}

void BM_TextRules(benchmark::State& state) {
    // Built before the loop, so that only the rules are timed.
    const std::string text = mixedMessage(10000);
    for (auto _ : state) {
        const auto lines = composer::messageLines(text);
        composer::TextCount count = composer::countText(lines, false, 159, 20);
        // Without this the compiler could drop the unused count and the work behind it.
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_TextRules)->Unit(benchmark::kMicrosecond);

// One long line: the whole paste but 139 counted characters has to go.
void BM_ShortenPastedText(benchmark::State& state) {
    const std::string text = mixedMessage(100000, false);
    for (auto _ : state) {
        // The 139 is the limit of 159 less 20.
        std::string shortened = composer::shortenForBlock(text, false, 159, 20);
        benchmark::DoNotOptimize(shortened);
    }
}
BENCHMARK(BM_ShortenPastedText)->Unit(benchmark::kMicrosecond);

} // namespace
