/*
 * Maps input names to chosen output names and looks the devices up in the system's port lists on
 * each call. An input without an entry uses the output of its own name. A change is stored before
 * the listeners run, so one that calls outputFor already gets the new output.
 */
#include "midi/FeedbackRoutes.h"

#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"

#include <algorithm>

namespace rondel {

void FeedbackRoutes::setRoute(const std::string& input, const std::string& output)
{
    const std::string before = route(input);
    if (output.empty())
        m_routes.erase(input);
    else
        m_routes[input] = output;
    // Setting the same output again, or clearing a route never set, calls no listener.
    if (before == output)
        return;
    // Stays empty when no listed input has this name; the listeners are still called.
    std::shared_ptr<MidiDevice> device;
    for (unsigned i = 0; i < m_system.inputCount() && !device; ++i) {
        if (m_system.input(i)->name() == input)
            device = m_system.input(i);
    }
    // A listener may remove itself while being called: walk a copy.
    const std::vector<DeviceListener> listeners = m_listeners;
    for (const DeviceListener& listener : listeners)
        listener(device);
}

std::string FeedbackRoutes::route(const std::string& input) const
{
    const auto found = m_routes.find(input);
    return found == m_routes.end() ? std::string() : found->second;
}

std::shared_ptr<MidiOutputDevice> FeedbackRoutes::outputFor(const std::string& input) const
{
    std::string name = route(input);
    if (name.empty())
        name = input;
    // A chosen name that matches no output gives an empty pointer, without falling back to the
    // same-name output.
    for (unsigned i = 0; i < m_system.outputCount(); ++i) {
        std::shared_ptr<MidiOutputDevice> output = m_system.output(i);
        if (output->name() == name)
            return output;
    }
    return {};
}

void FeedbackRoutes::addListener(const DeviceListener& listener)
{
    m_listeners.push_back(listener);
}

void FeedbackRoutes::removeListener(const DeviceListener& listener)
{
    std::erase(m_listeners, listener);
}

} // namespace rondel
