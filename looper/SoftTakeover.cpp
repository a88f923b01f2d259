#include "looper/SoftTakeover.h"

#include <cmath>

namespace rondel {

bool SoftTakeover::offer(int value, double sliderSteps)
{
    const int previous = m_knob.exchange(value, std::memory_order_acq_rel);
    if (!m_enabled.load(std::memory_order_acquire) || m_engaged.load(std::memory_order_acquire))
        return true;
    const double offset = value - sliderSteps;
    const bool near = std::abs(offset) <= PickUpSteps;
    // The slider's value lies between the previous value and this one: the knob passed it.
    const bool passed = previous != NoKnob && (previous - sliderSteps) * offset < 0.0;
    if (!near && !passed)
        return false;
    m_engaged.store(true, std::memory_order_release);
    return true;
}

double sliderSteps(int value, int min, int max)
{
    if (max <= min)
        return 0.0;
    return static_cast<double>(value - min) * 127.0 / static_cast<double>(max - min);
}

} // namespace rondel
