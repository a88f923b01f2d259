#include "loop/ControlEngine.h"

#include "loop/MixMode.h"
#include "midi/MidiSystem.h"
#include "platform/SteadyClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace rondel {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Two times closer than this are one time: positions times loop lengths do not add up exactly.
constexpr double sameTime = 1e-9;

long long packPending(int value, double time)
{
    const double micros = std::clamp(time * 1e6, -1e15, 1e15);
    return static_cast<long long>(std::llround(micros)) * 256 + value;
}

} // namespace

ControlEngine::ControlEngine(RowControls& controls, MidiSystem& midiSystem)
    : m_controls(controls)
    , m_midiSystem(midiSystem)
    , m_recordCurve(curveSize, 0.0f)
    , m_outputCurve(curveSize, 0.0f)
    , m_scheduledUntil(nan)
    , m_heldWrap(nan)
    , m_lastWrap(-1e300)
    , m_blinkFrom(nan)
{
    m_recordPosition.update(0.0, 1.0);
    m_outputPosition.update(0.0, 1.0);
    publishLocked();
}

void ControlEngine::tick(double time, double period, double origin, double until)
{
    std::unique_lock lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        // No display takes the lock; what does (a loaded loop, the rows kept) holds it for a copy.
        const auto until = platform::steadyNow() + std::chrono::duration_cast<platform::SteadyClock::duration>(
                                                       std::chrono::duration<double>(TickLockWait));
        m_tickWaiting.store(true, std::memory_order_relaxed);
        while (!lock.try_lock() && platform::steadyNow() < until) {
        }
        m_tickWaiting.store(false, std::memory_order_relaxed);
        if (!lock.owns_lock())
            return;
    }
    const double oldOrigin = m_origin;
    if (std::isfinite(origin))
        m_origin = origin;

    ToggleRequests requests;
    LightChanges lights;
    m_keptThisTick = false;
    bool drop = m_controls.isPressed(Toggle::Drop);
    bool swap = m_controls.isPressed(Toggle::Swap);
    bool rec = m_controls.isPressed(Toggle::Rec);

    const double goodPeriod = updatePositionsLocked(time, period);
    if (std::isnan(until))
        until = time + DefaultWindow + std::chrono::duration<double>(m_midiSystem.service().outputLead()).count();
    until = std::max(until, time);
    rebaseScheduleLocked(time, until, oldOrigin, goodPeriod);
    const AutoMode autoRequested = advanceRecordingLocked(time, rec, drop, swap, requests);
    startAtWrapLocked(time, goodPeriod, rec, lights);
    if (rec && !m_recording.load(std::memory_order_relaxed))
        blinkLocked(time, goodPeriod, lights);
    else
        m_blinkFrom = nan;

    bool dropDone = false;
    bool swapDone = false;
    if (std::isfinite(time))
        scheduleLocked(time, until, goodPeriod, drop, swap, requests, dropDone, swapDone);
    // An auto Drop or Swap that no wrap of this tick carried out waits for the next one; it is
    // asked for before Rec is released.
    if (autoRequested == AutoMode::AutoDrop && !dropDone)
        requests.addFirst(Toggle::Drop, true);
    if (autoRequested == AutoMode::AutoSwap && !swapDone)
        requests.addFirst(Toggle::Swap, true);

    publishLocked();
    const std::size_t sendCount = m_emitter.count;
    m_emitter.count = 0;
    lock.unlock();
    handOver(requests, lights, sendCount);
}

double ControlEngine::updatePositionsLocked(double time, double period)
{
    m_recordPosition.start = m_origin;
    m_outputPosition.start = m_origin;
    m_recordPosition.update(time, period);
    m_outputPosition.update(time, period);
    // The period the positions were computed with (a bad one is replaced by the last good one).
    const double goodPeriod = m_recordPosition.period;
    m_recordTiming.update([&](const RecordTiming& present) {
        return RecordTiming{std::isfinite(time) ? time : present.tickTime, goodPeriod, m_origin,
                            m_recordPosition.position, m_recordPosition.beatCount};
    });
    return goodPeriod;
}

AutoMode ControlEngine::advanceRecordingLocked(double time, bool& rec, bool& drop, bool& swap, ToggleRequests& requests)
{
    if (!m_recording.load(std::memory_order_relaxed))
        return AutoMode::None;
    m_buffer.advanceAt(onTheStart(m_recordPosition.position, m_recordPosition.beatCount * m_recordPosition.period),
                       time);
    if (!lastTakeComplete() && rec)
        return AutoMode::None;
    AutoMode autoRequested = AutoMode::None;
    if (m_buffer.dirty()) {
        keepSidesLocked(true);
        m_buffer.render(m_recordCurve, interpolation());
        m_curvesChanged = true;
        m_recordLoop.build(m_buffer, interpolation());
        m_versions.record = ++m_lastVersion;
        autoRequested = autoMode();
        if (autoRequested == AutoMode::AutoDrop)
            drop = true;
        else if (autoRequested == AutoMode::AutoSwap)
            swap = true;
    }
    requests.add(Toggle::Rec, false);
    rec = false;
    m_recording.store(false, std::memory_order_release);
    return autoRequested;
}

