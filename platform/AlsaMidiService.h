#pragma once
// AlsaMidiService: MidiService on the ALSA sequencer, through RtMidi. The ports of the other
// sequencer clients are listed once, at construction, under stable names (RtMidi's trailing
// " client:port" address removed, since the numbers change between runs while bindings and
// settings are stored by name). Every open port is one RtMidi object, that is one sequencer client
// named after our client, whose ports are never listed.
//
// Input: RtMidi's input thread converts each short message to a word and calls the callback on
// that thread. The stamp is the steady clock at arrival minus the steady clock at startInput, in
// ms: it shares its clock with the program's time base, whereas RtMidi's delta times are
// truncated to whole microseconds message by message and would drift against that clock when
// summed over a long run.
// Output: RtMidi's output object is not thread-safe, so each output port has a mutex held only for
// the send itself.
//
// Threads: as MidiService. No RtMidi exception leaves this class.

#include "platform/MidiService.h"

#include <memory>
#include <string>
#include <vector>

namespace rondel::platform {

class AlsaMidiService final : public MidiService {
public:
    // create: the service with a sequencer client named clientName, or null when the sequencer
    // cannot be opened (no /dev/snd/seq, no permission). Prints nothing. GUI thread.
    static std::shared_ptr<AlsaMidiService> create(const std::string& clientName);

    // stablePortName: an RtMidi ALSA port name without its trailing " client:port" address
    // ("Midi Through:Midi Through Port-0 14:0" gives "Midi Through:Midi Through Port-0"); a name
    // without such an address is returned unchanged.
    static std::string stablePortName(const std::string& rtMidiName);

    ~AlsaMidiService() override;
    AlsaMidiService(const AlsaMidiService&) = delete;
    AlsaMidiService& operator=(const AlsaMidiService&) = delete;

    std::string systemName() const override;
    unsigned inputCount() override;
    unsigned outputCount() override;
    bool inputName(unsigned index, std::string& name) override;
    bool outputName(unsigned index, std::string& name) override;
    bool openInput(unsigned index, MidiInputCallback callback, MidiHandle& handle) override;
    bool startInput(MidiHandle handle) override;
    bool stopInput(MidiHandle handle) override;
    bool closeInput(MidiHandle handle) override;
    bool openOutput(unsigned index, MidiHandle& handle) override;
    bool sendShort(MidiHandle handle, std::uint32_t word) override;
    bool closeOutput(MidiHandle handle) override;

private:
    struct PortName;
    struct InputPort;
    struct OutputPort;

    explicit AlsaMidiService(std::string clientName);
    void enumerate();
    InputPort* inputOf(MidiHandle handle);
    // onInputMessage: RtMidi's input thread, once per incoming message of an open input port.
    static void onInputMessage(double deltaSeconds, std::vector<unsigned char>* message, void* port);

    std::string m_clientName;
    std::vector<std::unique_ptr<InputPort>> m_inputs;
    std::vector<std::unique_ptr<OutputPort>> m_outputs;
    std::uint32_t m_serial = 0;
};

} // namespace rondel::platform
