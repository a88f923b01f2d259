#pragma once
// LinkSession: this program as a peer of an Ableton Link session. Link is off until enable(true)
// (the user chose Link as the tempo source); only then does it send or receive anything on the
// network. Each reading of the session publishes a LinkState (lock-free) for the rows, the clock
// generator and the status.
//
// Time: Link is given the program's steady clock (std::chrono::steady_clock, CLOCK_MONOTONIC on
// Linux) as its host clock, the clock every other time of the program is read from, so a
// session's times need no conversion. (Link's own default clock on Linux is CLOCK_MONOTONIC_RAW,
// which runs at another rate and offset.)
//
// Reading the session: a cycle of the looper reads it once, on one thread, with one of two
// entries: audioCycle with Link's real-time API from the looper's real-time cycle (JACK's process
// cycle, or the looper's own cycle thread), appUpdate with Link's application API from a thread
// that may wait. Either reads the session for a cycle whose first frame lies at hostTime on the
// steady clock and is heard outputLatency later, so the published beat is the session's beat at
// hostTime + outputLatency, the moment the cycle's first frame is heard, and publishes. A looper
// that hands its output over with the times it is to be heard at (the JACK service takes each
// port's latency off itself) passes its own time and no latency. Neither entry changes the
// session: a tempo proposal (proposeTempo) is committed at once, from the thread that makes it,
// so a peer hears of it without waiting for the next cycle.
//
// Joining: enable(true) first makes the session of this peer alone start from the tempo and beat
// the looper plays, so choosing Link with no other peer about moves nothing; a session found on
// the network then takes over (Link joins the session that ran longest), and its tempo and bar
// are followed from there.
//
// Link's own notices (peers, tempo, start/stop) arrive on its network thread and go to the
// notice set with setNotice, which should only queue a call to the GUI thread.
//
// A session made with Network::Never never goes on the network: enable only marks it on, and its
// entries read the session of this peer alone (the GUI tests' application, which runs where
// nothing may be sent).
//
// Threads: construction, enable, prepare, proposeTempo and setNotice on the GUI thread (or another
// that may wait for Link's lock and allocate); audioCycle on one real-time thread (never waits,
// allocates nothing); appUpdate on one thread that may wait, never while audioCycle runs; state
// from any thread, lock-free.

#include "link/LinkState.h"
#include "platform/SteadyClock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace rondel {

class LinkSession {
  public:
    using TimePoint = platform::TimePoint;
    // Notice: called on Link's thread when the peers, the tempo or the start/stop state changed.
    using Notice = void (*)(void* context);

    enum class Network { Used, Never };

    explicit LinkSession(Network network = Network::Used);
    ~LinkSession();
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    // prepare: creates the Link peer, still off (it sends and receives nothing): the entries then
    // read a session of this peer alone. The first enable does it too.
    void prepare();
    // enable: true joins the network, the session alone first at bpm and at beat (quantum
    // LinkState::Quantum) at the moment at; false leaves it (the last session's tempo and beat
    // go on locally). Only a change of state does anything.
    void enable(bool on, double bpm = 120.0, double beat = 0.0, TimePoint at = platform::steadyNow());
    bool enabled() const { return m_enabled.load(std::memory_order_relaxed); }

    // audioCycle, appUpdate: one reading of the session, as described above. Before prepare or
    // the first enable they publish nothing.
    void audioCycle(TimePoint hostTime, std::chrono::nanoseconds outputLatency);
    void appUpdate(TimePoint hostTime, std::chrono::nanoseconds outputLatency);

    // proposeTempo: asks the session for bpm (held inside LinkTempo's range) from now on; the
    // peers hear of it at once, the next reading shows it. Anything not a finite number, and any
    // proposal before prepare or the first enable, is ignored.
    void proposeTempo(double bpm);
    // state: the latest reading published.
    LinkState state() const { return m_cell.read(); }

    // setNotice: notice(context) is told of Link's changes from now on; null stops it. Once this
    // returns the notice given before is not running and will not run.
    void setNotice(Notice notice, void* context);

  private:
    struct Peer;
    // Reader: the state of the thread that reads the session (whichever entry it uses).
    struct Reader {
        std::uint64_t enabling = ~std::uint64_t{0}; // the enable the baseline belongs to (none yet)
        bool baselinePlaying = false;
        std::int64_t baselineFromNs = 0;
        bool startStopUsed = false;
    };
    template <typename Capture>
    void read(TimePoint hostTime, std::chrono::nanoseconds outputLatency, Capture&& capture);
    void notify();

    const Network m_network;
    std::unique_ptr<Peer> m_peer;          // GUI thread: created once, kept to the end
    std::atomic<Peer*> m_reading{nullptr}; // the readers' view of m_peer
    std::atomic<bool> m_enabled{false};
    std::atomic<std::uint64_t> m_enabling{0}; // counts the enables, so the reader takes a new baseline
    Reader m_reader;
    LinkCell m_cell;

    std::mutex m_noticeLock;
    Notice m_notice = nullptr;
    void* m_noticeContext = nullptr;
};

} // namespace rondel
