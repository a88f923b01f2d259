#pragma once
// TestLinkPeer: a second Ableton Link peer in the test process, built on the same Link headers and
// the same steady clock as LinkSession, that a test drives as another performer's machine: it
// starts a session at a tempo, changes the tempo, starts and stops. It switches Link on only in a
// network namespace of the loopback alone (loopbackOnlyFault) and otherwise fails the test and
// stays off.
//
// Threads: the test thread; the notice times are written on Link's thread and read under a lock.

#include "platform/SteadyClock.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace rondel::test {

class TestLinkPeer {
  public:
    using TimePoint = platform::TimePoint;

    // A peer at bpm, on the network (start/stop sync on) once the namespace allows it.
    explicit TestLinkPeer(double bpm);
    ~TestLinkPeer();
    TestLinkPeer(const TestLinkPeer&) = delete;
    TestLinkPeer& operator=(const TestLinkPeer&) = delete;

    bool on() const;
    std::size_t peers() const;
    double tempo() const;
    // beatAt: the session's beat at quantum 4 at the moment at.
    double beatAt(TimePoint at) const;
    bool playing() const;

    // setTempo: proposes bpm to the session from now on.
    void setTempo(double bpm);
    // play: starts the session now, its beat 0 on the next bar (as a performer's "play" does).
    void play();
    // stop: stops the session now.
    void stop();
    // leave: switches Link off (the peer leaves the session).
    void leave();

    // waitFor: polls until done() holds, up to timeout; whether it did.
    template <typename Done> static bool waitFor(Done&& done, std::chrono::milliseconds timeout)
    {
        const auto deadline = platform::steadyNow() + timeout;
        while (!done()) {
            if (platform::steadyNow() > deadline)
                return false;
            sleepABit();
        }
        return true;
    }
    // tempoNoticedAt: when Link's thread told this peer of a tempo other than the one it started
    // with or set itself, last; nothing before.
    std::optional<TimePoint> tempoNoticedAt(double bpm) const;

  private:
    static void sleepABit();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace rondel::test
