// A scriptable Ableton Link peer with a JACK MIDI input, for the end-to-end tests of Link: one Link
// peer (on the same Link headers and the same steady clock as the program) that starts a session
// at the tempo given, and one JACK client (named by the first argument, on the server
// JACK_DEFAULT_SERVER names) with one MIDI input port "in", whose playback latency is the third
// argument in frames (a synth that is heard that long after a message reaches it). Every event
// that reaches "in" is reported with the moment it is heard (the host time of its frame, by JACK's
// own conversion moved onto the steady clock, plus the latency) and the session's beat at that moment, read in the
// process cycle with Link's real-time API. Driven by line commands on stdin, reporting one line per fact on stdout:
//
//   commands                 reports
//   tempo <bpm>              tempo-set <bpm> <s>        proposed at that moment
//   play                     play <s>                   started, its beat 0 on the next bar
//   stop                     stop <s>                   stopped
//   leave                    left <s>                   Link switched off (the peer leaves)
//   beat                     beat <s> <beat> <spb>      the session's beat at that moment and its
//                                                       steady seconds per beat
//   quit (or end of input)   bye
//                            ready <in port>            once, at start
//                            peers <n> <s>              Link counted n other peers
//                            tempo <bpm> <s>            Link told of a session tempo
//                            playing <0|1> <s>          Link told of a start or a stop
//                            recv <heard s> <beat> <hex bytes>   per event received on "in"
//                            xrun <s>                   the server missed a cycle
//                            refused <why>              not in a namespace of the loopback alone
//                            noserver                   no JACK server runs
//
// Times <s> are seconds of CLOCK_MONOTONIC (the steady clock); beats are at quantum 4. Link is
// switched on only in a network namespace of the loopback alone; anywhere else the peer refuses
// and exits with status 3.

#include "tests/link/LoopbackNamespace.h"

#include <ableton/Link.hpp>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct SteadyMicros {
    std::chrono::microseconds micros() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};
using Link = ableton::BasicLink<SteadyMicros>;

constexpr double Quantum = 4.0;

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::mutex printLock;

void print(const std::string& line)
{
    std::lock_guard lock(printLock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// A received event, copied whole through the ring from the process callback.
struct Received {
    double heardSeconds;
    double beat;
    std::uint8_t size;
    std::uint8_t bytes[16];
};

struct Peer {
    explicit Peer(double bpm)
        : link(bpm)
    {
    }
    Link link;
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_nframes_t latency = 0;
    jack_ringbuffer_t* ring = nullptr;
    std::atomic<bool> done{false};

    int process(jack_nframes_t frames)
    {
        const auto session = link.captureAudioSessionState();
        // JACK's clock may be another one than the steady clock (CLOCK_MONOTONIC_RAW runs at
        // another rate and offset): its times are moved onto the steady clock by the difference
        // read now.
        const std::int64_t toSteady = SteadyMicros{}.micros().count() - static_cast<std::int64_t>(jack_get_time());
        const jack_nframes_t first = jack_last_frame_time(client);
        const double rate = static_cast<double>(jack_get_sample_rate(client));
        void* buffer = jack_port_get_buffer(in, frames);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0)
                continue;
            const auto frameMicros =
                static_cast<std::int64_t>(jack_frames_to_time(client, first + event.time)) + toSteady;
            const std::int64_t heard = frameMicros + std::llround(1e6 * latency / rate);
            Received r{};
            r.heardSeconds = static_cast<double>(heard) / 1e6;
            r.beat = session.beatAtTime(std::chrono::microseconds(heard), Quantum);
            r.size = static_cast<std::uint8_t>(std::min<std::size_t>(event.size, sizeof r.bytes));
            std::memcpy(r.bytes, event.buffer, r.size);
            if (jack_ringbuffer_write_space(ring) >= sizeof r)
                jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&r), sizeof r);
        }
        return 0;
    }
};

Peer* thePeer = nullptr;

