#include "looper/ControllerFeedback.h"

#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"
#include "timing/TimeBase.h"

#include <algorithm>

namespace rondel {

ControllerFeedback::ControllerFeedback(MidiSystem& system)
    : m_system(system)
{
    m_system.feedbackRoutes().addListener(DeviceListener::of<&ControllerFeedback::onRouteChanged>(this));
    m_system.addPresenceListener(DeviceListener::of<&ControllerFeedback::onPresenceChanged>(this));
}

ControllerFeedback::~ControllerFeedback()
{
    m_system.feedbackRoutes().removeListener(DeviceListener::of<&ControllerFeedback::onRouteChanged>(this));
    m_system.removePresenceListener(DeviceListener::of<&ControllerFeedback::onPresenceChanged>(this));
    m_sendTo.store(nullptr, std::memory_order_release);
    if (m_output)
        m_output->close();
}

void ControllerFeedback::bind(const ControllerAddress& address)
{
    const bool bound = address.device && address.device->isInput() && address.hasController == 1 &&
                       address.channel >= 1 && address.channel <= 16 && address.controller >= 0 &&
                       address.controller <= 127;
    m_address = bound ? address : ControllerAddress{};
    m_word.store(bound ? static_cast<unsigned>(0xB0 | (address.channel - 1) | (address.controller << 8)) : 0u,
                 std::memory_order_release);
    // A new controller gets the state even on the same output.
    if (m_output) {
        m_sendTo.store(nullptr, std::memory_order_release);
        m_output->close();
        m_output.reset();
    }
    follow();
}

void ControllerFeedback::follow()
{
    std::shared_ptr<MidiOutputDevice> output;
    if (m_address.device)
        output = m_system.feedbackRoutes().outputFor(m_address.device->name());
    if (output == m_output)
        return;
    m_sendTo.store(nullptr, std::memory_order_release);
    if (m_output)
        m_output->close();
    m_output.reset();
    if (!output || !output->open())
        return;
    m_output = std::move(output);
    m_sendTo.store(m_output.get(), std::memory_order_release);
    resend();
}

void ControllerFeedback::onRouteChanged(const std::shared_ptr<MidiDevice>&)
{
    follow();
}

void ControllerFeedback::onPresenceChanged(const std::shared_ptr<MidiDevice>& device)
{
    // The feedback output came back (a controller plugged in again): its lights show the state.
    if (device && m_output && device.get() == static_cast<MidiDevice*>(m_output.get()) && device->present())
        resend();
}

void ControllerFeedback::setState(bool on)
{
    m_state.store(on, std::memory_order_relaxed);
    sendNow(on ? On : Off);
}

void ControllerFeedback::setEnabled(bool on)
{
    if (!on)
        sendNow(Off);
    m_enabled.store(on, std::memory_order_relaxed);
    if (on)
        resend();
}

void ControllerFeedback::resend()
{
    sendNow(state() ? On : Off);
}

void ControllerFeedback::flash(double seconds)
{
    const double now = m_system.timeBase().now();
    sendAt(On, now);
    sendAt(Off, now + seconds);
}

bool ControllerFeedback::sendNow(int value)
{
    return sendAt(value, m_system.timeBase().now());
}

bool ControllerFeedback::sendAt(int value, double time)
{
    const unsigned word = m_word.load(std::memory_order_acquire);
    MidiOutputDevice* output = m_sendTo.load(std::memory_order_acquire);
    if (word == 0 || output == nullptr || !m_enabled.load(std::memory_order_relaxed))
        return false;
    const auto data = static_cast<unsigned>(std::clamp(value, 0, 127));
    return output->sendAt(word | (data << 16), m_system.timeBase().pointAt(time));
}

} // namespace rondel
