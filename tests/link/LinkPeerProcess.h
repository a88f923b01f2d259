#pragma once
// LinkPeerProcess: the scripted Link peer (rondel_link_peer, from tests/link/peer) as a child
// process: commands go to its stdin, its reports to a file of the test's home folder, which the
// test reads back.
//
// Threads: the test thread.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rondel::e2e {

class LinkPeerProcess {
  public:
    // Heard: one event the peer's input received: when it is heard (monotonic seconds), the
    // session's beat then, and its bytes.
    struct Heard {
        double seconds;
        double beat;
        std::vector<std::uint8_t> bytes;
    };
    // Beat: the session's beat at a moment and its seconds per beat.
    struct Beat {
        double seconds;
        double beat;
        double secondsPerBeat;
        double beatAt(double t) const { return beat + (t - seconds) / secondsPerBeat; }
        double secondsAt(double b) const { return seconds + (b - beat) * secondsPerBeat; }
    };

    // Starts the peer as JACK client clientName with a session at bpm and a playback latency of
    // latencyFrames on its input.
    LinkPeerProcess(const std::string& clientName, double bpm, unsigned latencyFrames, std::filesystem::path reports);
    ~LinkPeerProcess();
    LinkPeerProcess(const LinkPeerProcess&) = delete;
    LinkPeerProcess& operator=(const LinkPeerProcess&) = delete;

    bool command(const std::string& line);
    // waitFor: the first report line starting with word after skip such lines, within timeout.
    std::optional<std::string> waitFor(const std::string& word, std::chrono::milliseconds timeout,
                                       std::size_t skip = 0) const;
    // count: how many report lines start with word.
    std::size_t count(const std::string& word) const;
    // beat: asks for the session's beat now.
    std::optional<Beat> beat();
    // heard: every event received so far.
    std::vector<Heard> heard() const;
    // xruns: the moments the server reported missed cycles.
    std::vector<double> xruns() const;
    std::string reports() const;

  private:
    std::vector<std::string> lines() const;

    std::filesystem::path m_reports;
    FILE* m_pipe = nullptr;
};

} // namespace rondel::e2e
