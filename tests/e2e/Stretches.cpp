/*
 * Splits times into stretches by dropping those inside an xrun's margins and starting a new
 * stretch there or wherever the xrun count has changed.
 */
#include "tests/e2e/Stretches.h"

#include <algorithm>
#include <cmath>

namespace rondel::e2e {

bool clearOfXruns(double ms, const std::vector<double>& xrunMs, XrunMargins margins)
{
    // Both bounds are strict: with margins of 100 and 4000, an xrun at 5000 rules out 4901 but not
    // 4900 or 9000.
    return std::none_of(xrunMs.begin(), xrunMs.end(),
                        [&](double x) { return ms > x - margins.beforeMs && ms < x + margins.afterMs; });
}

std::size_t xrunsBefore(double ms, const std::vector<double>& xrunMs)
{
    return static_cast<std::size_t>(std::count_if(xrunMs.begin(), xrunMs.end(), [ms](double x) { return x < ms; }));
}

std::vector<std::vector<double>> splitAtXruns(const std::vector<double>& times, const std::vector<double>& xrunMs,
                                              XrunMargins margins, std::size_t minCount)
{
    std::vector<std::vector<double>> result(1);
    for (const double t : times) {
        // Catches an xrun whose whole margin fell in a gap between times, so that no time was
        // rejected.
        const bool split =
            !result.back().empty() && xrunsBefore(t, xrunMs) != xrunsBefore(result.back().back(), xrunMs);
        if (!clearOfXruns(t, xrunMs, margins) || split) {
            if (!result.back().empty())
                result.emplace_back();
        }
        if (clearOfXruns(t, xrunMs, margins))
            result.back().push_back(t);
    }
    // With minCount at least 1 this also drops the empty stretch a rejected last time leaves
    // behind.
    std::erase_if(result, [&](const std::vector<double>& s) { return s.size() < minCount; });
    return result;
}

std::string describeXruns(const std::vector<double>& xrunMs)
{
    std::string text;
    for (const double x : xrunMs)
        text += std::to_string(std::lround(x)) + " ";
    return xrunMs.empty() ? "none" : text + "(ms)";
}

} // namespace rondel::e2e
