#include "loop/ControlEngine.h"

#include "loop/MixMode.h"
#include "midi/MidiSystem.h"

#include <algorithm>
#include <cmath>

namespace rondel {

ControlEngine::ControlEngine(RowControls& controls, MidiSystem& midiSystem)
    : m_controls(controls)
    , m_midiSystem(midiSystem)
    , m_recordCurve(curveSize, 0.0f)
    , m_outputCurve(curveSize, 0.0f)
{
    m_recordPosition.update(0.0, 1.0);
    m_outputPosition.update(0.0, 1.0);
}

void ControlEngine::tick(double time, double period)
{
    std::unique_lock lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return;

    ToggleRequests requests;
    bool drop = m_controls.isPressed(Toggle::Drop);
    bool swap = m_controls.isPressed(Toggle::Swap);
    bool rec = m_controls.isPressed(Toggle::Rec);

    m_recordPosition.update(time, period);
    m_outputPosition.update(time, period);
    m_recordStamp.store(m_recordPosition.position, std::memory_order_relaxed);

    if (m_recording.load(std::memory_order_relaxed)) {
        m_buffer.advance(m_recordPosition.position);
        if (lastTakeComplete() || !rec) {
            if (m_buffer.dirty()) {
                m_buffer.render(m_recordCurve, interpolation());
                const AutoMode autoMode = this->autoMode();
                if (autoMode == AutoMode::AutoDrop) {
                    drop = true;
                    if (!m_outputPosition.wrapped)
                        requests.add(Toggle::Drop, true);
                } else if (autoMode == AutoMode::AutoSwap) {
                    swap = true;
                    if (!m_outputPosition.wrapped)
                        requests.add(Toggle::Swap, true);
                }
            }
            requests.add(Toggle::Rec, false);
            rec = false;
            m_recording.store(false, std::memory_order_release);
        }
    }

    if (m_recordPosition.wrapped && !m_recording.load(std::memory_order_relaxed) && rec) {
        m_buffer.clear();
        const int pending = m_pendingValue.load(std::memory_order_relaxed);
        if (pending >= 0)
            m_buffer.record(static_cast<float>(pending) / 127.0f, 0.0);
        m_recording.store(true, std::memory_order_release);
    }

    if (m_outputPosition.wrapped) {
        if (swap) {
            std::swap(m_recordCurve, m_outputCurve);
            std::swap(m_recordPosition, m_outputPosition);
            m_recordStamp.store(m_recordPosition.position, std::memory_order_relaxed);
            requests.add(Toggle::Swap, false);
        }
        if (drop) {
            m_outputPosition = m_recordPosition;
            m_outputCurve = m_recordCurve;
            requests.add(Toggle::Drop, false);
        }
        if (m_controls.isPressed(Toggle::Clear)) {
            std::fill(m_outputCurve.begin(), m_outputCurve.end(), 0.0f);
            requests.add(Toggle::Clear, false);
        }
    }

    int value = -1;
    if (!m_controls.isPressed(Toggle::Mute)) {
        OutputInputs inputs;
        inputs.recordValue = curveValue(m_recordCurve, m_recordPosition);
        inputs.outputValue = curveValue(m_outputCurve, m_outputPosition);
        inputs.mixMode = mixMode();
        inputs.outputMin = m_controls.sliderValue(Slider::OutputMin);
        inputs.outputMax = m_controls.sliderValue(Slider::OutputMax);
        inputs.mix = m_controls.sliderValue(Slider::Mix);
        value = outputValue(inputs);
    }
    lock.unlock();

    for (std::size_t i = 0; i < requests.count; ++i)
        m_controls.postToggle(requests.items[i].toggle, requests.items[i].on);
    if (value >= 0)
        m_controls.send(value);
}

void ControlEngine::onInputValue(double, int value)
{
    value = std::clamp(value, 0, 127);
    if (m_recording.load(std::memory_order_acquire)) {
        m_buffer.record(static_cast<float>(value) / 127.0f, m_recordStamp.load(std::memory_order_relaxed));
        if (lastTakeComplete()) {
            // The recording is over before the tick notices: controls bound to the recorded
            // controllers react again at once. If the GUI thread is claiming or releasing right
            // now, its own release (Rec is released at the next tick) does the work.
            std::unique_lock lock(m_claimLock, std::try_to_lock);
            if (lock.owns_lock())
                releaseClaimsLocked();
        }
    } else if (m_controls.isPressed(Toggle::Rec)) {
        m_pendingValue.store(value, std::memory_order_relaxed);
    }
}

void ControlEngine::recToggled(bool pressed)
{
    std::lock_guard lock(m_claimLock);
    releaseClaimsLocked();
    if (pressed) {
        for (std::size_t i = 0; i < m_claimedPaths.size(); ++i) {
            m_claimedPaths[i] = m_controls.inputPath(static_cast<int>(i));
            if (!m_claimedPaths[i].empty())
                m_midiSystem.claim(m_claimedPaths[i]);
        }
        m_claimsHeld = true;
    } else {
        m_pendingValue.store(-1, std::memory_order_relaxed);
    }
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
}

void ControlEngine::readSnapshot(Snapshot& snapshot) const
{
    std::lock_guard lock(m_lock);
    snapshot.recording = recording();
    snapshot.current = m_buffer.current();
    snapshot.recordPosition = m_recordPosition;
    snapshot.outputPosition = m_outputPosition;
    snapshot.recordCurve = m_recordCurve;
    snapshot.outputCurve = m_outputCurve;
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

float ControlEngine::curveValue(const std::vector<float>& curve, const BeatPosition& position) const
{
    const auto last = static_cast<double>(curve.size() - 1);
    const double at = last * position.position;
    const auto index = static_cast<std::size_t>(at > 0.0 ? std::min(at, last) : 0.0);
    return curve[index];
}

int ControlEngine::outputValue(const OutputInputs& inputs)
{
    const float lo = static_cast<float>(inputs.outputMin) / 1000.0f;
    const float hi = static_cast<float>(inputs.outputMax) / 1000.0f;
    const float mix = static_cast<float>(inputs.mix) / 1000.0f;
    const float range = std::max(hi - lo, 0.0f);
    const float b = inputs.outputValue;
    const float r = mixResult(inputs.mixMode, inputs.recordValue, b);
    float out = b * (1.0f - mix) + mix * r;
    out = out * range + lo;
    const float scaled = out * 127.0f;
    if (!(scaled > 0.0f))
        return 0;
    if (scaled >= 127.0f)
        return 127;
    return static_cast<int>(scaled);
}

} // namespace rondel
