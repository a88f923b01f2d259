// Arbitrary bytes as a controller path, resolved against a system with a few in-process ports
// (one whose name holds "/", one with a non-ASCII name, one name used in both directions). A
// path that resolves must give an address inside its ranges whose own path resolves back to it.

#include "midi/ControllerAddress.h"
#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"
#include "tests/support/InProcessMidiService.h"
#include "timing/TimeBase.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

using namespace rondel;

struct Ports {
    Ports()
    {
        service->addInput("Keys");
        service->addInput("USB/MIDI");
        service->addInput("\xC3\x9C-Port");
        service->addOutput("Synth");
        service->addOutput("Keys");
        system.enumerate();
    }
    TimeBase timeBase{[] { return platform::TimePoint{}; }};
    std::shared_ptr<platform::InProcessMidiService> service = std::make_shared<platform::InProcessMidiService>();
    MidiSystem system{service, timeBase};
};

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Ports ports;
    const std::string_view path(reinterpret_cast<const char*>(data), size);

    const bool input = MidiSystem::isInputPath(path);
    const bool output = MidiSystem::isOutputPath(path);
    check(!(input && output));

    ControllerAddress address;
    if (!ports.system.resolve(path, address)) {
        check(!address.device && address.channel == 0 && address.hasController == 0 && address.controller == -1);
        return 0;
    }
    check(address.device != nullptr);
    check(address.device->isInput() == input && !address.device->isInput() == output);
    check(address.channel >= 0 && address.channel <= 16);
    check(address.hasController == (address.controller >= 0 ? 1 : 0));
    check(address.controller >= -1 && address.controller <= 127);
    check(address.controller < 0 || address.channel >= 1);
    if (address.controller >= 0) {
        ControllerAddress back;
        check(ports.system.resolve(pathOf(address), back));
        check(back.device == address.device && back.channel == address.channel &&
              back.controller == address.controller);
        char buffer[256];
        check(std::string_view(buffer, formatPath(address, buffer, sizeof buffer)) == pathOf(address));
    }
    return 0;
}
