#pragma once
// JackMidiService: MidiService on a JACK server, written on libjack. One JACK client with two
// ports of its own, "in" and "out", registered for the whole run so that other programs (and a
// patchbay's saved connections) reach us by name; they are listed first, as input and output,
// under the names clientName + ":in" and clientName + ":out" of the name asked for, even when the
// server gave our client a suffixed name. The MIDI ports of the other clients are listed at
// construction (and afresh by refreshPorts), by their full JACK names ("client:port"): inputs are
// the ports we can read from, outputs the ports we can write to. Opening another client's input
// registers a port of ours named "from " + its name and connects the source to it; opening an
// output registers "to " + its name and connects it to the destination (portNameFor), so a port of
// ours has the same name in every run whatever the order of opening. Opening our own ports
// connects nothing; opening an absent port registers ours and connects it when the port returns.
//
// The process callback allocates nothing and takes no lock. It exchanges messages with the other
// threads through lock-free rings:
// Frames and steady time are related by a CyclePlacement: a FrameClock fitted to the start of each
// cycle (JACK's own conversion wanders with every late wake-up of the process thread), started
// afresh after an xrun or a step of the frames, with the frame counter widened past its wrap.
// - input: each event is stamped with the steady time of its own frame and queued; a
//   reader thread of ours (not realtime) drains the queues and calls the input callbacks with the
//   stamp counted from startInput, so that a callback may take the routing's locks without
//   stalling the JACK graph. What does not fit the ring is counted dropped.
// - output: each port is an OutputTimeline: any number of senders hand messages over with the
//   steady time at which they must leave; the process callback writes each at the frame of that
//   time less the port's playback latency (jack_port_get_latency_range), in the cycle where that
//   frame falls, in the order of the times whoever sent them. A frame already past goes at the
//   start of the cycle (counted late when more than a period past). So a message must be handed
//   over at least one period ahead of its time to land on its frame. sendShort ("at once") goes
//   one period after now, which keeps the spacing of what is sent at once to the frame. A message
//   that does not fit the cycle's buffer waits for the next cycle.
// Ports that come and go: the server's port registration notices are handed to the
// PortsChangedNotice; refreshPorts then lists the ports afresh on the GUI thread (a vanished port
// stays listed, absent; one that returns is connected again to our port that reached it). The
// server tells of a port before its list shows it, and a returning client may not be active yet:
// the reader thread, which wakes at least every 250 ms, tells the notice once more when 250 ms
// have passed since the latest notice or failed reconnection.
//
// - transport: each cycle reads the server's transport (jack_transport_query) and feeds a
//   TransportFollower with its bar and beat at the cycle's first frame (or, on PipeWire's JACK,
//   which gives the bar/beat of the cycle before, at that cycle's: BarBeatAge); the frame of beat 0 it
//   gives is turned into steady time on the frame clock's line of that cycle and published
//   lock-free for the row tick.
// A server that goes away makes every later open and send fail quietly, and serverGone tells it
// (jackd calls the info shutdown callback, PipeWire's JACK only the plain one: both are set).
//
// Threads: as MidiService. The input callbacks run on the reader thread.

#include "platform/BarBeatAge.h"
#include "platform/CyclePlacement.h"
#include "platform/MidiService.h"
#include "platform/OutputTimeline.h"
#include "platform/TransportFollower.h"

#include <jack/types.h>
#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rondel::platform {

class JackMidiService final : public MidiService {
  public:
    // create: a client named clientName (the server may add a suffix when the name is taken) on
    // the server serverName, or when it is empty on the server libjack chooses (JACK_DEFAULT_SERVER,
    // else "default"). Never starts a server; null when none runs (the open is tried three times,
    // 150 ms apart: a busy server now and then refuses one). Prints nothing. GUI thread.
    static std::shared_ptr<JackMidiService> create(const std::string& clientName, const std::string& serverName = {});
    // libraryVersion: the JACK library's own version text (jack_get_version_string); PipeWire's
    // names PipeWire in it. Any thread.
    static std::string libraryVersion();

    ~JackMidiService() override;
    JackMidiService(const JackMidiService&) = delete;
    JackMidiService& operator=(const JackMidiService&) = delete;

    // clientName: the name the server gave our client.
    std::string clientName() const;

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
    std::chrono::nanoseconds outputLead() const override;
    PortCounts inputCounts(unsigned index) const override;
    PortCounts outputCounts(unsigned index) const override;
    // xrunCount: the xruns the server reported since the client opened.
    std::uint64_t xrunCount() const;
    // frameClockRestarts: how often the frames were seen to step against the steady clock (an
    // xrun, a re-anchored server) and their line was started afresh.
    std::uint64_t frameClockRestarts() const { return m_placement.restarts(); }
    // frameClockTurns: how often the frame clock's line turned toward its fit after the fit had
    // formed (the cycles' wake-up times moved against it).
    std::uint64_t frameClockTurns() const { return m_placement.turns(); }
    // frameClockOffsetNs: the steady time the frame clock's line gives frame zero (CyclePlacement).
    std::int64_t frameClockOffsetNs() const { return m_placement.lineOffsetNs(); }
    void setPortsChangedNotice(PortsChangedNotice notice, void* context) override;
    bool refreshPorts() override;
    // expectInput, expectOutput: a name that cannot be a JACK port's full name ("client:port",
    // within jack_port_name_size) gives false.
    bool expectInput(const std::string& name) override;
    bool expectOutput(const std::string& name) override;
    bool inputPresent(unsigned index) override;
    bool outputPresent(unsigned index) override;
    TransportBeat transport() const override;
    bool setCycleListener(CycleListener listener, void* context) override;
    bool cyclesRunning() const override;
    bool serverGone() const override { return m_serverGone.load(); }

