#pragma once
// DataList: the recording of one row, up to four takes. record stores values into the current
// take and moves to the next take each time the position wraps; render averages the complete
// takes into a curve.
//
// Threads: record on the MIDI input thread; advance, clear and render on the timer thread; render,
// the take accessors and the setters on the GUI thread. record, advance, clear and setCurrent are
// serialised by the list's step lock, which they hold while taking a take's lock, never the other
// way round (a take's lock is never held while the step lock is taken). The list's members are
// atomic, so every getter, hasData, valueAt and render run without the step lock.

#include "loop/DataLoop.h"
#include "loop/InterpolationMode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <span>

namespace rondel {

template <typename T> class DataList {
  public:
    static constexpr unsigned takeLimit = 4;

    DataList() = default;
    virtual ~DataList() = default;
    DataList(const DataList&) = delete;
    DataList& operator=(const DataList&) = delete;

    // record: marks the list dirty; when position lies before the previous one (the loop wrapped)
    // completes the current take and moves to the next, staying on the last permitted take; adds
    // (value, position) to the current take unless it is complete. A NaN position is ignored.
    void record(T value, double position)
    {
        if (std::isnan(position))
            return;
        std::lock_guard lock(m_stepLock);
        m_dirty = true;
        const unsigned current = stepLocked(position);
        DataLoop<T>& take = m_takes[current];
        if (!take.complete())
            take.add(value, position);
        m_lastPosition = position;
    }

    // recordAt: record for a value stamped with time (seconds) at position. Wraps are judged in the
    // order of the stamps: a value stamped before the latest record or advance never counts as a
    // wrap. If its position lies at or before the latest one it belongs to the same pass and is
    // put at its place in the current take; if after, it belongs to the pass before the latest
    // wrap and goes into that pass's take when this recording made it (the take stays complete),
    // else it is dropped. A NaN position or time is ignored.
    void recordAt(T value, double position, double time)
    {
        if (std::isnan(position) || std::isnan(time))
            return;
        std::lock_guard lock(m_stepLock);
        m_dirty = true;
        if (time >= m_lastTime) {
            const unsigned current = stepLocked(position);
            DataLoop<T>& take = m_takes[current];
            if (!take.complete())
                take.add(value, position);
            m_lastPosition = position;
            m_lastTime = time;
        } else if (position <= m_lastPosition) {
            DataLoop<T>& take = m_takes[m_current];
            if (!take.complete())
                take.insert(value, position);
        } else if (m_previous < takeLimit) {
            m_takes[m_previous].insert(value, position);
        }
    }

    // advanceAt: advance at time; a time before the latest record or advance changes nothing.
    void advanceAt(double position, double time)
    {
        if (std::isnan(position) || std::isnan(time))
            return;
        std::lock_guard lock(m_stepLock);
        if (time < m_lastTime)
            return;
        stepLocked(position);
        m_lastPosition = position;
        m_lastTime = time;
    }

    // startAt: clear, with time as the start of the recording's first pass (for recordAt).
    void startAt(double time)
    {
        clear();
        std::lock_guard lock(m_stepLock);
        m_lastTime = std::isnan(time) ? -std::numeric_limits<double>::infinity() : time;
    }

    // sampleCount: the samples of all takes together.
    std::size_t sampleCount() const
    {
        std::size_t count = 0;
        for (const DataLoop<T>& take : m_takes)
            count += take.size();
        return count;
    }

    // advance: the wrap handling of record without storing a value; dirty is unchanged. A NaN
    // position is ignored.
    void advance(double position)
    {
        if (std::isnan(position))
            return;
        std::lock_guard lock(m_stepLock);
        stepLocked(position);
        m_lastPosition = position;
    }

    // clear: position, current take and dirty back to their start; every take emptied and not
    // complete. takeCount is kept.
    void clear()
    {
        std::lock_guard lock(m_stepLock);
        m_lastPosition = 0.0;
        m_lastTime = -std::numeric_limits<double>::infinity();
        m_previous = takeLimit;
        m_current = 0;
        m_dirty = false;
        for (DataLoop<T>& take : m_takes)
            take.clear();
    }

    // hasData: at least one complete take holds a sample.
    bool hasData() const
    {
        return std::any_of(m_takes.begin(), m_takes.end(),
                           [](const DataLoop<T>& take) { return take.complete() && take.size() > 0; });
    }

    // valueAt: the average over the complete takes (whatever takeCount says) of their value at x in
    // mode; 0 when no take is complete. A mode outside 0..2 gives 0 for every take.
    T valueAt(double x, int mode) const
    {
        T sum{};
        T count{};
        for (const DataLoop<T>& take : m_takes) {
            if (!take.complete())
                continue;
            sum += take.lookup(x, mode);
            count += T{1};
        }
        return count > T{} ? sum / count : T{};
    }

    // render: element i of curve becomes valueAt(i / (N - 1), mode), N the curve's size; a single
    // element takes position 0 and an empty curve is left untouched. Each take's lock is held once.
    void render(std::span<T> curve, int mode) const
    {
        std::fill(curve.begin(), curve.end(), T{});
        const std::optional<InterpolationMode> known = toInterpolationMode(mode);
        T count{};
        for (const DataLoop<T>& take : m_takes) {
            if (!take.complete())
                continue;
            if (known)
                take.accumulate(curve, *known);
            count += T{1};
        }
        if (count > T{}) {
            for (T& element : curve)
                element /= count;
        }
    }

    DataLoop<T>& take(unsigned index) { return m_takes.at(index); }
    const DataLoop<T>& take(unsigned index) const { return m_takes.at(index); }

    // takeCount: the number of takes a recording makes, 1..4; setTakeCount holds it to that range.
    unsigned takeCount() const { return m_takeCount; }
    void setTakeCount(unsigned count) { m_takeCount = std::clamp(count, 1u, takeLimit); }

    // current: the index of the take being recorded; setCurrent holds it to 0..3.
    unsigned current() const { return m_current; }
    void setCurrent(unsigned index)
    {
        std::lock_guard lock(m_stepLock);
        m_current = std::min(index, takeLimit - 1);
    }

    // lastPosition: the position of the previous record or advance.
    double lastPosition() const { return m_lastPosition; }
    // dirty: a value was recorded since the last clear.
    bool dirty() const { return m_dirty; }

  private:
    // stepLocked: on a wrap completes the current take and moves on; returns the current take.
    unsigned stepLocked(double position)
    {
        unsigned current = m_current;
        if (position < m_lastPosition) {
            m_takes[current].setComplete(true);
            m_previous = current;
            current = std::min(current + 1, m_takeCount.load() - 1);
            m_current = current;
        }
        return current;
    }

    std::array<DataLoop<T>, takeLimit> m_takes;
    std::mutex m_stepLock;
    std::atomic<double> m_lastPosition{0.0};
    std::atomic<unsigned> m_current{0};
    std::atomic<unsigned> m_takeCount{takeLimit};
    std::atomic<bool> m_dirty{false};
    // Under the step lock: the stamp of the latest recordAt or advanceAt, and the take of the pass
    // before the latest wrap (takeLimit when this recording has not wrapped).
    double m_lastTime = -std::numeric_limits<double>::infinity();
    unsigned m_previous = takeLimit;
};

} // namespace rondel
