#pragma once
// TransportMaster: transport_master.py (a JACK timebase master giving bar, beat and tick in 4/4 at
// a tempo of its own, on the server JACK_DEFAULT_SERVER names) as a child process; commands go to
// its stdin, its reports to a file of the test's choosing.
//
// Threads: the test thread.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace rondel::e2e {

class TransportMaster {
  public:
    // A client named name at bpm beats per minute, its reports written to reports.
    TransportMaster(const std::string& name, double bpm, std::filesystem::path reports);
    // Quits the master and waits for it.
    ~TransportMaster();
    TransportMaster(const TransportMaster&) = delete;
    TransportMaster& operator=(const TransportMaster&) = delete;

    // command: one command line (start, stop, quit); false when it could not be written.
    bool command(const std::string& line);
    // waitFor: the first report line starting with word, within timeout.
    std::optional<std::string> waitFor(const std::string& word, std::chrono::milliseconds timeout) const;
    // reports: every report so far.
    std::string reports() const;

  private:
    std::filesystem::path m_reports;
    FILE* m_pipe = nullptr;
};

} // namespace rondel::e2e