void ControlEngine::startAtWrapLocked(double time, double period, bool rec, LightChanges& lights)
{
    const bool idle = m_recording.load(std::memory_order_relaxed) || !rec;
    // The start of the pass the record side is in; Rec pressed up to the grace after it (stamped
    // after the pass before began) starts the recording there.
    const double passStart = time - m_recordPosition.loopBeats * period;
    const double pressed = m_controls.pressStamp(Toggle::Rec);
    const bool pressedLate = !m_recordPosition.wrapped && std::isfinite(pressed) &&
                             pressed <= passStart + m_grace.load(std::memory_order_relaxed) &&
                             pressed > passStart - m_recordPosition.beatCount * period && time > passStart;
    if (idle || !(m_recordPosition.wrapped || pressedLate)) {
        takeEarly(false, 0.0, 0.0, time);
        return;
    }
    // The record side's loop start just passed; a pending or early value stamped after it (input
    // stamps may lie up to a JACK period ahead of this tick) belongs to the new pass at its own
    // position, an earlier one is the sample at the start.
    const double wrapTime = passStart;
    const double passEnd = wrapTime + m_recordPosition.beatCount * period;
    m_buffer.startAt(wrapTime);
    m_recordStart.store(wrapTime, std::memory_order_relaxed);
    m_recordEnd.store(passEnd, std::memory_order_relaxed);
    // Taken, so the input thread cannot record it a second time (see onInputValue).
    const long long pending = m_pending.exchange(-1, std::memory_order_seq_cst);
    if (pending != -1)
        recordLateValue(pending);
    takeEarly(true, wrapTime, passEnd, time);
    m_recording.store(true, std::memory_order_seq_cst);
    // A value the input thread left as the pending one after it was taken above, before the
    // recording was on, is recorded here or by the input thread itself (whichever takes it back
    // first); an early one left meanwhile is taken here.
    long long late = m_pending.load(std::memory_order_seq_cst);
    if (late != -1 && m_pending.compare_exchange_strong(late, -1, std::memory_order_seq_cst))
        recordLateValue(late);
    takeEarly(true, wrapTime, passEnd, time);
    lights.add(127, wrapTime);
}

void ControlEngine::recordLateValue(long long packed)
{
    const int value = static_cast<int>(packed & 0xFF);
    const double stamp = static_cast<double>(packed >> 8) / 1e6;
    const double start = m_recordStart.load(std::memory_order_relaxed);
    const double end = m_recordEnd.load(std::memory_order_relaxed);
    const float x = static_cast<float>(value) / 127.0f;
    // Stamped before the pass began: the value the knob stood at when it began.
    if (stamp >= start && stamp < end)
        m_buffer.recordAt(x, recordPositionAt(stamp), stamp);
    else
        m_buffer.recordAt(x, 0.0, start);
}

void ControlEngine::handOver(const ToggleRequests& requests, const LightChanges& lights, std::size_t sendCount)
{
    for (std::size_t i = 0; i < requests.count; ++i)
        m_controls.postToggle(requests.items[i].toggle, requests.items[i].on);
    for (std::size_t i = 0; i < lights.count; ++i)
        m_controls.recFeedbackAt(lights.items[i].value, lights.items[i].time);
    // Only this thread writes the sends, and only inside a tick.
    for (std::size_t i = 0; i < sendCount; ++i)
        m_controls.sendAt(m_emitter.sends[i].value, m_emitter.sends[i].time);
}

void ControlEngine::rebaseScheduleLocked(double time, double until, double oldOrigin, double period)
{
    const double oldPeriod = m_schedulePeriod;
    m_schedulePeriod = period;
    if (std::isnan(oldPeriod) || (oldOrigin == m_origin && oldPeriod == period))
        return;
    // The schedule keeps its beats: what was handed over up to a beat stays handed, however much
    // later the new line puts that beat (a hold released, a slower tempo), so none of it is
    // played again. Where the new line puts it earlier, the schedule goes on from the time it
    // reached, after the values already handed: the port keeps a row's values in their order.
    // A beat the new line puts more than a default window beyond this tick's window is a beat
    // that went back (a Song Position Pointer or a Start moved the beat): the schedule goes on
    // from the later of the time it reached and now, the loop from its new place, and nothing
    // between is played late.
    const auto onNewLine = [&](double at) { return m_origin + (at - oldOrigin) * period / oldPeriod; };
    if (!std::isfinite(m_scheduledUntil))
        return;
    if (onNewLine(m_scheduledUntil) > until + DefaultWindow) {
        m_scheduledUntil = std::max(m_scheduledUntil, time);
        return;
    }
    m_scheduledUntil = std::max(m_scheduledUntil, onNewLine(m_scheduledUntil));
    if (m_lastWrap > -1e299)
        m_lastWrap = std::max(m_lastWrap, onNewLine(m_lastWrap));
    if (std::isfinite(m_heldWrap))
        m_heldWrap = onNewLine(m_heldWrap);
}

