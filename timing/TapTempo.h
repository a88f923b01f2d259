#pragma once
// TapTempo: the tempo measured by tapping "BEAT". Keeps the intervals between taps that follow each
// other within two seconds and turns them into a period: the mean of the sorted intervals without
// the shortest and the longest quarter. The frame applies the outcome of each tap (restart the
// time base, set the internal clock) so that this class stays free of clocks and windows.
//
// Threads: GUI thread only.

#include <vector>

namespace rondel {

class TapTempo {
  public:
    // What the frame must do after a tap.
    enum class Action {
        None,              // the new period is only shown
        RestartTimeBase,   // Immediate Mode, first tap of a series: this tap becomes time zero
        SetInternalPeriod, // Immediate Mode, later tap: the internal clock takes newPeriod()
    };

    // A pause of at least this many seconds starts a new series of taps.
    static constexpr double seriesGap = 2.0;

    // tap: a tap at time now (TimeBase seconds) while the active clock runs at activePeriod
    // seconds per beat. A new series takes activePeriod as the new period when it is a usable
    // period; a series interval whose mean is not positive leaves the new period as it was, so
    // the displayed and applied tempo is always a positive, finite period. A time earlier than the
    // previous tap (the time base wrapped or was restarted) starts a new series.
    Action tap(double now, double activePeriod, bool immediate);

    // downbeat: "The One" restarted the time base; the downbeat counts as a tap at the new time
    // zero, as the first tap of an immediate series does.
    void downbeat() { m_lastTapTime = 0.0; }

    // newPeriod: the tapped period in seconds per beat; 1.0 before the first series.
    double newPeriod() const { return m_newPeriod; }
    double lastTapTime() const { return m_lastTapTime; }
    // intervals: the intervals of the current series, sorted ascending.
    const std::vector<double>& intervals() const { return m_intervals; }

  private:
    std::vector<double> m_intervals;
    double m_newPeriod = 1.0;
    double m_lastTapTime = -1000.0;
};

} // namespace rondel
