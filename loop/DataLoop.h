#pragma once
// DataLoop: one take of a row's recording, the values received during one pass of the loop, each
// stamped with its loop position. Read back at any position in one of the interpolation modes,
// with the loop treated as cyclic.
//
// Threads: every operation may be called from any thread. Each one holds the take's lock for its
// whole duration (complete() and setComplete() excepted: the flag is atomic), so a lookup never
// runs while a value is being added. No operation takes a second lock while holding this one.
//
// Samples appended by add are in strictly increasing position; a loaded take may hold positions
// in any order, repeated, infinite or NaN. Every lookup still ends after a bounded number of
// probes, stays inside the samples, and returns a value between the smallest and the largest
// sample value (to within float rounding). A NaN lookup position reads as position 0.

#include "loop/DataSample.h"
#include "loop/InterpolationMode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace rondel {

template <typename T> class DataLoop {
  public:
    using Sample = BasicDataSample<T>;

    // Segment: the two points a linear lookup interpolates between, (x0, y0) and (x1, y1).
    struct Segment {
        double x0 = 0.0;
        double x1 = 0.0;
        T y0{};
        T y1{};

        bool operator==(const Segment&) const = default;
    };

    DataLoop() = default;
    virtual ~DataLoop() = default;
    DataLoop(const DataLoop&) = delete;
    DataLoop& operator=(const DataLoop&) = delete;

    // add: appends (t, value) when t lies after the last sample (or the take is empty); otherwise
    // replaces the last sample's value and keeps its position. Amortized constant time; allocates
    // only when the samples outgrow their capacity, which clear() keeps.
    void add(T value, double t)
    {
        std::lock_guard lock(m_lock);
        if (m_samples.empty() || t > m_samples.back().t)
            m_samples.push_back({t, value});
        else
            m_samples.back().v = value;
    }

    // insert: puts (t, value) at its place by position: a sample at exactly t takes the value,
    // otherwise a new sample goes between its neighbours (a value stamped out of order). Costs a
    // move of the later samples.
    void insert(T value, double t)
    {
        std::lock_guard lock(m_lock);
        const auto at = std::lower_bound(m_samples.begin(), m_samples.end(), t,
                                         [](const Sample& sample, double position) { return sample.t < position; });
        if (at != m_samples.end() && at->t == t)
            at->v = value;
        else
            m_samples.insert(at, {t, value});
    }

    // reserve: room for count samples, so that recording up to that many allocates nothing.
    void reserve(std::size_t count)
    {
        std::lock_guard lock(m_lock);
        m_samples.reserve(count);
    }

    // lookupStep: the value of the sample at or before x; before the first sample the last
    // sample's value still holds. 0 for an empty take.
    T lookupStep(double x) const { return lookup(x, InterpolationMode::None); }
    // lookupLinear: the straight line through the segment of x (see findSegment).
    T lookupLinear(double x) const { return lookup(x, InterpolationMode::Linear); }
    // lookupLinearLower: as lookupLinear on a falling segment; a rising one holds its first value.
    T lookupLinearLower(double x) const { return lookup(x, InterpolationMode::LinearLower); }

    T lookup(double x, InterpolationMode mode) const
    {
        std::lock_guard lock(m_lock);
        return lookupLocked(readablePosition(x), mode);
    }

    // lookup: by the stored mode number; 0 when mode names no mode.
    T lookup(double x, int mode) const
    {
        const std::optional<InterpolationMode> known = toInterpolationMode(mode);
        return known ? lookup(x, *known) : T{};
    }

    // findSegment: the segment that holds x. Inside the samples the two samples around x; after the
    // last sample the wrap segment into the next pass (t_last, t_first + 1); before the first the
    // wrap segment from the previous pass (t_last - 1, t_first). An empty take gives (x, x, 0, 0),
    // one sample (x, x, v, v).
    Segment findSegment(double x) const
    {
        std::lock_guard lock(m_lock);
        return findSegmentLocked(readablePosition(x));
    }

    // accumulate: adds this take's value at position i / (N - 1) to element i of curve (N its size;
    // a single element takes position 0), holding the lock once for the whole curve. Each element
    // gets exactly what lookup gives at its position; on a take in increasing order the positions
    // are matched to their segments in one walk instead of one search each.
    void accumulate(std::span<T> curve, InterpolationMode mode) const
    {
        const std::size_t n = curve.size();
        const double last = n > 1 ? static_cast<double>(n - 1) : 1.0;
        std::lock_guard lock(m_lock);
        Cursor cursor{increasingLocked()};
        for (std::size_t i = 0; i < n; ++i)
            curve[i] += lookupLocked(static_cast<double>(i) / last, mode, &cursor);
    }

    // segmentsAt: for every interval [knots[i], knots[i + 1]) (the last one ending at 1.0) adds to
    // starts[i] this take's value at the interval's start and to ends[i] the value it approaches
    // at the interval's end, in mode. Exact when every sample position of the take is a knot: the
    // take is then one straight line (or one held value) inside each interval. knots must be
    // increasing; the lock is held once, and the segments are found in one walk.
    void segmentsAt(std::span<const double> knots, std::span<T> starts, std::span<T> ends, InterpolationMode mode) const
    {
        const std::size_t n = knots.size();
        std::lock_guard lock(m_lock);
        Cursor cursor{increasingLocked()};
        for (std::size_t i = 0; i < n; ++i) {
            const double a = knots[i];
            const double b = i + 1 < n ? knots[i + 1] : 1.0;
            const double middle = a + (b - a) / 2.0;
            if (mode == InterpolationMode::None || m_samples.size() < 2) {
                const T value = lookupLocked(middle, mode, &cursor);
                starts[i] += value;
                ends[i] += value;
                continue;
            }
            const Segment segment = findSegmentLocked(middle, &cursor);
            if (mode == InterpolationMode::LinearLower && !(segment.y0 > segment.y1)) {
                starts[i] += segment.y0;
                ends[i] += segment.y0;
                continue;
            }
            starts[i] += interpolate(segment, a);
            ends[i] += interpolate(segment, b);
        }
    }

    // appendPositions: appends every finite sample position in 0 <= t < 1 to positions, in the
    // take's order.
    template <typename Container> void appendPositions(Container& positions) const
    {
        std::lock_guard lock(m_lock);
        for (const Sample& sample : m_samples) {
            if (sample.t >= 0.0 && sample.t < 1.0)
                positions.push_back(sample.t);
        }
    }

    // size: the number of samples.
    std::size_t size() const
    {
        std::lock_guard lock(m_lock);
        return m_samples.size();
    }

    // lastValue: the value of the last sample, nothing for an empty take.
    std::optional<T> lastValue() const
    {
        std::lock_guard lock(m_lock);
        if (m_samples.empty())
            return std::nullopt;
        return m_samples.back().v;
    }

    // visit: calls visitor(const Sample&) for every sample in order, with the lock held; the
    // visitor must not call back into this take.
    template <typename Visitor> void visit(Visitor&& visitor) const
    {
        std::lock_guard lock(m_lock);
        for (const Sample& sample : m_samples)
            visitor(sample);
    }

    // copyTo: the samples into samples, with the lock held for the copy alone: the room is made
    // (and its memory touched) before, and made again should the take have grown meanwhile.
    void copyTo(std::vector<Sample>& samples) const
    {
        for (;;) {
            samples.resize(size() + copySlack);
            std::lock_guard lock(m_lock);
            if (m_samples.size() <= samples.size()) {
                std::copy(m_samples.begin(), m_samples.end(), samples.begin());
                samples.resize(m_samples.size());
                return;
            }
        }
    }

    // load: replaces every sample by samples, in the given order, and marks the take complete.
    void load(std::vector<Sample> samples)
    {
        std::lock_guard lock(m_lock);
        m_samples = std::move(samples);
        m_complete = true;
    }

    // clear: removes every sample (keeping the capacity) and marks the take not complete.
    void clear()
    {
        std::lock_guard lock(m_lock);
        m_samples.clear();
        m_complete = false;
    }

    // complete: the pass this take recorded has ended; only complete takes are rendered.
    bool complete() const { return m_complete; }
    void setComplete(bool complete) { m_complete = complete; }

  private:
    // copySlack: room for values that arrive between copyTo's look at the size and its copy.
    static constexpr std::size_t copySlack = 64;

    // Cursor: for lookups at non-decreasing positions on a take whose positions strictly increase,
    // the first sample after the previous position.
    struct Cursor {
        bool increasing = false;
        std::size_t next = 0;
    };

    static double readablePosition(double x) { return std::isnan(x) ? 0.0 : x; }

    bool increasingLocked() const
    {
        return std::adjacent_find(m_samples.begin(), m_samples.end(),
                                  [](const Sample& a, const Sample& b) { return !(a.t < b.t); }) == m_samples.end();
    }

    T lookupLocked(double x, InterpolationMode mode, Cursor* cursor = nullptr) const
    {
        switch (mode) {
        case InterpolationMode::None:
            return stepLocked(x, cursor);
        case InterpolationMode::Linear:
            return interpolate(findSegmentLocked(x, cursor), x);
        case InterpolationMode::LinearLower: {
            const Segment segment = findSegmentLocked(x, cursor);
            return segment.y0 > segment.y1 ? interpolate(segment, x) : segment.y0;
        }
        }
        return T{};
    }

    T stepLocked(double x, Cursor* cursor) const
    {
        const std::size_t n = m_samples.size();
        if (n == 0)
            return T{};
        if (n == 1)
            return m_samples.front().v;
        if (x < m_samples.front().t || x > m_samples.back().t)
            return m_samples.back().v;
        return m_samples[searchLocked(x, n / 2, cursor)].v;
    }

    Segment findSegmentLocked(double x, Cursor* cursor = nullptr) const
    {
        const std::size_t n = m_samples.size();
        if (n == 0)
            return {x, x, T{}, T{}};
        const Sample& first = m_samples.front();
        const Sample& last = m_samples.back();
        if (n == 1)
            return {x, x, first.v, first.v};
        if (x > last.t)
            return {last.t, first.t + 1.0, last.v, first.v};
        if (x < first.t)
            return {last.t - 1.0, first.t, last.v, first.v};
        const std::size_t k = searchLocked(x, n / 2 - 1, cursor);
        if (k + 1 == n)
            return {last.t, last.t, last.v, last.v};
        return {m_samples[k].t, m_samples[k + 1].t, m_samples[k].v, m_samples[k + 1].v};
    }

    // interpolate: y0 + (x - x0) / (x1 - x0) * (y1 - y0), y0 when x1 = x0. The fraction is held
    // to 0..1 (NaN reads as 0); only positions outside the loop or samples out of order reach
    // beyond it, and holding it keeps the result between y0 and y1.
    static T interpolate(const Segment& segment, double x)
    {
        if (segment.x1 == segment.x0)
            return segment.y0;
        double fraction = (x - segment.x0) / (segment.x1 - segment.x0);
        if (!(fraction > 0.0))
            fraction = 0.0;
        else if (fraction > 1.0)
            fraction = 1.0;
        const T rise = segment.y1 - segment.y0;
        return static_cast<T>(segment.y0 + fraction * rise);
    }

    // searchLocked: an index k with t_k <= x <= t_k+1 (or k = n - 1 with t_k <= x), probing from
    // start with halving steps. Needs n >= 2. On samples in increasing order with t_0 <= x <=
    // t_n-1 it takes O(log n) probes. Out-of-order samples may need up to about n more; NaN
    // positions can make the probes circle, so they are bounded and a scan then decides
    // (scanLocked). k is kept inside the samples throughout.
    //
    // With a cursor on a take in strictly increasing order, x strictly between two samples has
    // only one answer, which the cursor's walk finds without probing; a position equal to a
    // sample's (where the probes decide between two answers) still goes through the probes.
    std::size_t searchLocked(double x, std::size_t start, Cursor* cursor) const
    {
        const std::size_t n = m_samples.size();
        if (cursor != nullptr && cursor->increasing) {
            while (cursor->next < n && m_samples[cursor->next].t <= x)
                ++cursor->next;
            const std::size_t next = cursor->next;
            if (next > 0 && next < n && m_samples[next - 1].t < x)
                return next - 1;
        }
        const std::size_t last = n - 1;
        const std::size_t probeLimit = 2 * n + 64;
        std::size_t k = start;
        std::size_t step = start;
        for (std::size_t probe = 0; probe < probeLimit; ++probe) {
            const double t = m_samples[k].t;
            if (t <= x && (k == last || x <= m_samples[k + 1].t))
                return k;
            step = std::max<std::size_t>(1, step / 2);
            if (t > x)
                k -= std::min(k, step);
            else
                k = std::min(k + step, last);
        }
        return scanLocked(x);
    }

    // scanLocked: the first k with t_k <= x <= t_k+1, or the last sample when there is none.
    std::size_t scanLocked(double x) const
    {
        const std::size_t last = m_samples.size() - 1;
        for (std::size_t k = 0; k < last; ++k) {
            if (m_samples[k].t <= x && x <= m_samples[k + 1].t)
                return k;
        }
        return last;
    }

    mutable std::mutex m_lock;
    std::vector<Sample> m_samples;
    std::atomic<bool> m_complete{false};
};

} // namespace rondel
