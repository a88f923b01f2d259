#pragma once
// JackPeer: the scripted JACK MIDI peer (rondel_jack_peer, from tests/e2e/peer) as a child process
// driven through pipes. It owns one MIDI output port and one MIDI input port; what it sends and
// receives is reported with frame times, which the tests compare.
//
// Threads: the test thread calls everything; a reader thread of the peer collects its reports.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rondel::e2e {

// uniqueJackName: stem plus this process's id and a counter, so that tests running at the same
// time on one server never share a client name.
std::string uniqueJackName(const std::string& stem);

class JackPeer {
  public:
    struct Received {
        double frameMs;
        std::vector<std::uint8_t> bytes;
    };
    struct Sent {
        double frameMs;
        double monotonicSeconds; // CLOCK_MONOTONIC when the peer wrote the event
    };
    enum class State { Starting, Ready, NoServer, Failed, Gone };

    // Starts the peer as a client named clientName on serverName (empty: the server named by
    // JACK_DEFAULT_SERVER) and waits up to 10 s for it to be ready.
    explicit JackPeer(const std::string& clientName, const std::string& serverName = {});
    ~JackPeer();
    JackPeer(const JackPeer&) = delete;
    JackPeer& operator=(const JackPeer&) = delete;

    State state() const;
    // outputPort, inputPort: the peer's full port names ("client:out", "client:in").
    const std::string& outputPort() const { return m_outputPort; }
    const std::string& inputPort() const { return m_inputPort; }

    // send: asks the peer to write one MIDI event in its next cycle, offset frames after its start
    // (at its last frame at most); it is reported as sent with that frame.
    bool send(const std::vector<std::uint8_t>& bytes, unsigned offset = 0);
    // sendAt: asks the peer to write one MIDI event at frame time frameMs (rounded to a frame), or
    // at the start of its next cycle when that frame has passed by the time it takes the command;
    // it is reported as sent with the frame it was written at.
    bool sendAt(const std::vector<std::uint8_t>& bytes, double frameMs);
    // sendSeries: asks the peer to write the messages one per cycle from its next cycle on, each at
    // the cycle's start; each is reported as sent.
    bool sendSeries(const std::vector<std::vector<std::uint8_t>>& messages);
    // sendClock: asks the peer to send Timing Clock at beatsPerMinute (24 per beat), placed to the
    // frame from its next cycle on, until it is called with 0. Nothing is reported per message.
    bool sendClock(double beatsPerMinute);
    // MasterEvent: what the peer did as a clock master ("mstart", "mtick", "mstop", "mpointer",
    // "mcontinue"), at a frame time; position: a tick's position since Start or the pointer.
    struct MasterEvent {
        std::string kind;
        double frameMs;
        std::int64_t position;
    };
    // master: one master command ("start 20.833", "tempo 19.84", "stop", "pointer 32",
    // "continue", "jitter 48"; see the peer's header).
    bool master(const std::string& command);
    // masterEvents: every master event reported so far, in order.
    std::vector<MasterEvent> masterEvents() const;
    std::optional<Sent> waitForSent(std::chrono::milliseconds timeout);
    std::optional<Received> waitForReceived(std::chrono::milliseconds timeout);
    // connect: asks the peer to connect the port source to the port destination (full names
    // without blanks, either may be the peer's own); true once it reports them connected.
    bool connect(const std::string& source, const std::string& destination, std::chrono::milliseconds timeout);
    // sync: returns true once the peer has run two whole cycles after the call.
    bool sync(std::chrono::milliseconds timeout);
    // quit: closes the peer's client and waits for the process to end.
    bool quit(std::chrono::milliseconds timeout);
    // xruns: the cycles the server reported missed so far; a message lost in one of them is the
    // server's doing, which a failure message should say.
    unsigned xruns() const;
    // xrunFrames: the frame times (ms) near which the server reported each missed cycle, and those
    // of the cycles the peer saw start elsewhere than where the one before ended.
    std::vector<double> xrunFrames() const;

  private:
    bool command(const std::string& line);
    void readReports();
    bool waitFor(std::chrono::milliseconds timeout, const auto& ready);

    pid_t m_pid = -1;
    int m_toPeer = -1;
    int m_fromPeer = -1;
    std::string m_outputPort;
    std::string m_inputPort;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    State m_state = State::Starting;
    std::deque<Received> m_received;
    std::deque<Sent> m_sent;
    unsigned m_oks = 0;
    unsigned m_connects = 0;     // connect reports, successful or not
    unsigned m_connectFails = 0; // connect reports that failed
    unsigned m_xruns = 0;
    std::vector<double> m_xrunFrames;
    std::vector<MasterEvent> m_masterEvents;
    std::thread m_reader;
};

} // namespace rondel::e2e
