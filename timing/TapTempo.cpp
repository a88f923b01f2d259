/*
 * Sorts each tap into a new series or the current one, whose trimmed mean becomes the period.
 */
#include "timing/TapTempo.h"

#include "timing/LastGoodPeriod.h"

#include <algorithm>
#include <numeric>

namespace rondel {

TapTempo::Action TapTempo::tap(double now, double activePeriod, bool immediate)
{
    const double interval = now - m_lastTapTime;
    // The negated range test also sends a NaN interval into a new series.
    if (!(interval >= 0.0 && interval < seriesGap)) {
        if (LastGoodPeriod::isUsable(activePeriod))
            m_newPeriod = activePeriod;
        m_intervals.clear();
        if (immediate) {
            m_lastTapTime = 0.0;
            return Action::RestartTimeBase;
        }
        m_lastTapTime = now;
        return Action::None;
    }

    m_intervals.insert(std::upper_bound(m_intervals.begin(), m_intervals.end(), interval), interval);
    // Integer division: 5 intervals lose one at each end and average three; fewer than 4 lose
    // none, so the averaged range is never empty.
    const std::size_t quarter = m_intervals.size() / 4;
    const auto first = m_intervals.begin() + static_cast<std::ptrdiff_t>(quarter);
    const auto last = m_intervals.end() - static_cast<std::ptrdiff_t>(quarter);
    const double mean = std::accumulate(first, last, 0.0) / static_cast<double>(last - first);
    if (LastGoodPeriod::isUsable(mean))
        m_newPeriod = mean;
    m_lastTapTime = now;
    return immediate ? Action::SetInternalPeriod : Action::None;
}

} // namespace rondel