void ControlEngine::scheduleLocked(double time, double until, double period, bool& drop, bool& swap,
                                   ToggleRequests& requests, bool& dropDone, bool& swapDone)
{
    const double end = until;
    const double outputLength = m_outputPosition.beatCount * period;
    double from = m_scheduledUntil;
    // First tick, a schedule far ahead of this window (the time base restarted, or the clock
    // jumped back), or one so far behind that its wraps are long gone: start afresh at now. Only the
    // last leaves out what the row should have sent, and is counted.
    const bool farBehind = from < time - MaxLateLoops * outputLength;
    // A schedule a little ahead of a short window (the rows' time held back a hair while it
    // follows a transport) waits for the window to reach it; one further ahead than a whole
    // default window was left behind by a jump of the time back.
    if (std::isnan(from) || farBehind || from > end + DefaultWindow) {
        if (farBehind)
            m_skippedCount.fetch_add(1, std::memory_order_relaxed);
        from = time;
        m_heldWrap = nan;
        m_lastWrap = -1e300;
        m_emitter.lastTime = -1e300;
        m_emitter.deferred = false;
        m_quiet.value = -1;
    }
    // A tick that comes later than the window it should have filled hands over what fell due
    // since, each value with its own past time (the port sends those at once), and catches up.

    WindowSettings settings;
    settings.mixMode = mixMode();
    settings.outputMin = m_controls.sliderValue(Slider::OutputMin);
    settings.outputMax = m_controls.sliderValue(Slider::OutputMax);
    settings.mix = m_controls.sliderValue(Slider::Mix);
    settings.muted = m_controls.isPressed(Toggle::Mute);
    settings.slidersMoved = settings.outputMin != RowControls::sliderStart(Slider::OutputMin) ||
                            settings.outputMax != RowControls::sliderStart(Slider::OutputMax) ||
                            settings.mix != RowControls::sliderStart(Slider::Mix);
    if (settings.muted) {
        m_emitter.deferred = false;
        m_quiet.value = -1;
    }

    double t = from;
    if (!std::isnan(m_heldWrap)) {
        if (!wrapLocked(m_heldWrap, time, drop, swap, requests, dropDone, swapDone)) {
            m_scheduledUntil = t;
            return;
        }
        m_lastWrap = m_heldWrap;
        m_heldWrap = nan;
    } else {
        lateWrapLocked(period, drop, swap, requests, dropDone, swapDone);
    }
    while (t < end) {
        const double length = m_outputPosition.beatCount * period;
        double wrap = m_origin + (std::floor((t - m_origin) / length) + 1.0) * length;
        // The wrap just decided is not reached again (t stands on it, or rounding puts it there).
        if (wrap <= m_lastWrap + sameTime)
            wrap += length;
        const double stop = std::min(wrap, end);
        const double reached = emitLocked(t, stop, period, settings);
        if (reached < stop) {
            t = reached;
            break;
        }
        t = stop;
        if (stop < wrap)
            break;
        m_emitter.flushBefore(wrap, true);
        if (!wrapLocked(wrap, time, drop, swap, requests, dropDone, swapDone)) {
            m_heldWrap = wrap;
            break;
        }
        m_lastWrap = wrap;
    }
    if (!settings.muted)
        m_emitter.flushBefore(t, false);
    m_scheduledUntil = t;
}

bool ControlEngine::wrapLocked(double wrapTime, double now, bool& drop, bool& swap, ToggleRequests& requests,
                               bool& dropDone, bool& swapDone)
{
    // A recording in its last take whose pass ends at this same wrap finishes there: with an auto
    // mode its Drop or Swap belongs to this wrap, so wait for the tick that finishes it.
    if (m_recording.load(std::memory_order_relaxed) && autoMode() != AutoMode::None && now < wrapTime &&
        m_buffer.current() + 1 >= m_buffer.takeCount()) {
        const double recordLength = m_recordPosition.beatCount * m_recordPosition.period;
        const double passes = (wrapTime - m_origin) / recordLength;
        if (std::abs(passes - std::round(passes)) * recordLength < sameTime * 1000.0)
            return false;
    }
    performLocked({true, swap, drop, m_controls.isPressed(Toggle::Clear)}, drop, swap, requests, dropDone, swapDone);
    return true;
}

bool ControlEngine::isLate(double stamp, double period) const
{
    // Pressed during the pass that ended at the wrap, or within the grace after it.
    return std::isfinite(stamp) && m_lastWrap > -1e299 && stamp > m_lastWrap - m_outputPosition.beatCount * period &&
           stamp <= m_lastWrap + m_grace.load(std::memory_order_relaxed);
}

void ControlEngine::lateWrapLocked(double period, bool& drop, bool& swap, ToggleRequests& requests, bool& dropDone,
                                   bool& swapDone)
{
    WrapActions late;
    late.history = m_historyRequests.load(std::memory_order_acquire) != 0 &&
                   isLate(m_historyStamp.load(std::memory_order_relaxed), period);
    late.swap = swap && isLate(m_controls.pressStamp(Toggle::Swap), period);
    late.drop = drop && isLate(m_controls.pressStamp(Toggle::Drop), period);
    late.clear = m_controls.isPressed(Toggle::Clear) && isLate(m_controls.pressStamp(Toggle::Clear), period);
    if (late.history || late.swap || late.drop || late.clear)
        performLocked(late, drop, swap, requests, dropDone, swapDone);
}

