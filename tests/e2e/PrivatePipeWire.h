#pragma once
// PrivatePipeWire: a PipeWire daemon of a test's own (scripts/pipewire-private.conf: a dummy driver
// at 256 frames and 48 kHz) in a runtime folder of its own, for the tests that take the daemon away
// or restart it under a running program. A JACK client reaches it through PipeWire's libjack when
// it runs with environment() (the program through RondelProcess's environment entries).
//
// Threads: the test thread.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace rondel::e2e {

// onPipeWireJack: the JACK library this process loaded is PipeWire's (pw-jack, or PipeWire's
// libjack on the library path), not jackd's.
bool onPipeWireJack();

class PrivatePipeWire {
  public:
    // Makes the runtime folder and starts the daemon (start).
    PrivatePipeWire();
    // Stops the daemon and removes the folder.
    ~PrivatePipeWire();
    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

    // start: starts the daemon in the folder and waits up to 10 s for its socket; true once it
    // listens. A daemon that runs already is left as it is.
    bool start();
    // stop: ends the daemon (SIGTERM, SIGKILL after 5 s) and waits for it; its socket goes with it.
    void stop();
    bool running() const { return m_pid > 0; }
    // environment: the entries that send a client to this daemon ("NAME=value").
    std::vector<std::string> environment() const;

  private:
    std::filesystem::path m_folder;
    pid_t m_pid = -1;
};

} // namespace rondel::e2e
