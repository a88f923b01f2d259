/*
 * Delivers controller values to the listeners registered on one slot. Delivery holds the slot's
 * lock shared during the listener calls, so removeListener, which needs it exclusively, returns
 * only when no delivery on that slot is still calling the listener. Numbers outside 0..127 are
 * ignored, and lastValue answers -1 for them.
 */
#include "midi/MidiChannel.h"

#include "midi/MidiDevice.h"

#include <algorithm>
#include <mutex>

namespace rondel {

namespace {

bool isController(int controller)
{
    return controller >= 0 && controller < 128;
}

} // namespace

void MidiChannel::addListener(int controller, const ControllerListener& listener)
{
    if (!isController(controller) || listener.function == nullptr)
        return;
    ControllerSlot& slot = m_slots[static_cast<std::size_t>(controller)];
    std::unique_lock lock(slot.lock);
    slot.listeners.push_back(listener);
}

void MidiChannel::removeListener(int controller, const ControllerListener& listener)
{
    if (!isController(controller))
        return;
    ControllerSlot& slot = m_slots[static_cast<std::size_t>(controller)];
    std::unique_lock lock(slot.lock);
    std::erase(slot.listeners, listener);
}

void MidiChannel::dispatch(const std::shared_ptr<MidiDevice>& device, int controller, int value, double time)
{
    if (!isController(controller))
        return;
    ControllerSlot& slot = m_slots[static_cast<std::size_t>(controller)];
    // The notice goes out before the slot is locked and the value stored, so lastValue still reads
    // -1 during it. Without a device the notice is skipped, but the slot's listeners are called.
    if (device && slot.lastValue.load(std::memory_order_relaxed) == -1)
        device->notifyNewController(m_number, controller, value, time);

    std::shared_lock lock(slot.lock);
    // Stored before the calls, so a listener that reads lastValue gets this value.
    slot.lastValue.store(value, std::memory_order_relaxed);
    for (const ControllerListener& listener : slot.listeners)
        listener(device, m_number, controller, value, time);
}

int MidiChannel::lastValue(int controller) const
{
    if (!isController(controller))
        return -1;
    return m_slots[static_cast<std::size_t>(controller)].lastValue.load(std::memory_order_relaxed);
}

} // namespace rondel