void ControlEngine::performLocked(const WrapActions& actions, bool& drop, bool& swap, ToggleRequests& requests,
                                  bool& dropDone, bool& swapDone)
{
    if (actions.history)
        historyAtWrapLocked();
    if (actions.swap || actions.drop || actions.clear) {
        keepSidesLocked(true);
        m_curvesChanged = true;
    }
    if (actions.swap) {
        std::swap(m_recordCurve, m_outputCurve);
        std::swap(m_recordLoop, m_outputLoop);
        std::swap(m_recordPosition, m_outputPosition);
        publishRecordBeats();
        std::swap(m_versions.record, m_versions.output);
        m_versions.played = std::max(m_versions.played, m_versions.output);
        requests.add(Toggle::Swap, false);
        swap = false;
        swapDone = true;
    }
    if (actions.drop) {
        m_outputPosition = m_recordPosition;
        m_outputCurve = m_recordCurve;
        m_outputLoop.copyFrom(m_recordLoop);
        m_versions.output = m_versions.record;
        m_versions.played = std::max(m_versions.played, m_versions.output);
        requests.add(Toggle::Drop, false);
        drop = false;
        dropDone = true;
    }
    if (actions.clear) {
        std::fill(m_outputCurve.begin(), m_outputCurve.end(), 0.0f);
        m_outputLoop.clear();
        m_versions.output = 0;
        requests.add(Toggle::Clear, false);
    }
}

double ControlEngine::emitLocked(double from, double to, double period, const WindowSettings& settings)
{
    if (settings.muted || !(to > from))
        return to;
    // Nothing to play yet: the output's receiver keeps its own value.
    m_live = m_live || !m_outputLoop.pieces().empty() || settings.slidersMoved;
    if (!m_live)
        return to;
    // An average of several takes is played quietly (see Quiet); one take exactly.
    const bool quiet = m_outputLoop.takeCount() > 1 || (settings.mix > 0 && m_recordLoop.takeCount() > 1);
    if (!quiet)
        m_quiet.value = -1;
    Side output{&m_outputLoop, m_outputPosition.beatCount * period, m_origin};
    Side record{&m_recordLoop, m_recordPosition.beatCount * period, m_origin};
    output.seek(from);
    record.seek(from);
    OutputInputs inputs;
    inputs.mixMode = settings.mixMode;
    inputs.outputMin = settings.outputMin;
    inputs.outputMax = settings.outputMax;
    inputs.mix = settings.mix;

    double t = from;
    while (t < to) {
        if (m_emitter.full())
            return t;
        // Inside the spacing only the value at its end can go out: read it there.
        const double earliest = m_emitter.lastTime + MinSpacing;
        if (t < earliest && std::min({output.pieceEndTime(), record.pieceEndTime(), to}) <= earliest) {
            if (earliest >= to)
                return to;
            t = earliest;
            output.seek(t);
            record.seek(t);
        }
        const double pieceEnd = std::min({output.pieceEndTime(), record.pieceEndTime(), to});
        inputs.outputValue = output.valueAt(t);
        inputs.recordValue = record.valueAt(t);
        const float startLevel = outputLevel(inputs);
        const int startValue = quiet ? m_quiet.at(startLevel) : sevenBit(startLevel);
        m_emitter.offer(t, startValue);

        // At a piece's end its own line still holds (the next piece starts only there).
        inputs.outputValue = output.valueAt(pieceEnd);
        inputs.recordValue = record.valueAt(pieceEnd);
        const float endLevel = outputLevel(inputs);
        if (std::isfinite(startLevel) && std::isfinite(endLevel) && startLevel != endLevel)
            changesAlong(t, pieceEnd, startLevel, endLevel, startValue, quiet);
        t = std::max(t, pieceEnd);
        if (output.pieceEndTime() <= t + sameTime)
            output.next();
        if (record.pieceEndTime() <= t + sameTime)
            record.next();
    }
    return to;
}

void ControlEngine::changesAlong(double t, double pieceEnd, float startLevel, float endLevel, int value, bool quiet)
{
    const double span = pieceEnd - t;
    const double rise = static_cast<double>(endLevel) - startLevel;
    const bool rising = rise > 0.0;
    const int endValue = sevenBit(endLevel);
    while (!m_emitter.full()) {
        int next = 0;
        double level = 0.0;
        if (quiet) {
            // Each threshold of the held value the line reaches moves it one step.
            if (rising ? m_quiet.up() > endLevel : m_quiet.down() < endLevel)
                break;
            next = rising ? value + 1 : value - 1;
            level = rising ? m_quiet.up() : m_quiet.down();
        } else {
            // Each 7-bit step crossed: rising, value + 1 is reached at that level; falling, value - 1
            // just below value.
            if (value == endValue)
                break;
            next = endValue > value ? value + 1 : value - 1;
            level = endValue > value ? next : value;
        }
        const double at = t + (level - startLevel) / rise * span;
        if (!(at < pieceEnd))
            break;
        m_emitter.offer(std::max(at, t), next);
        value = next;
        if (quiet)
            m_quiet.value = next;
    }
}

int ControlEngine::Quiet::at(float level)
{
    if (value < 0 || level >= up() || level <= down())
        value = sevenBit(level);
    return value;
}

void ControlEngine::Emitter::offer(double time, int value)
{
    if (deferred && time > lastTime + MinSpacing)
        push(lastTime + MinSpacing, deferredValue);
    if (time < lastTime + MinSpacing) {
        deferred = value != lastValue;
        deferredValue = value;
        return;
    }
    deferred = false;
    if (value != lastValue)
        push(time, value);
}

void ControlEngine::Emitter::flushBefore(double limit, bool forget)
{
    if (deferred && lastTime + MinSpacing < limit)
        push(lastTime + MinSpacing, deferredValue);
    else if (forget)
        deferred = false;
}

void ControlEngine::Emitter::push(double time, int value)
{
    deferred = false;
    if (full())
        return;
    sends[count++] = {value, time};
    lastValue = value;
    lastTime = time;
}

