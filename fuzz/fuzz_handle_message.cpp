// Arbitrary 32-bit words into handleMessage of an input device with a listener on every slot and a
// new-controller listener, and the same words with arbitrary stamps through the platform input
// callback of the open port. Every delivered call must carry a channel, controller and value in
// range, and the new-controller notice must come at most once per controller.

#include "midi/Listeners.h"
#include "midi/MidiDevice.h"
#include "midi/MidiShortMessage.h"
#include "midi/MidiSystem.h"
#include "tests/support/InProcessMidiService.h"
#include "timing/TimeBase.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using namespace rondel;

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

struct Probe {
    std::array<int, 16 * 128> notices{};
    void onValue(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value, double time)
    {
        check(device != nullptr);
        check(channel >= 1 && channel <= 16);
        check(controller >= 0 && controller <= 127);
        check(value >= 0 && value <= 127);
        check(time >= 0.0);
    }
    void onNewController(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value, double time)
    {
        onValue(device, channel, controller, value, time);
        check(++notices[static_cast<std::size_t>((channel - 1) * 128 + controller)] == 1);
    }
};

struct Rig {
    Rig()
    {
        service->addInput("Keys");
        system.enumerate();
        device = system.input(0);
        for (int channel = 1; channel <= 16; ++channel)
            for (int controller = 0; controller < 128; ++controller)
                device->channel(channel).addListener(controller, ControllerListener::of<&Probe::onValue>(&probe));
        device->addNewControllerListener(ControllerListener::of<&Probe::onNewController>(&probe));
        device->open();
    }
    TimeBase timeBase{[] { return platform::TimePoint{}; }};
    std::shared_ptr<platform::InProcessMidiService> service = std::make_shared<platform::InProcessMidiService>();
    MidiSystem system{service, timeBase};
    std::shared_ptr<MidiInputDevice> device;
    Probe probe;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Rig rig;
    for (std::size_t at = 0; at + 4 <= size; at += 8) {
        std::uint32_t word = 0;
        std::memcpy(&word, data + at, 4);
        rig.device->handleMessage(word, 1.0);
        if (at + 8 <= size) {
            std::uint32_t stamp = 0;
            std::memcpy(&stamp, data + at + 4, 4);
            rig.service->inject(0, word, std::chrono::microseconds(stamp));
        }
    }
    return 0;
}
