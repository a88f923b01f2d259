/*
 * Fits a least-squares line through each stretch separately, so a jump between stretches does not
 * count as deviation, and pools the distances from those lines for the percentiles and the
 * maximum. The interval reported comes from the longest stretch alone.
 */
#include "tests/e2e/TickTiming.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace rondel::e2e {

namespace {

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    // Rounds to the nearest rank without interpolating: five values give index 2 for 0.5 and 4 for
    // 0.99. An empty values would make size() - 1 wrap round, so callers check first.
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

} // namespace

TickTiming TickTiming::fit(const std::vector<std::vector<double>>& stretches, double idealMs)
{
    TickTiming timing;
    std::vector<double> deviations;
    std::size_t longest = 0;
    for (const std::vector<double>& ticks : stretches) {
        // A single tick has no slope: sii would be 0 and the interval NaN.
        if (ticks.size() < 2)
            continue;
        const auto n = static_cast<double>(ticks.size());
        const double meanI = (n - 1.0) / 2.0;
        double meanT = 0.0;
        for (double t : ticks)
            meanT += t / n;
        double sii = 0.0;
        double sit = 0.0;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            const double di = static_cast<double>(i) - meanI;
            sii += di * di;
            sit += di * (ticks[i] - meanT);
        }
        // Ticks at 0, 10 and 23 ms give 23 / 2 = 11.5 ms, and the middle one then lies 1000 us off
        // its line.
        const double interval = sit / sii;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            const double line = meanT + (static_cast<double>(i) - meanI) * interval;
            deviations.push_back(std::abs(ticks[i] - line) * 1000.0);
            if (deviations.back() > timing.maxUs) {
                timing.maxUs = deviations.back();
                timing.worstAtMs = ticks[i];
            }
            if (i > 0)
                timing.minGapMs = std::min(timing.minGapMs, ticks[i] - ticks[i - 1]);
        }
        if (ticks.size() > longest) {
            longest = ticks.size();
            timing.intervalMs = interval;
        }
        timing.worstRateError = std::max(timing.worstRateError, std::abs(interval / idealMs - 1.0));
        timing.ticks += ticks.size();
        ++timing.stretches;
    }
    // When no stretch had two ticks the figures keep their defaults, minGapMs its 1e9.
    if (!deviations.empty()) {
        timing.p50Us = percentile(deviations, 0.5);
        timing.p99Us = percentile(deviations, 0.99);
    }
    return timing;
}

std::string TickTiming::describe() const
{
    std::ostringstream text;
    text.precision(6);
    text << ticks << " ticks in " << stretches << " stretch(es), fitted interval " << intervalMs
         << " ms, deviation p50 " << p50Us << " us, p99 " << p99Us << " us, max " << maxUs << " us (at " << worstAtMs
         << " ms)";
    return text.str();
}

} // namespace rondel::e2e
