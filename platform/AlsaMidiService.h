#pragma once
// AlsaMidiService: MidiService on the ALSA sequencer, through RtMidi. The ports of the other
// sequencer clients are listed once, at construction, under stable names (RtMidi's trailing
// " client:port" address removed, since the numbers change between runs while bindings and
// settings are stored by name). Every open port is one RtMidi object, that is one sequencer client
// named after our client, whose ports are never listed.
//
// Input: RtMidi's input thread converts each short message to a word and calls the callback on
// that thread. The stamp is the sequencer's own time stamp of the event (RtMidi hands it on as a
// delta to the message before, in whole microseconds; summed, they give the queue time of each
// event exactly) placed on the steady clock: the offset between the two clocks is the smallest
// (arrival on the steady clock - queue time) seen since startInput, so the stamp never carries
// the input thread's wake-up delay once one message was read promptly, and is never later than
// the arrival.
// Output: RtMidi's output object is not thread-safe, so each output port has a mutex held only for
// the send itself. sendShort sends at once on the calling thread. sendShortAt queues the message
// in one bounded queue of the service (kQueueSize, no allocation), which a sender thread of the
// service (timer slack lowered) sends when its time comes, in the order handed over; a message
// sent at once does not wait for the queue.
//
// Threads: as MidiService. No RtMidi exception leaves this class.

#include "platform/MidiService.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
    bool sendShortAt(MidiHandle handle, std::uint32_t word, TimePoint when) override;
    bool closeOutput(MidiHandle handle) override;

  private:
    struct PortName;
    struct InputPort;
    struct OutputPort;

    // Timed: a message waiting in the send queue.
    struct Timed {
        MidiHandle handle;
        std::uint32_t word;
        TimePoint when;
    };
    static constexpr std::size_t kQueueSize = 1024;

    explicit AlsaMidiService(std::string clientName);
    void enumerate();
    // runSender: the sender thread: sends each queued message at its time.
    void runSender();
    InputPort* inputOf(MidiHandle handle);
    // onInputMessage: RtMidi's input thread, once per incoming message of an open input port.
    static void onInputMessage(double deltaSeconds, std::vector<unsigned char>* message, void* port);

    std::string m_clientName;
    std::vector<std::unique_ptr<InputPort>> m_inputs;
    std::vector<std::unique_ptr<OutputPort>> m_outputs;
    std::uint32_t m_serial = 0;

    std::mutex m_queueLock; // held only to put in or take out one message
    std::condition_variable m_queueChanged;
    std::array<Timed, kQueueSize> m_queue{};
    std::size_t m_queueHead = 0;  // guarded by m_queueLock
    std::size_t m_queueCount = 0; // guarded by m_queueLock
    bool m_quit = false;          // guarded by m_queueLock
    std::thread m_sender;         // started by the first sendShortAt
};

} // namespace rondel::platform