void ControlEngine::Side::seek(double time)
{
    passStart = origin + std::floor((time - origin) / length) * length;
    // The pass start can round to just after time, and a time on a pass start (a wrap, computed
    // from the origin) can divide back into the pass before: then it is that start, and the
    // cursor stands on its first piece.
    if (passStart > time)
        passStart -= length;
    if (position(time) >= 1.0)
        passStart += length;
    piece = loop->pieces().empty() ? 0 : loop->pieceAt(std::clamp(position(time), 0.0, std::nextafter(1.0, 0.0)));
}

double ControlEngine::Side::pieceEndTime() const
{
    if (loop->pieces().empty())
        return passStart + length;
    return passStart + loop->pieceEnd(piece) * length;
}

float ControlEngine::Side::valueAt(double time) const
{
    if (loop->pieces().empty())
        return 0.0f;
    return loop->valueIn(piece, position(time));
}

void ControlEngine::Side::next()
{
    if (++piece >= std::max<std::size_t>(loop->pieces().size(), 1)) {
        piece = 0;
        passStart += length;
    }
}

double ControlEngine::recordPositionAt(const RecordTiming& timing, double time)
{
    BeatPosition position;
    position.beatCount = timing.beats;
    position.start = timing.origin;
    position.update(time, timing.period);
    return onTheStart(position.position, position.beatCount * position.period);
}

double ControlEngine::onTheStart(double position, double loopSeconds)
{
    // A stamp a hair before a loop start is on it (StampRounding).
    return (1.0 - position) * loopSeconds < StampRounding ? 0.0 : position;
}

void ControlEngine::publishRecordBeats()
{
    m_recordTiming.update([this](RecordTiming timing) {
        timing.beats = m_recordPosition.beatCount;
        return timing;
    });
}

void ControlEngine::onInputValue(double time, int value)
{
    value = std::clamp(value, 0, 127);
    const RecordTiming timing = m_recordTiming.load();
    const double tickTime = timing.tickTime;
    if (!std::isfinite(time) || std::abs(time - tickTime) > MaxStampDistance)
        time = tickTime;
    m_lastInput.store(packPending(value, time), std::memory_order_relaxed);
    if (m_recording.load(std::memory_order_acquire)) {
        m_buffer.recordAt(static_cast<float>(value) / 127.0f, recordPositionAt(timing, time), time);
        if (lastTakeComplete()) {
            // The recording is over before the tick notices: controls bound to the recorded
            // controllers react again at once. If the GUI thread is claiming or releasing right
            // now, its own release (Rec is released at the next tick) does the work.
            std::unique_lock lock(m_claimLock, std::try_to_lock);
            if (lock.owns_lock())
                releaseClaimsLocked();
        }
    } else if (m_controls.isPressed(Toggle::Rec)) {
        // Stamped after a loop start of the record side that no tick has seen yet: the value
        // opens the recording's first pass instead of waiting as the value before it.
        if (time > tickTime && recordPositionAt(timing, time) < timing.tickPosition) {
            if (m_early.push(packPending(value, time)))
                return;
        }
        const long long packed = packPending(value, time);
        m_pending.store(packed, std::memory_order_seq_cst);
        // The tick may have started the recording meanwhile, after it took the pending value:
        // this one then belongs to the recording (unless the tick took it back already).
        long long mine = packed;
        if (m_recording.load(std::memory_order_seq_cst) &&
            m_pending.compare_exchange_strong(mine, -1, std::memory_order_seq_cst))
            recordLateValue(packed);
    }
}

void ControlEngine::takeEarly(bool record, double from, double to, double now)
{
    long long early = -1;
    while (m_early.tryPop(early)) {
        if (m_carriedCount < m_carried.size())
            m_carried[m_carriedCount++] = early;
    }
    // One the input thread was still handing over while the recording started belongs to it.
    if (!record && m_recording.load(std::memory_order_relaxed)) {
        record = true;
        from = m_recordStart.load(std::memory_order_relaxed);
        to = m_recordEnd.load(std::memory_order_relaxed);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_carriedCount; ++i) {
        const long long packed = m_carried[i];
        const double stamp = static_cast<double>(packed >> 8) / 1e6;
        if (record) {
            // An early value was stamped after the loop start as the input thread reckoned it; one
            // the packing of its stamp puts a hair before the start is the value at the start.
            const float value = static_cast<float>(packed & 0xFF) / 127.0f;
            if (stamp >= from && stamp < to)
                m_buffer.recordAt(value, recordPositionAt(stamp), stamp);
            else if (stamp < from)
                m_buffer.recordAt(value, 0.0, from);
        } else if (stamp > now) {
            // Stamped after a loop start this tick has not reached either (input stamps may lie
            // up to a JACK period ahead): the tick that reaches it may start the recording there.
            m_carried[kept++] = packed;
        }
    }
    m_carriedCount = kept;
}

void ControlEngine::armed(bool pressed)
{
    if (pressed) {
        // Where the knob stands when Rec is pressed is the value before the recording, until it
        // moves: a pass that starts before the knob moves again starts there.
        long long none = -1;
        m_pending.compare_exchange_strong(none, m_lastInput.load(std::memory_order_relaxed));
    } else {
        m_pending.store(-1, std::memory_order_relaxed);
    }
}

