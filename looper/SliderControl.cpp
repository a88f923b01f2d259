#include "looper/SliderControl.h"

#include <algorithm>

namespace rondel {

SliderControl::SliderControl(MidiSystem& system, int value)
    : m_value(std::clamp(value, Min, Max))
    , m_binding(system, ControllerListener::of<&SliderControl::onControllerValue>(this))
{
}

SliderControl::~SliderControl()
{
    m_binding.detach();
}

void SliderControl::set(int value)
{
    m_value.store(std::clamp(value, Min, Max), std::memory_order_release);
    m_takeover.sliderSet();
    m_version.fetch_add(1, std::memory_order_acq_rel);
}

void SliderControl::setSoftTakeover(bool on)
{
    m_takeover.setEnabled(on);
    m_takeover.sliderSet();
    m_version.fetch_add(1, std::memory_order_acq_rel);
}

void SliderControl::onControllerValue(const std::shared_ptr<MidiDevice>&, int, int, int value, double)
{
    if (m_binding.isClaimed())
        return;
    value = std::clamp(value, 0, 127);
    const int target = static_cast<int>(Min + value / 127.0 * (Max - Min));
    // A knob that has not picked the slider up yet only says where it is.
    if (m_takeover.offer(value, sliderSteps(m_value.load(std::memory_order_acquire), Min, Max)))
        m_value.store(target, std::memory_order_release);
    m_version.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace rondel
