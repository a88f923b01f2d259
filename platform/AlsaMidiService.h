#pragma once
// AlsaMidiService: MidiService on the ALSA sequencer. The service has a sequencer client of its
// own, named clientName, with the ports "in" and "out" that other programs connect to in their
// patchbay: they are listed first, as "<clientName>:in" and "<clientName>:out", and stay for the
// whole run. The ports of the other sequencer clients follow, under stable names (the trailing
// " client:port" address removed, since the numbers change between runs while bindings and
// settings are stored by name). Every open port of another client is reached through one RtMidi
// object, that is one more sequencer client named clientName, whose port is named after the
// device ("from <device>", "to <device>", portNameFor) and never listed.
//
// Devices that come and go: the own client is subscribed to the sequencer's announce port; a
// client or port that starts, exits or changes calls the PortsChangedNotice on the service's
// reader thread. refreshPorts lists the ports again through the own client: a new port is
// appended, a vanished one stays listed as absent, and an open port of ours whose device returns
// under its name is connected to it again.
//
// Input: the own "in" port is stamped by the sequencer on arrival (real time of a queue of the
// own client); the reader thread reads it. Another client's port: RtMidi's input thread converts
// each short message to a word and calls the callback on that thread. Both place the sequencer's
// time on the steady clock the same way: the offset between the two clocks is the smallest
// (arrival on the steady clock - queue time) seen since startInput, so the stamp never carries a
// thread's wake-up delay once one message was read promptly, and is never later than the arrival.
// (RtMidi hands the queue time on as a delta to the message before, in whole microseconds;
// summed, they give the queue time of each event exactly.)
// Input losses: the sequencer tells the own client when its input pool ran over (events were
// lost, it does not say how many); each time is counted full and one dropped on the own "in"
// port. RtMidi's input clients do not tell of theirs, so the other inputs count nothing.
// Output: RtMidi's output object is not thread-safe, and the own client's output is shared with
// its reader, so each output port has a mutex held only for the send itself (and while it opens
// or closes). sendShort sends at once on the calling thread. Each output port is an
// OutputTimeline: sendShortAt hands the message over lock-free, tagged with the port's handle,
// and wakes the service's sender thread (timer slack lowered, started with the service), which
// sends each port's messages when their times come, in the order of their times whoever handed
// them over (TimelineSender). A time already past goes at once, counted late when more than 1 ms
// past. The own client is non-blocking, and so are RtMidi's output clients: a send the sequencer
// cannot take at once fails, is counted full, and the message waits 1 ms for the next try. What
// waits for a port that closed or whose device left is dropped; a handle of an earlier opening is
// refused. Losses and late messages are counted per port (inputCounts, outputCounts).
//
// Threads: as MidiService. The port lists grow only on the GUI thread, within a capacity reserved
// at construction, so a port another thread reaches never moves. No RtMidi exception leaves
// this class.

#include "platform/MidiService.h"
#include "platform/TimelineSender.h"

#include <atomic>
#include <cstdint>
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
    PortCounts inputCounts(unsigned index) const override;
    PortCounts outputCounts(unsigned index) const override;
    void setPortsChangedNotice(PortsChangedNotice notice, void* context) override;
    bool refreshPorts() override;
    // expectInput, expectOutput: the port is listed absent under its stable name ("base #n" for
    // the n-th port of that base name). It is marked present when such a port appears; but an
    // absent port does not open here, so a binding made while it was absent reaches it only once
    // it is bound again.
    bool expectInput(const std::string& name) override;
    bool expectOutput(const std::string& name) override;
    bool inputPresent(unsigned index) override;
    bool outputPresent(unsigned index) override;

  private:
    struct PortName;
    struct InputPort;
    struct OutputPort;

    explicit AlsaMidiService(std::string clientName);
    // openOwnClient: the own client, its ports, its queue and the announce subscription; false
    // when any of it fails.
    bool openOwnClient();
    // listPorts: the ports of the other clients that can be read (inputs) or written, with
    // RtMidi's names, in the sequencer's order. GUI thread.
    std::vector<PortName> listPorts(bool inputs);
    void enumerate();
    // runReader: the reader thread: the own input port and the announce events.
    void runReader();
    void readOwnEvent(const void* event);
    // runSender: the sender thread: each port's timed messages at their times (m_timelines).
    void runSender();
    // sendNow: sends one message to the port; the caller holds port.sendLock and has checked the
    // handle. False when the sequencer did not take it.
    bool sendNow(OutputPort& port, std::uint32_t word);
    // sendTimed: the sender thread's send of a message handed to the opening of the port.
    TimelineSender::Delivery sendTimed(OutputPort& port, MidiHandle opening, std::uint32_t word);
    InputPort* inputOf(MidiHandle handle);
    // onInputMessage: RtMidi's input thread, once per incoming message of an open input port.
    static void onInputMessage(double deltaSeconds, std::vector<unsigned char>* message, void* port);

    std::string m_clientName;
    // Reserved to kMaxPortsPerDirection; other threads look only below the counts.
    std::vector<std::unique_ptr<InputPort>> m_inputs;
    std::vector<std::unique_ptr<OutputPort>> m_outputs;
    std::atomic<unsigned> m_inputCount{0};
    std::atomic<unsigned> m_outputCount{0};
    std::uint32_t m_serial = 0;

    struct OwnClient;
    std::unique_ptr<OwnClient> m_own;
    std::thread m_reader;
    std::mutex m_noticeLock; // held while the notice is called or changed
    PortsChangedNotice m_notice = nullptr;
    void* m_noticeContext = nullptr;

    TimelineSender m_timelines; // the sender thread's passes and its wake-up
    std::thread m_sender;       // started with the service, ended by the destructor
};

} // namespace rondel::platform
