// createSystemMidiService: the chosen MIDI system (by default the ALSA sequencer when it opens,
// else a running JACK server), else a service without ports. One line on stderr says which.

#include "platform/AlsaMidiService.h"
#include "platform/JackMidiService.h"
#include "platform/MidiService.h"

#include <cstdio>

namespace rondel::platform {

namespace {

constexpr const char* kClientName = "Rondel";

// NoMidiService: the service of a machine without a MIDI system: no ports, so every open fails.
class NoMidiService final : public MidiService {
  public:
    std::string systemName() const override { return "none"; }
    unsigned inputCount() override { return 0; }
    unsigned outputCount() override { return 0; }
    bool inputName(unsigned, std::string&) override { return false; }
    bool outputName(unsigned, std::string&) override { return false; }
    bool openInput(unsigned, MidiInputCallback, MidiHandle&) override { return false; }
    bool startInput(MidiHandle) override { return false; }
    bool stopInput(MidiHandle) override { return false; }
    bool closeInput(MidiHandle) override { return false; }
    bool openOutput(unsigned, MidiHandle&) override { return false; }
    bool sendShort(MidiHandle, std::uint32_t) override { return false; }
    bool sendShortAt(MidiHandle, std::uint32_t, TimePoint) override { return false; }
    bool closeOutput(MidiHandle) override { return false; }
};

std::shared_ptr<MidiService> firstAvailable(MidiSystemChoice choice, const std::string& jackServer,
                                            const std::string& asked)
{
    const std::string clientName = asked.empty() ? kClientName : asked;
    if (choice == MidiSystemChoice::Automatic || choice == MidiSystemChoice::Alsa) {
        if (auto alsa = AlsaMidiService::create(clientName)) {
            return alsa;
        }
    }
    if (choice == MidiSystemChoice::Automatic || choice == MidiSystemChoice::Jack) {
        if (auto jack = JackMidiService::create(clientName, jackServer)) {
            const std::string given = jack->clientName();
            if (given != clientName) {
                // Our ports stay listed as kClientName's, so that bindings keep their names; a
                // patchbay finds them under the name the server gave.
                std::fprintf(stderr, "Rondel: a JACK client named %s runs already; ours is named %s\n",
                             clientName.c_str(), given.c_str());
            }
            return jack;
        }
    }
    return nullptr;
}

} // namespace

std::shared_ptr<MidiService> createSystemMidiService(MidiSystemChoice choice, const std::string& jackServer,
                                                     const std::string& clientName)
{
    std::shared_ptr<MidiService> service;
    try {
        service = firstAvailable(choice, jackServer, clientName);
    } catch (...) {
        service.reset();
    }
    if (service) {
        std::fprintf(stderr, "Rondel: MIDI system: %s\n", service->systemName().c_str());
        return service;
    }
    if (choice == MidiSystemChoice::None)
        std::fputs("Rondel: MIDI system: none\n", stderr);
    else
        std::fputs("Rondel: no MIDI system found\n", stderr);
    return std::make_shared<NoMidiService>();
}

} // namespace rondel::platform
