// The stable names of ALSA ports: bindings and settings are stored by port name, so the client and
// port numbers that RtMidi appends (and that change between runs) must not be part of it.

#include "platform/AlsaMidiService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rondel::platform {
namespace {

TEST(AlsaMidiServiceTest, StablePortNameDropsOnlyATrailingClientPortAddress)
{
    struct Case {
        std::string rtMidi;
        std::string stable;
    };
    const std::vector<Case> cases = {
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
        {"nanoKONTROL2:nanoKONTROL2 MIDI 1 24:0", "nanoKONTROL2:nanoKONTROL2 MIDI 1"},
        {"Client 128:Port 128:12", "Client 128:Port"},
        {"Synth:Out1:2", "Synth:Out1:2"},          // no space before the address
        {"Synth:Out 12", "Synth:Out 12"},          // a number without client:port
        {"Synth:Out :0", "Synth:Out :0"},          // no client number
        {"Synth:Out 14:", "Synth:Out 14:"},        // no port number
        {"14:0", "14:0"},                          // nothing before the address
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AlsaMidiService::stablePortName(c.rtMidi), c.stable) << "for \"" << c.rtMidi << "\"";
    }
}

} // namespace
} // namespace rondel::platform