void ControlEngine::claimInputs(bool pressed)
{
    std::lock_guard lock(m_claimLock);
    releaseClaimsLocked();
    if (!pressed)
        return;
    for (std::size_t i = 0; i < m_claimedPaths.size(); ++i) {
        m_claimedPaths[i] = m_controls.inputPath(static_cast<int>(i));
        if (!m_claimedPaths[i].empty())
            m_midiSystem.claim(m_claimedPaths[i]);
    }
    m_claimsHeld = true;
}

void ControlEngine::setGrace(double seconds)
{
    m_grace.store(std::isfinite(seconds) ? std::clamp(seconds, 0.0, MaxGrace) : DefaultGrace,
                  std::memory_order_relaxed);
}

void ControlEngine::releaseClaimsLocked()
{
    if (!m_claimsHeld)
        return;
    for (std::string& path : m_claimedPaths) {
        if (!path.empty())
            m_midiSystem.release(path);
        path.clear();
    }
    m_claimsHeld = false;
}

void ControlEngine::setBeatCount(unsigned count)
{
    std::lock_guard lock(m_lock);
    m_recordPosition.beatCount = std::clamp(count, minBeatCount, maxBeatCount);
    publishRecordBeats();
    publishLocked();
}

void ControlEngine::blinkLocked(double time, double period, LightChanges& lights)
{
    // Armed in this tick (Rec's own light went on), or back after a jump of the clock: the blink
    // starts from here.
    if (!(time >= 0.0) || !std::isfinite(time) || std::isnan(m_blinkFrom) || m_blinkFrom > time ||
        time - m_blinkFrom > static_cast<double>(lights.items.size()) * period) {
        m_blinkFrom = time;
        return;
    }
    const unsigned beats = std::max(m_recordPosition.beatCount, 1u);
    for (double beat = std::floor((m_blinkFrom - m_origin) / period) + 1.0; m_origin + beat * period <= time;
         beat += 1.0) {
        const auto index = static_cast<unsigned long long>(std::max(beat, 0.0)) % beats;
        // The loop start is where the recording begins and shows 127 itself.
        if (index != 0)
            lights.add(index % 2 == 0 ? 127 : 0, m_origin + beat * period);
    }
    m_blinkFrom = time;
}

void ControlEngine::keepSidesLocked(bool onceThisTick)
{
    if (onceThisTick && m_keptThisTick)
        return;
    m_keptThisTick = onceThisTick;
    Sides& kept = m_history.record();
    kept.recordCurve = m_recordCurve;
    kept.outputCurve = m_outputCurve;
    kept.recordLoop.copyFrom(m_recordLoop);
    kept.outputLoop.copyFrom(m_outputLoop);
    kept.recordBeats = m_recordPosition.beatCount;
    kept.outputBeats = m_outputPosition.beatCount;
    kept.versions = m_versions;
    m_changeCount.fetch_add(1, std::memory_order_relaxed);
}

void ControlEngine::exchangeSidesLocked(Sides& kept)
{
    std::swap(m_recordCurve, kept.recordCurve);
    std::swap(m_outputCurve, kept.outputCurve);
    m_curvesChanged = true;
    std::swap(m_recordLoop, kept.recordLoop);
    std::swap(m_outputLoop, kept.outputLoop);
    std::swap(m_recordPosition.beatCount, kept.recordBeats);
    std::swap(m_outputPosition.beatCount, kept.outputBeats);
    std::swap(m_versions, kept.versions);
    publishRecordBeats();
    m_changeCount.fetch_add(1, std::memory_order_relaxed);
}

void ControlEngine::historyAtWrapLocked()
{
    int requests = m_historyRequests.exchange(0, std::memory_order_relaxed);
    for (; requests > 0; --requests) {
        if (Sides* kept = m_history.undo())
            exchangeSidesLocked(*kept);
    }
    for (; requests < 0; ++requests) {
        if (Sides* kept = m_history.redo())
            exchangeSidesLocked(*kept);
    }
}

void ControlEngine::publishLocked()
{
    unsigned flags = 0;
    if (m_versions.output != 0)
        flags |= OutputFilled;
    if (m_versions.record > m_versions.played)
        flags |= TakeReady;
    m_sideFlags.store(flags, std::memory_order_relaxed);
    m_shownPositions.store({m_recordPosition, m_outputPosition});
    if (m_curvesChanged) {
        m_curvesChanged = false;
        m_shownCurves.update([this](ShownCurves curves) {
            std::copy_n(m_recordCurve.begin(), curveSize, curves.record.begin());
            std::copy_n(m_outputCurve.begin(), curveSize, curves.output.begin());
            return curves;
        });
        m_curveVersion.fetch_add(1, std::memory_order_release);
    }
}

RowSituation ControlEngine::situation() const
{
    RowSituation situation;
    situation.recPressed = m_controls.isPressed(Toggle::Rec);
    situation.recording = recording();
    situation.passCount = m_buffer.takeCount();
    situation.pass = std::min(m_buffer.current() + 1, situation.passCount);
    const RecordTiming timing = m_recordTiming.load();
    const unsigned beats = std::max(timing.beats, 1u);
    const double position = timing.tickPosition;
    const auto beatIndex = static_cast<unsigned>(std::clamp(position * beats, 0.0, static_cast<double>(beats - 1)));
    situation.beatsToStart = beats - beatIndex;
    const unsigned flags = m_sideFlags.load(std::memory_order_relaxed);
    situation.takeReady = (flags & TakeReady) != 0;
    situation.outputFilled = (flags & OutputFilled) != 0;
    situation.dropPressed = m_controls.isPressed(Toggle::Drop);
    situation.swapPressed = m_controls.isPressed(Toggle::Swap);
    situation.clearPressed = m_controls.isPressed(Toggle::Clear);
    situation.mutePressed = m_controls.isPressed(Toggle::Mute);
    return situation;
}

