#pragma once
// JackMidiService: MidiService on a JACK server, written on libjack. One JACK client; the MIDI
// ports of the other clients are listed once, at construction, by their full JACK names
// ("client:port"): inputs are the ports we can read from, outputs the ports we can write to.
// Opening an input registers a port of ours and connects the source to it; opening an output
// registers a port of ours and connects it to the destination.
//
// The process callback allocates nothing and takes no lock. It exchanges messages with the other
// threads through single-reader single-writer lock-free rings:
// Frames and steady time are related by a FrameClock fitted to the start of each cycle (JACK's own
// conversion wanders with every late wake-up of the process thread).
// - input: each event is stamped with the steady time of its own frame and queued; a
//   reader thread of ours (not realtime) drains the queues and calls the input callbacks with the
//   stamp counted from startInput, so that a callback may take the routing's locks without
//   stalling the JACK graph.
// - output: each message is queued with the JACK time at which it must leave. The process callback
//   writes it at the frame of that time less the port's playback latency
//   (jack_port_get_latency_range), in the cycle where that frame falls; a frame already past goes
//   at the start of the cycle, and a message never goes before one handed over earlier. So a
//   message must be handed over at least one period ahead of its time to land on its frame.
//   sendShort ("at once") goes one period after JACK's estimate of the frame now, which keeps the
//   spacing of what is sent at once to the frame. Senders of one port are serialised by a mutex
//   on the writer side only; the queue of a port holds 512 messages.
// - transport: each cycle reads the server's transport (jack_transport_query) and feeds a
//   TransportFollower with its bar and beat at the cycle's first frame; the frame of beat 0 it
//   gives is turned into steady time on the frame clock's line of that cycle and published
//   lock-free for the row tick.
// A server that goes away makes every later open and send fail quietly.
//
// Threads: as MidiService. The input callbacks run on the reader thread.

#include "platform/FrameClock.h"
#include "platform/MidiService.h"
#include "platform/TransportFollower.h"

#include <jack/types.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rondel::platform {

class JackMidiService final : public MidiService {
  public:
    // create: a client named clientName (the server may add a suffix when the name is taken) on
    // the server serverName, or when it is empty on the server libjack chooses (JACK_DEFAULT_SERVER,
    // else "default"). Never starts a server; null when none runs. Prints nothing. GUI thread.
    static std::shared_ptr<JackMidiService> create(const std::string& clientName, const std::string& serverName = {});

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
    TransportBeat transport() const override;

  private:
    struct InputPort;
    struct OutputPort;

    JackMidiService();
    bool connect(const std::string& clientName, const std::string& serverName);
    void enumerate();
    InputPort* inputOf(MidiHandle handle);
    OutputPort* outputOf(MidiHandle handle);
    // waitForProcessCycle: returns once no process cycle that may have seen a port pointer cleared
    // before the call is still running.
    void waitForProcessCycle();
    // queue: the message to the port's queue, to leave at steady time when (ns), or when atFrame
    // one period after frame time when.
    bool queue(MidiHandle handle, std::uint32_t word, std::int64_t when, bool atFrame);
    // updateLatencies: reads the playback latency of every open output port. GUI thread or the
    // latency callback.
    void updateLatencies();

    static int onProcess(jack_nframes_t frames, void* self);
    static void onLatency(jack_latency_callback_mode_t mode, void* self);
    static int onSampleRate(jack_nframes_t rate, void* self);
    static void onShutdown(jack_status_t code, const char* reason, void* self);
    void process(jack_nframes_t frames);
    // followTransport: the transport of the cycle starting at the 64-bit frame, to m_transport.
    void followTransport(std::uint64_t frame);
    void readInputs();
    void deliver(InputPort& port);

    jack_client_t* m_client = nullptr;
    std::vector<std::unique_ptr<InputPort>> m_inputs;
    std::vector<std::unique_ptr<OutputPort>> m_outputs;
    std::uint32_t m_serial = 0;

    std::atomic<bool> m_serverGone{false};
    std::atomic<jack_nframes_t> m_sampleRate{48000};
    std::atomic<jack_nframes_t> m_bufferSize{0}; // frames of the latest cycle
    std::atomic<std::uint64_t> m_cyclesStarted{0};
    std::atomic<std::uint64_t> m_cyclesDone{0};
    FrameClock m_frameClock;             // process thread only (reset before activation)
    jack_nframes_t m_frameClockRate = 0; // the sample rate m_frameClock was reset for
    std::uint64_t m_frame = 0;           // first frame of the current cycle, 64 bits; process thread only
    TransportFollower m_transportFollower; // process thread only
    TransportCell m_transport;             // process thread writes, any thread reads

    sem_t m_wake{};
    bool m_wakeReady = false;
    std::atomic<bool> m_quit{false};
    std::thread m_reader;
};

} // namespace rondel::platform
