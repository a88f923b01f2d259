#pragma once
// MidiChannel: the 128 controller slots of one channel of one device. Each slot keeps the last value
// delivered and an ordered list of listeners guarded by its own reader/writer lock.
//
// Threads: dispatch on the MIDI input callback thread (shared lock per slot);
// addListener/removeListener on the GUI thread (exclusive lock). A listener must not add or remove
// listeners of the slot it is called from.

#include "midi/Listeners.h"

#include <array>
#include <atomic>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace rondel {

class MidiChannel {
  public:
    MidiChannel() = default;
    virtual ~MidiChannel() = default;
    MidiChannel(const MidiChannel&) = delete;
    MidiChannel& operator=(const MidiChannel&) = delete;

    void setNumber(int number) { m_number = number; }
    int number() const { return m_number; }

    // addListener: appends; the same listener may stand more than once. Controller 0..127.
    void addListener(int controller, const ControllerListener& listener);
    // removeListener: removes every entry equal to listener.
    void removeListener(int controller, const ControllerListener& listener);
    // dispatch: new-controller notice on the first value of the slot, then every slot listener.
    void dispatch(const std::shared_ptr<MidiDevice>& device, int controller, int value, double time);
    // lastValue: -1 until the first Control Change of the controller.
    int lastValue(int controller) const;

  private:
    struct ControllerSlot {
        std::atomic<int> lastValue{-1};
        std::vector<ControllerListener> listeners;
        mutable std::shared_mutex lock;
    };
    int m_number = 0;
    std::array<ControllerSlot, 128> m_slots;
};

} // namespace rondel
