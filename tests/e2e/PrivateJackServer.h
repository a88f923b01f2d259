#pragma once
// PrivateJackServer: a JACK server of a test's own (jackd, dummy driver, realtime where the
// machine allows it), under a name no other test uses, for the tests that take a server away or
// stall it.
//
// Threads: the test thread.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace rondel::e2e {

// realtimeAllowed: this process may schedule a thread realtime (SCHED_FIFO).
bool realtimeAllowed();

class PrivateJackServer {
  public:
    // Starts jackd named name, at 48 kHz and periodFrames frames a period, and waits up to 10 s
    // until a client can connect to it.
    explicit PrivateJackServer(std::string name, unsigned periodFrames = 256);
    ~PrivateJackServer();
    PrivateJackServer(const PrivateJackServer&) = delete;
    PrivateJackServer& operator=(const PrivateJackServer&) = delete;

    bool running() const { return m_pid > 0; }
    const std::string& name() const { return m_name; }
    // stall: stops the server's process for length (SIGSTOP, then SIGCONT): its driver misses
    // its cycles and, on resuming, re-anchors its clock, as after an xrun.
    void stall(std::chrono::milliseconds length);
    // stop: ends the server (SIGTERM, SIGKILL after 5 s) and waits for it.
    void stop();

  private:
    std::string m_name;
    pid_t m_pid = -1;
};

} // namespace rondel::e2e
