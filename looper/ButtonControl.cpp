#include "looper/ButtonControl.h"

namespace rondel {

ButtonControl::ButtonControl(MidiSystem& system)
    : m_feedback(system)
    , m_binding(system, ControllerListener::of<&ButtonControl::onControllerValue>(this))
{
}

ButtonControl::~ButtonControl()
{
    m_binding.detach();
}

void ButtonControl::press(double stamp, bool flash)
{
    m_stamp.store(stamp, std::memory_order_relaxed);
    m_presses.fetch_add(1, std::memory_order_release);
    if (flash)
        m_feedback.flash(FlashSeconds);
    if (m_notice)
        m_notice(m_noticeContext, stamp);
}

unsigned ButtonControl::take(double& stamp)
{
    const unsigned presses = m_presses.exchange(0, std::memory_order_acquire);
    stamp = m_stamp.load(std::memory_order_relaxed);
    return presses;
}

bool ButtonControl::bind(std::string_view path)
{
    const bool taken = m_binding.bind(path);
    m_feedback.bind(m_binding.address());
    return taken;
}

void ButtonControl::setNotice(Notice notice, void* context)
{
    m_notice = notice;
    m_noticeContext = context;
}

void ButtonControl::onControllerValue(const std::shared_ptr<MidiDevice>&, int, int, int value, double time)
{
    if (value == 0 || m_binding.isClaimed())
        return;
    press(time);
}

} // namespace rondel
