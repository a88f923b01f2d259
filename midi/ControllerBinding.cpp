#include "midi/ControllerBinding.h"

#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"

#include <array>
#include <thread>
#include <utility>

namespace rondel {

ControllerBinding::ControllerBinding(MidiSystem& system, ControllerListener listener)
    : m_system(system)
    , m_listener(listener)
{
}

ControllerBinding::~ControllerBinding()
{
    detach();
    delete m_published.load();
}

bool ControllerBinding::isClaimed() const
{
    std::array<char, 1024> path;
    const std::size_t length = formatPath(m_address, path.data(), path.size());
    return length > 0 && m_system.isClaimed(std::string_view(path.data(), length));
}

bool ControllerBinding::bind(std::string_view path)
{
    detach();
    // A stored path to a port that is not there (yet) keeps its device, listed absent.
    m_system.expect(path);
    ControllerAddress resolved;
    const bool taken = m_system.resolve(path, resolved);
    m_address = std::move(resolved);
    // The open reference is taken only for a controller; a device or channel address holds none.
    if (taken && m_address.hasController == 1 && m_address.device->open()) {
        m_holdsOpen = true;
        if (m_listener.function != nullptr) {
            m_address.device->channel(m_address.channel).addListener(m_address.controller, m_listener);
            m_listening = true;
        }
    }
    publish();
    return taken;
}

void ControllerBinding::detach()
{
    if (m_listening) {
        // Waits for a delivery running on this slot, so no listener call sees the address change.
        m_address.device->channel(m_address.channel).removeListener(m_address.controller, m_listener);
        m_listening = false;
    }
    // Only a reference this binding took is given back: a failed open leaves the device's count
    // to its other users.
    if (m_holdsOpen) {
        m_address.device->close();
        m_holdsOpen = false;
    }
}

void ControllerBinding::sendControllerValue(int value)
{
    send(value, nullptr);
}

void ControllerBinding::sendControllerValueAt(int value, platform::TimePoint when)
{
    send(value, &when);
}

void ControllerBinding::send(int value, const platform::TimePoint* when)
{
    // Mark the snapshot, then check it is still the published one: a publish that replaced it
    // after the check sees the mark and waits before freeing it.
    const ControllerAddress* address = m_published.load();
    for (;;) {
        m_inUse.store(address);
        const ControllerAddress* published = m_published.load();
        if (published == address)
            break;
        address = published;
    }
    if (address != nullptr && address->device && address->hasController == 1 && address->controller >= 0 &&
        !address->device->isInput() && address->device->openCount() > 0) {
        const MidiShortMessage word = midi::controlChange(address->channel, address->controller, value & 0xFF);
        if (word != m_lastWord.load(std::memory_order_relaxed)) {
            // Only a word the port took is the last word sent: a refused one goes out again at the
            // next call with that value instead of being taken for sent.
            auto& output = static_cast<MidiOutputDevice&>(*address->device);
            const bool taken = when != nullptr ? output.sendAt(word, *when) : output.send(word);
            if (taken)
                m_lastWord.store(word, std::memory_order_relaxed);
        }
    }
    m_inUse.store(nullptr);
}

void ControllerBinding::publish()
{
    const ControllerAddress* replaced = m_published.exchange(new ControllerAddress(m_address));
    while (replaced != nullptr && m_inUse.load() == replaced)
        std::this_thread::yield();
    delete replaced;
}

} // namespace rondel