std::string hex(const std::uint8_t* bytes, std::size_t size)
{
    std::string text;
    char digits[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <client name> <bpm> <latency frames>\n", argv[0]);
        return 1;
    }
    const std::string fault = rondel::test::loopbackOnlyFault();
    if (!fault.empty()) {
        print("refused " + fault);
        return 3;
    }
    Peer peer(std::atof(argv[2]));
    thePeer = &peer;
    peer.latency = static_cast<jack_nframes_t>(std::atol(argv[3]));
    jack_status_t status{};
    peer.client = jack_client_open(argv[1], JackNoStartServer, &status);
    if (peer.client == nullptr) {
        print("noserver");
        return 2;
    }
    peer.in = jack_port_register(peer.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    peer.ring = jack_ringbuffer_create(sizeof(Received) * 4096);
    jack_set_process_callback(
        peer.client, [](jack_nframes_t frames, void*) { return thePeer->process(frames); }, nullptr);
    jack_set_latency_callback(
        peer.client,
        [](jack_latency_callback_mode_t mode, void*) {
            if (mode != JackPlaybackLatency)
                return;
            jack_latency_range_t range{thePeer->latency, thePeer->latency};
            jack_port_set_latency_range(thePeer->in, JackPlaybackLatency, &range);
        },
        nullptr);
    jack_set_xrun_callback(
        peer.client,
        [](void*) {
            print("xrun " + seconds(monotonicSeconds()));
            return 0;
        },
        nullptr);
    peer.link.setNumPeersCallback(
        [](std::size_t n) { print("peers " + std::to_string(n) + " " + seconds(monotonicSeconds())); });
    peer.link.setTempoCallback([](double bpm) {
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", bpm);
        print(std::string("tempo ") + text + " " + seconds(monotonicSeconds()));
    });
    peer.link.setStartStopCallback(
        [](bool playing) { print(std::string("playing ") + (playing ? "1 " : "0 ") + seconds(monotonicSeconds())); });
    peer.link.enableStartStopSync(true);
    peer.link.enable(true);
    if (jack_activate(peer.client) != 0) {
        print("noserver");
        return 2;
    }
    jack_recompute_total_latencies(peer.client);

    std::thread printer([&peer] {
        Received r{};
        while (!peer.done.load()) {
            while (jack_ringbuffer_read_space(peer.ring) >= sizeof r) {
                jack_ringbuffer_read(peer.ring, reinterpret_cast<char*>(&r), sizeof r);
                char beat[32];
                std::snprintf(beat, sizeof beat, "%.6f", r.beat);
                print("recv " + seconds(r.heardSeconds) + " " + beat + " " + hex(r.bytes, r.size));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    print(std::string("ready ") + jack_port_name(peer.in));

    const auto now = [] { return SteadyMicros{}.micros(); };
    for (std::string line; std::getline(std::cin, line);) {
        auto session = peer.link.captureAppSessionState();
        if (line.rfind("tempo ", 0) == 0) {
            const double bpm = std::atof(line.c_str() + 6);
            session.setTempo(bpm, now());
            peer.link.commitAppSessionState(session);
            print("tempo-set " + line.substr(6) + " " + seconds(monotonicSeconds()));
        } else if (line == "play") {
            session.setIsPlayingAndRequestBeatAtTime(true, now(), 0.0, Quantum);
            peer.link.commitAppSessionState(session);
            print("play " + seconds(monotonicSeconds()));
        } else if (line == "stop") {
            session.setIsPlaying(false, now());
            peer.link.commitAppSessionState(session);
            print("stop " + seconds(monotonicSeconds()));
        } else if (line == "beat") {
            const auto at = now();
            const double beat = session.beatAtTime(at, Quantum);
            const double later = session.beatAtTime(at + std::chrono::seconds(10), Quantum);
            char text[96];
            std::snprintf(text, sizeof text, "beat %.6f %.6f %.9f", static_cast<double>(at.count()) / 1e6, beat,
                          10.0 / (later - beat));
            print(text);
        } else if (line == "leave") {
            peer.link.enable(false);
            print("left " + seconds(monotonicSeconds()));
        } else if (line == "quit") {
            break;
        }
    }
    peer.link.enable(false);
    jack_deactivate(peer.client);
    peer.done.store(true);
    printer.join();
    jack_client_close(peer.client);
    jack_ringbuffer_free(peer.ring);
    print("bye");
    return 0;
}
