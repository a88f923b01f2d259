#include "looper/ToggleControl.h"

#include "midi/MidiSystem.h"
#include "timing/TimeBase.h"

namespace rondel {

ToggleControl::ToggleControl(MidiSystem& system)
    : m_system(system)
    , m_feedback(system)
    , m_binding(system, ControllerListener::of<&ToggleControl::onControllerValue>(this))
{
}

ToggleControl::~ToggleControl()
{
    // No value arrives once the listener is gone.
    m_binding.detach();
}

bool ToggleControl::set(bool on, double stamp)
{
    if (m_state.exchange(on, std::memory_order_acq_rel) == on)
        return false;
    changed(on, stamp);
    return true;
}

bool ToggleControl::click(bool on)
{
    return set(on, m_system.timeBase().now());
}

void ToggleControl::flip(double stamp)
{
    bool was = m_state.load(std::memory_order_acquire);
    while (!m_state.compare_exchange_weak(was, !was, std::memory_order_acq_rel))
        ;
    const bool on = !was;
    changed(on, stamp);
}

void ToggleControl::changed(bool on, double stamp)
{
    m_stamp.store(stamp, std::memory_order_release);
    m_version.fetch_add(1, std::memory_order_acq_rel);
    m_feedback.setState(on);
    if (m_notice)
        m_notice(m_noticeContext, on);
}

bool ToggleControl::bind(std::string_view path)
{
    const bool taken = m_binding.bind(path);
    m_feedback.bind(m_binding.address());
    return taken;
}

void ToggleControl::setNotice(Notice notice, void* context)
{
    m_notice = notice;
    m_noticeContext = context;
}

void ToggleControl::onControllerValue(const std::shared_ptr<MidiDevice>&, int, int, int value, double time)
{
    if (value == 0 || m_binding.isClaimed())
        return;
    flip(time);
}

} // namespace rondel