bool ControlEngine::canUndo() const
{
    std::lock_guard lock(m_lock);
    return m_history.undoCount() > 0;
}

bool ControlEngine::canRedo() const
{
    std::lock_guard lock(m_lock);
    return m_history.redoCount() > 0;
}

void ControlEngine::loadedLoop()
{
    {
        std::lock_guard lock(m_lock);
        keepSidesLocked(false);
        m_versions.record = ++m_lastVersion;
        publishLocked();
    }
    renderRecordCurve();
}

ControlEngine::SidesState ControlEngine::sides() const
{
    std::lock_guard lock(m_lock);
    SidesState sides;
    sides.recordPieces = m_recordLoop.pieces();
    sides.recordTakes = m_recordLoop.takeCount();
    sides.recordCurve = m_recordCurve;
    sides.outputPieces = m_outputLoop.pieces();
    sides.outputTakes = m_outputLoop.takeCount();
    sides.outputCurve = m_outputCurve;
    sides.outputBeats = m_outputPosition.beatCount;
    sides.recordVersion = m_versions.record;
    sides.outputVersion = m_versions.output;
    sides.playedVersion = m_versions.played;
    return sides;
}

void ControlEngine::setSides(const SidesState& sides)
{
    // curveOf: the curve as given where it is one, else drawn from the side's loop.
    const auto curveOf = [](const std::vector<float>& given, const PlayLoop& loop) {
        if (given.size() == curveSize &&
            std::all_of(given.begin(), given.end(), [](float v) { return std::isfinite(v); }))
            return given;
        std::vector<float> curve(curveSize);
        for (std::size_t i = 0; i < curveSize; ++i)
            curve[i] = loop.valueAt(static_cast<double>(i) / static_cast<double>(curveSize));
        return curve;
    };
    std::lock_guard lock(m_lock);
    keepSidesLocked(false);
    m_recordLoop.assign(sides.recordPieces, sides.recordTakes);
    m_outputLoop.assign(sides.outputPieces, sides.outputTakes);
    m_recordCurve = curveOf(sides.recordCurve, m_recordLoop);
    m_outputCurve = curveOf(sides.outputCurve, m_outputLoop);
    m_curvesChanged = true;
    m_outputPosition.beatCount = std::clamp(sides.outputBeats, minBeatCount, maxBeatCount);
    // A side that plays something holds a recording: one without a version gets a new one.
    m_lastVersion = std::max({m_lastVersion, sides.recordVersion, sides.outputVersion, sides.playedVersion});
    const auto versionOf = [&](const PlayLoop& loop, unsigned given) {
        return given != 0 || loop.pieces().empty() ? given : ++m_lastVersion;
    };
    m_versions.record = versionOf(m_recordLoop, sides.recordVersion);
    m_versions.output = versionOf(m_outputLoop, sides.outputVersion);
    m_versions.played = std::max(sides.playedVersion, m_versions.output);
    publishLocked();
}

void ControlEngine::setInterpolation(int mode)
{
    setInterpolationMode(mode);
    renderRecordCurve();
}

void ControlEngine::renderRecordCurve()
{
    std::lock_guard lock(m_lock);
    m_buffer.render(m_recordCurve, interpolation());
    m_curvesChanged = true;
    m_recordLoop.reserve(m_buffer.sampleCount());
    m_recordLoop.build(m_buffer, interpolation());
    publishLocked();
}

void ControlEngine::prepare()
{
    const std::size_t count = m_buffer.sampleCount();
    std::lock_guard lock(m_lock);
    // need: sample positions; a loop of n pieces is built from n - 1 of them.
    const auto makeRoom = [](PlayLoop& loop, std::size_t need) {
        if (loop.capacity() < need + 1)
            loop.reserve(std::max<std::size_t>(2 * need, 1024));
    };
    makeRoom(m_recordLoop, count);
    makeRoom(m_outputLoop, count);
    // An undo exchanges the play data with a kept state's, building room included: the kept
    // states need room for the copy that keeps the sides, and for the recordings after an undo.
    const std::size_t kept = std::max({count, m_recordLoop.pieces().size(), m_outputLoop.pieces().size()});
    for (Sides& sides : m_history.slots()) {
        makeRoom(sides.recordLoop, kept);
        makeRoom(sides.outputLoop, kept);
    }
}

