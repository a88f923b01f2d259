#pragma once
// LastGoodPeriod: passes a tempo period (seconds per beat) on when it is positive and finite and
// otherwise repeats the last one that was, so a period of zero (a clock input that has seen a
// single Timing Clock) or a damaged value never reaches a division by the period.
//
// Threads: a plain value; each user keeps its own on its own thread.

#include <cmath>

namespace rondel {

class LastGoodPeriod {
  public:
    explicit LastGoodPeriod(double initial = 1.0)
        : m_last(isUsable(initial) ? initial : 1.0)
    {
    }

    static bool isUsable(double period) { return std::isfinite(period) && period > 0.0; }

    // operator(): period when usable (it becomes the last good one), else the last good one.
    double operator()(double period)
    {
        if (isUsable(period))
            m_last = period;
        return m_last;
    }
    double last() const { return m_last; }

  private:
    double m_last;
};

} // namespace rondel