  private:
    struct InputPort;
    struct OutputPort;

    JackMidiService();
    bool connect(const std::string& clientName, const std::string& serverName);
    // registerOwnPorts: our "in" and "out", listed first under clientName + ":in" / ":out".
    bool registerOwnPorts(const std::string& clientName);
    void enumerate();
    // othersPorts: the full names of the MIDI ports of other clients with these flags.
    std::vector<std::string> othersPorts(unsigned long flags) const;
    // relist: marks the listed ports present or absent by now, connects an open port of ours to a
    // port that returned, and appends the new ones. True when anything changed. GUI thread.
    template <typename Port, typename Connect>
    bool relist(std::vector<std::unique_ptr<Port>>& ports, std::atomic<std::size_t>& listed, std::string Port::*name,
                const std::vector<std::string>& now, Connect connect);
    // expect: expectInput/expectOutput on one direction's list. GUI thread.
    template <typename Port>
    bool expect(std::vector<std::unique_ptr<Port>>& ports, std::atomic<std::size_t>& listed, std::string Port::*name,
                const std::string& portName);
    // shortNameLimit: the longest short name a port of our client may have, in bytes.
    std::size_t shortNameLimit() const;
    InputPort* inputOf(MidiHandle handle);
    OutputPort* outputOf(MidiHandle handle);
    // waitForProcessCycle: returns once no process cycle that may have seen a port pointer cleared
    // before the call is still running.
    void waitForProcessCycle();
    // awaitConnection: waits (500 ms at most) until own is seen connected to the port other.
    // jackd has made a connection when jack_connect returns; PipeWire's JACK makes it a little
    // later (about a millisecond), and what an output sent before that reached nobody. GUI thread.
    void awaitConnection(jack_port_t* own, const std::string& other) const;
    // queue: the message to the port's timeline, to leave at steady time when (ns).
    bool queue(MidiHandle handle, std::uint32_t word, std::int64_t when);
    // updateLatencies: reads the playback latency of every open output port. GUI thread or the
    // latency callback.
    void updateLatencies();

    static int onProcess(jack_nframes_t frames, void* self);
    static void onLatency(jack_latency_callback_mode_t mode, void* self);
    static int onSampleRate(jack_nframes_t rate, void* self);
    static int onXrun(void* self);
    static void onShutdown(jack_status_t code, const char* reason, void* self);
    static void onPlainShutdown(void* self);
    static void onPortRegistration(jack_port_id_t port, int registered, void* self);
    void process(jack_nframes_t frames);
    // callCycleListener: the cycle listener with the window this cycle's output covers (process
    // thread).
    void callCycleListener(jack_nframes_t frames);
    // The steps of process after the frame clock's update (process thread): readInputPorts queues
    // the cycle's input messages for the reader thread, stamped by their frames (true when it
    // queued any); writeOutputPorts writes each port's due messages into the cycle's buffer.
    bool readInputPorts(jack_nframes_t frames);
    void writeOutputPorts(jack_nframes_t frames);
    // followTransport: the transport of the cycle starting at the 64-bit frame, to m_transport.
    void followTransport(std::uint64_t frame);
    void readInputs();
    void deliver(InputPort& port);

    jack_client_t* m_client = nullptr;
    jack_port_t* m_ownOutput = nullptr; // our own "out", set before activation
    // The port lists only grow, on the GUI thread, within a capacity reserved at construction;
    // the other threads walk them up to the listed counts.
    std::vector<std::unique_ptr<InputPort>> m_inputs;
    std::vector<std::unique_ptr<OutputPort>> m_outputs;
    std::atomic<std::size_t> m_inputsListed{0};
    std::atomic<std::size_t> m_outputsListed{0};
    // Steady ns of the latest port notice (or failed reconnection) not yet followed by a settled
    // refresh; 0 when none is due.
    std::atomic<std::int64_t> m_settleSince{0};
    std::mutex m_noticeLock; // guards the notice; never taken on the process thread
    // The cycle listener: the context is stored before the listener and read after it.
    std::atomic<CycleListener> m_cycleListener{nullptr};
    std::atomic<void*> m_cycleContext{nullptr};
    PortsChangedNotice m_notice = nullptr;
    void* m_noticeContext = nullptr;
    std::uint32_t m_serial = 0;

    std::atomic<bool> m_serverGone{false};
    std::atomic<jack_nframes_t> m_sampleRate{48000};
    std::atomic<jack_nframes_t> m_bufferSize{0}; // frames of the latest cycle
    std::atomic<std::uint64_t> m_cyclesStarted{0};
    std::atomic<std::uint64_t> m_cyclesDone{0};
    CyclePlacement m_placement;            // process thread (noteXrun: any)
    BarBeatAge m_barBeatAge;               // process thread only
    TransportFollower m_transportFollower; // process thread only
    TransportCell m_transport;             // process thread writes, any thread reads

    sem_t m_wake{};
    bool m_wakeReady = false;
    std::atomic<bool> m_quit{false};
    std::thread m_reader;
};

} // namespace rondel::platform