ControlEngine::PlayedSides ControlEngine::playedSides() const
{
    PlayedSides sides;
    for (;;) {
        std::uint64_t recordGeneration = 0;
        std::uint64_t outputGeneration = 0;
        std::size_t recordCount = 0;
        std::size_t outputCount = 0;
        {
            std::lock_guard lock(m_lock);
            recordGeneration = m_recordLoop.generation();
            outputGeneration = m_outputLoop.generation();
            recordCount = m_recordLoop.pieces().size();
            outputCount = m_outputLoop.pieces().size();
        }
        // Room made outside the lock, its memory touched: the copy under it is a copy only.
        sides.record.pieces.resize(recordCount);
        sides.output.pieces.resize(outputCount);
        const auto unchanged = [&] {
            return m_recordLoop.generation() == recordGeneration && m_outputLoop.generation() == outputGeneration;
        };
        const auto copied = [&](const PlayLoop& loop, std::vector<PlayLoop::Piece>& into) {
            for (std::size_t at = 0; at < into.size(); at += CopyChunk) {
                while (m_tickWaiting.load(std::memory_order_relaxed))
                    std::this_thread::yield();
                std::lock_guard lock(m_lock);
                if (!unchanged())
                    return false;
                const auto from = loop.pieces().begin() + static_cast<std::ptrdiff_t>(at);
                const std::size_t count = std::min(CopyChunk, into.size() - at);
                std::copy_n(from, count, into.begin() + static_cast<std::ptrdiff_t>(at));
            }
            return true;
        };
        if (!copied(m_recordLoop, sides.record.pieces) || !copied(m_outputLoop, sides.output.pieces))
            continue;
        std::lock_guard lock(m_lock);
        if (!unchanged())
            continue;
        sides.record.takeCount = m_recordLoop.takeCount();
        sides.record.beatCount = m_recordPosition.beatCount;
        sides.output.takeCount = m_outputLoop.takeCount();
        sides.output.beatCount = m_outputPosition.beatCount;
        sides.takeReady = m_versions.record > m_versions.played;
        return sides;
    }
}

bool ControlEngine::restoreSides(const PlayedSides& sides)
{
    std::lock_guard lock(m_lock);
    bool accepted = true;
    const auto restore = [&accepted](const PlayedSide& side, PlayLoop& loop, std::vector<float>& curve,
                                     BeatPosition& position) {
        accepted = loop.assign(side.pieces, side.takeCount) && accepted;
        const double last = static_cast<double>(curve.size() - 1);
        for (std::size_t i = 0; i < curve.size(); ++i)
            curve[i] = loop.valueAt(static_cast<double>(i) / last);
        position.beatCount = std::clamp(side.beatCount, minBeatCount, maxBeatCount);
    };
    restore(sides.record, m_recordLoop, m_recordCurve, m_recordPosition);
    restore(sides.output, m_outputLoop, m_outputCurve, m_outputPosition);
    m_curvesChanged = true;
    publishRecordBeats();
    // Each loop is a version of its own; a take ready to drop is newer than anything played.
    m_versions.output = m_outputLoop.pieces().empty() ? 0 : ++m_lastVersion;
    m_versions.record = m_recordLoop.pieces().empty() ? 0 : ++m_lastVersion;
    m_versions.played = sides.takeReady ? m_versions.output : std::max(m_versions.record, m_versions.output);
    publishLocked();
    return accepted;
}

TimeBase& ControlEngine::timeBase() const
{
    return m_midiSystem.timeBase();
}

std::vector<PlayLoop::Piece> ControlEngine::recordPieces() const
{
    std::lock_guard lock(m_lock);
    return m_recordLoop.pieces();
}

std::vector<PlayLoop::Piece> ControlEngine::outputPieces() const
{
    std::lock_guard lock(m_lock);
    return m_outputLoop.pieces();
}

void ControlEngine::readSnapshot(Snapshot& snapshot) const
{
    snapshot.recording = recording();
    snapshot.current = m_buffer.current();
    const ShownPositions positions = m_shownPositions.load();
    snapshot.recordPosition = positions.record;
    snapshot.outputPosition = positions.output;
    // The curves read after the version are at least as new as it: a newer copy is copied again.
    const unsigned version = m_curveVersion.load(std::memory_order_acquire);
    if (version == snapshot.curveVersion && snapshot.recordCurve.size() == curveSize &&
        snapshot.outputCurve.size() == curveSize)
        return;
    const ShownCurves curves = m_shownCurves.load();
    snapshot.recordCurve.assign(curves.record.begin(), curves.record.end());
    snapshot.outputCurve.assign(curves.output.begin(), curves.output.end());
    snapshot.curveVersion = version;
}

BeatPosition ControlEngine::recordPosition() const
{
    std::lock_guard lock(m_lock);
    return m_recordPosition;
}

BeatPosition ControlEngine::outputPosition() const
{
    std::lock_guard lock(m_lock);
    return m_outputPosition;
}

std::vector<float> ControlEngine::recordCurve() const
{
    std::lock_guard lock(m_lock);
    return m_recordCurve;
}

std::vector<float> ControlEngine::outputCurve() const
{
    std::lock_guard lock(m_lock);
    return m_outputCurve;
}

bool ControlEngine::lastTakeComplete() const
{
    const unsigned current = m_buffer.current();
    return current == m_buffer.takeCount() - 1 && m_buffer.take(current).complete();
}

float ControlEngine::outputLevel(const OutputInputs& inputs)
{
    const float lo = static_cast<float>(inputs.outputMin) / 1000.0f;
    const float hi = static_cast<float>(inputs.outputMax) / 1000.0f;
    const float mix = static_cast<float>(inputs.mix) / 1000.0f;
    const float range = std::max(hi - lo, 0.0f);
    const float b = inputs.outputValue;
    const float r = mixResult(inputs.mixMode, inputs.recordValue, b);
    float out = b * (1.0f - mix) + mix * r;
    out = out * range + lo;
    return out * 127.0f;
}

int ControlEngine::sevenBit(float scaled)
{
    if (!(scaled > 0.0f))
        return 0;
    if (scaled >= 127.0f)
        return 127;
    return static_cast<int>(scaled);
}

} // namespace rondel
