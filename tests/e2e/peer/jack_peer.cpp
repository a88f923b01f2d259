// A scriptable JACK MIDI peer for the end-to-end tests: one client (named by the first argument,
// on the server JACK_DEFAULT_SERVER names) with one MIDI output port "out" and one MIDI input port
// "in", driven by line commands on stdin, reporting on stdout one line per fact:
//
//   commands                       reports
//   send <offset> <hex bytes>      sent <frame ms> <monotonic s>   once written, at that frame offset
//                                                                  of the next cycle (its last frame
//                                                                  at most)
//   at <frame ms> <hex bytes>      sent <frame ms> <monotonic s>   once written: at that frame time
//                                                                  (rounded to a frame) when the
//                                                                  command came in time for it, at
//                                                                  the next cycle's start otherwise
//   series <hex> <hex> ...         sent <frame ms> <monotonic s>   per message (each a run of hex
//                                                                  digits), one per cycle from the
//                                                                  next, at offset 0
//   wait                           ok                              after two whole cycles have run
//   clock <interval ms>            (none)                          Timing Clock (f8) from the next cycle
//                                                                  on, every <interval> ms of frame
//                                                                  time to the frame; an interval
//                                                                  under one frame (0) stops it
//   master start <interval ms>     mstart <frame ms>               a clock master: Start, and a Timing
//                                  mtick <frame ms> <position>     Clock at the same frame (position 0),
//                                                                  then one every <interval> ms; every
//                                                                  tick reported with its position (in
//                                                                  ticks since Start or the pointer)
//   master tempo <interval ms>     (the ticks' reports)            the next tick <interval> ms after the
//                                                                  last one, and so on: no break
//   master stop                    mstop <frame ms>                Stop in the next cycle; no more ticks
//   master pointer <sixteenths>    mpointer <frame ms> <position>  Song Position Pointer (14 bits)
//   master continue                mcontinue <frame ms>            Continue, and the ticks again from
//                                                                  the same frame on, from the position
//                                                                  held
//   master jitter <frames>         (none)                          every later tick up to that many
//                                                                  frames early or late, at random
//                                                                  (seeded: the same every run)
//   connect <source> <dest>        connected <source> <dest>       the two ports (full names without
//                                  connectfail <source> <dest>     blanks) connected, or not
//   quit (or end of input)         bye                             once the client is closed
//                                  ready <out port> <in port>      once, at start
//                                  recv <frame ms> <hex bytes>     per event received on "in"
//                                  noserver                        no JACK server runs (exit status 2)
//                                  shutdown                        the server went away
//                                  xrun <frame ms>                 the server missed a cycle, near
//                                                                  that frame time (widened like
//                                                                  the others)
//                                  jump <frame ms>                 a cycle started elsewhere than
//                                                                  where the last one ended
//                                  jack <message>                  libjack's own messages
//
// Frame times are in ms of the server's frame clock (widened past its 32-bit wrap); monotonic
// seconds are the CLOCK_MONOTONIC the C++ steady clock also reads. The events of a cycle are written
// in the order of their offsets, those at one offset in the order they were asked for.
//
// The process callback runs in the server's (realtime) thread and never waits: it takes commands
// only when their lock is free at once, and hands its reports to the printer through a lock-free
// ring, so a peer never makes the server miss a cycle on a busy machine.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Command {
    enum class Kind {
        Send,
        At,
        Series,
        Wait,
        Clock,
        MasterStart,
        MasterTempo,
        MasterStop,
        MasterPointer,
        MasterContinue,
        MasterJitter
    };
    explicit Command(Kind k)
        : kind(k)
    {
    }
    Kind kind;
    unsigned offset = 0;
    std::vector<Bytes> messages; // Send: one; Series: one per cycle
    double intervalMs = 0.0;
    double atMs = 0.0; // At: the frame time to write at
    long value = 0;    // MasterPointer: sixteenths; MasterJitter: frames
};

// A report of the process callback, copied whole through the ring.
struct Report {
    enum class Kind : std::uint8_t { Received, Sent, Ok, Jump, MStart, MTick, MStop, MPointer, MContinue } kind;
    std::uint8_t size = 0; // bytes of a received event kept (at most 64)
    double frameMs = 0.0;
    double monotonic = 0.0;
    std::int64_t position = 0; // MTick, MPointer: the position in ticks
    std::uint8_t bytes[64] = {};
};

struct Peer {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    jack_ringbuffer_t* reports = nullptr;

    // Commands from the reading thread, taken by the process callback when the lock is free.
    std::mutex commandLock;
    std::deque<Command> commands;

    // Process thread only.
    std::uint64_t cycle = 0;
    std::uint64_t high = 0;
    bool haveLast = false;
    jack_nframes_t last = 0;
    jack_nframes_t lastFrames = 0;
    std::deque<std::uint64_t> waits;
    std::deque<Bytes> series;
    // At commands waiting for the cycle that holds their frame.
    struct Scheduled {
        std::uint64_t frame;
        Bytes bytes;
    };
    std::vector<Scheduled> scheduled;
    bool clockOn = false;
    double clockNext = 0.0;
    double clockInterval = 0.0;
    // The master: its ticks are clockNext on (without jitter), counted from position.
    bool master = false;
    bool masterRunning = false;
    std::int64_t position = 0;
    double lastTick = 0.0; // the frame of the last master tick, without its jitter
    long jitter = 0;
    std::uint32_t random = 12345;
    std::uint8_t pointer[3] = {0xF2, 0, 0};
    struct Event {
        jack_nframes_t offset;
        const std::uint8_t* data;
        std::size_t size;
        bool reported;
        std::size_t order;
    };
    std::vector<Event> events;
    std::vector<Command> taken;

    // For the xrun callback (another thread).
    std::atomic<std::uint64_t> sharedHigh{0};
    std::atomic<std::int64_t> sharedLast{-1};

    // Lines from threads other than the process thread.
    std::mutex lineLock;
    std::deque<std::string> lines;
    std::atomic<bool> done{false};

    double rate() const { return static_cast<double>(jack_get_sample_rate(client)); }
    double frameMs(std::uint64_t frame) const { return static_cast<double>(frame) * 1000.0 / rate(); }

    void line(std::string text)
    {
        std::lock_guard lock(lineLock);
        lines.push_back(std::move(text));
    }

    void report(const Report& r)
    {
        if (jack_ringbuffer_write_space(reports) >= sizeof(Report))
            jack_ringbuffer_write(reports, reinterpret_cast<const char*>(&r), sizeof(Report));
    }

    int process(jack_nframes_t frames);
};

Peer* thePeer = nullptr;

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int Peer::process(jack_nframes_t frames)
{
    const jack_nframes_t lastFrame = jack_last_frame_time(client);
    // A cycle that does not start where the one before ended (one the server missed, or one whose
    // start a late callback read twice, so that what the port held is read again at the same
    // frames) is reported at its own frame, which the xrun callback only estimates.
    const bool disturbed = haveLast && static_cast<jack_nframes_t>(lastFrame - last) != lastFrames;
    if (haveLast && lastFrame < last)
        high += std::uint64_t{1} << 32;
    last = lastFrame;
    lastFrames = frames;
    haveLast = true;
    sharedHigh.store(high, std::memory_order_relaxed);
    sharedLast.store(lastFrame, std::memory_order_relaxed);
    const std::uint64_t start = high + lastFrame;
    ++cycle;
    if (disturbed) {
        Report r{Report::Kind::Jump};
        r.frameMs = frameMs(start);
        report(r);
    }

    void* inBuffer = jack_port_get_buffer(in, frames);
    const jack_nframes_t count = jack_midi_get_event_count(inBuffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, inBuffer, i) != 0)
            continue;
        Report r{Report::Kind::Received};
        r.frameMs = frameMs(start + event.time);
        r.size = static_cast<std::uint8_t>(std::min<std::size_t>(event.size, sizeof r.bytes));
        std::memcpy(r.bytes, event.buffer, r.size);
        report(r);
    }

    void* outBuffer = jack_port_get_buffer(out, frames);
    jack_midi_clear_buffer(outBuffer);
    // What was sent last cycle is no longer referenced: the commands it came from can go.
    taken.clear();
    {
        std::unique_lock lock(commandLock, std::try_to_lock);
        if (lock.owns_lock()) {
            while (!commands.empty() && taken.size() < taken.capacity()) {
                taken.push_back(std::move(commands.front()));
                commands.pop_front();
            }
        }
    }
    events.clear();
    std::size_t order = 0;
    for (Command& command : taken) {
        switch (command.kind) {
        case Command::Kind::Wait:
            waits.push_back(cycle + 2);
            break;
        case Command::Kind::Series:
            for (Bytes& message : command.messages)
                series.push_back(std::move(message));
            break;
        case Command::Kind::Clock: {
            const double interval = command.intervalMs * rate() / 1000.0;
            clockOn = interval >= 1.0;
            clockNext = static_cast<double>(start);
            clockInterval = interval;
            break;
        }
        case Command::Kind::Send:
            events.push_back({std::min(command.offset, frames - 1), command.messages[0].data(),
                              command.messages[0].size(), true, order++});
            break;
        case Command::Kind::At:
            if (scheduled.size() < scheduled.capacity())
                scheduled.push_back(
                    {static_cast<std::uint64_t>(std::llround(std::max(0.0, command.atMs) * rate() / 1000.0)),
                     std::move(command.messages[0])});
            break;
        case Command::Kind::MasterStart:
        case Command::Kind::MasterContinue: {
            static const std::uint8_t startByte = 0xFA;
            static const std::uint8_t continueByte = 0xFB;
            const bool starting = command.kind == Command::Kind::MasterStart;
            if (starting) {
                position = 0;
                clockInterval = command.intervalMs * rate() / 1000.0;
            }
            master = clockInterval >= 1.0;
            masterRunning = master;
            clockOn = false;
            clockNext = static_cast<double>(start);
            events.push_back({0, starting ? &startByte : &continueByte, 1, false, order++});
            Report r{starting ? Report::Kind::MStart : Report::Kind::MContinue};
            r.frameMs = frameMs(start);
            report(r);
            break;
        }
        case Command::Kind::MasterTempo:
            clockInterval = std::max(1.0, command.intervalMs * rate() / 1000.0);
            if (masterRunning)
                clockNext = lastTick + clockInterval;
            break;
        case Command::Kind::MasterStop: {
            static const std::uint8_t stopByte = 0xFC;
            masterRunning = false;
            events.push_back({0, &stopByte, 1, false, order++});
            Report r{Report::Kind::MStop};
            r.frameMs = frameMs(start);
            report(r);
            break;
        }
        case Command::Kind::MasterPointer: {
            const long sixteenths = std::clamp(command.value, 0L, 16383L);
            pointer[1] = static_cast<std::uint8_t>(sixteenths & 0x7F);
            pointer[2] = static_cast<std::uint8_t>(sixteenths >> 7);
            position = 6 * sixteenths;
            events.push_back({0, pointer, 3, false, order++});
            Report r{Report::Kind::MPointer};
            r.frameMs = frameMs(start);
            r.position = position;
            report(r);
            break;
        }
        case Command::Kind::MasterJitter:
            jitter = std::max(0L, command.value);
            break;
        }
    }
    // Scheduled messages due in this cycle; the rest wait (their bytes stay put until written).
    std::size_t due = 0;
    std::stable_partition(scheduled.begin(), scheduled.end(),
                          [&](const Scheduled& item) { return item.frame < start + frames; });
    for (; due < scheduled.size() && scheduled[due].frame < start + frames; ++due) {
        const Scheduled& item = scheduled[due];
        const auto offset = static_cast<jack_nframes_t>(item.frame > start ? item.frame - start : 0);
        events.push_back({offset, item.bytes.data(), item.bytes.size(), true, order++});
    }
    static Bytes seriesMessage;
    if (!series.empty()) {
        seriesMessage = std::move(series.front());
        series.pop_front();
        events.push_back({0, seriesMessage.data(), seriesMessage.size(), true, order++});
    }
    static const std::uint8_t timingClock = 0xF8;
    while (clockOn && clockNext < static_cast<double>(start + frames)) {
        const double at = std::max(0.0, clockNext - static_cast<double>(start));
        events.push_back({static_cast<jack_nframes_t>(at), &timingClock, 1, false, order++});
        clockNext += clockInterval;
    }
    while (masterRunning && clockNext < static_cast<double>(start + frames)) {
        // The tick's frame with its jitter, never before this cycle nor after it, nor before the
        // tick before.
        double at = clockNext;
        if (jitter > 0) {
            random = random * 1664525u + 1013904223u;
            at += static_cast<double>(static_cast<long>(random >> 8) % (2 * jitter + 1) - jitter);
        }
        const auto offset = static_cast<jack_nframes_t>(
            std::clamp(at - static_cast<double>(start), 0.0, static_cast<double>(frames - 1)));
        events.push_back({offset, &timingClock, 1, false, order++});
        Report r{Report::Kind::MTick};
        r.frameMs = frameMs(start + offset);
        r.position = position++;
        report(r);
        lastTick = clockNext;
        clockNext += clockInterval;
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.offset < b.offset; });
    for (const Event& event : events) {
        jack_midi_event_write(outBuffer, event.offset, event.data, event.size);
        if (event.reported) {
            Report r{Report::Kind::Sent};
            r.frameMs = frameMs(start + event.offset);
            r.monotonic = monotonicSeconds();
            report(r);
        }
    }
    scheduled.erase(scheduled.begin(), scheduled.begin() + static_cast<std::ptrdiff_t>(due));
    while (!waits.empty() && waits.front() <= cycle) {
        waits.pop_front();
        report(Report{Report::Kind::Ok});
    }
    return 0;
}

std::string hex(const std::uint8_t* bytes, std::size_t size)
{
    std::string text;
    char word[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(word, sizeof word, "%02x", bytes[i]);
        if (i > 0)
            text += ' ';
        text += word;
    }
    return text;
}

// parseHex: a run of hex digits (blanks between bytes allowed) as bytes; false when it is not.
bool parseHex(const std::string& text, Bytes& bytes)
{
    std::string digits;
    for (char c : text) {
        if (c == ' ')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        digits += c;
    }
    if (digits.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

void printer(Peer& peer)
{
    Report r;
    for (;;) {
        bool any = false;
        while (jack_ringbuffer_read_space(peer.reports) >= sizeof(Report)) {
            jack_ringbuffer_read(peer.reports, reinterpret_cast<char*>(&r), sizeof(Report));
            any = true;
            switch (r.kind) {
            case Report::Kind::Received:
                std::printf("recv %.4f %s\n", r.frameMs, hex(r.bytes, r.size).c_str());
                break;
            case Report::Kind::Sent:
                std::printf("sent %.4f %.6f\n", r.frameMs, r.monotonic);
                break;
            case Report::Kind::Ok:
                std::printf("ok\n");
                break;
            case Report::Kind::Jump:
                std::printf("jump %.4f\n", r.frameMs);
                break;
            case Report::Kind::MStart:
                std::printf("mstart %.4f\n", r.frameMs);
                break;
            case Report::Kind::MTick:
                std::printf("mtick %.4f %lld\n", r.frameMs, static_cast<long long>(r.position));
                break;
            case Report::Kind::MStop:
                std::printf("mstop %.4f\n", r.frameMs);
                break;
            case Report::Kind::MPointer:
                std::printf("mpointer %.4f %lld\n", r.frameMs, static_cast<long long>(r.position));
                break;
            case Report::Kind::MContinue:
                std::printf("mcontinue %.4f\n", r.frameMs);
                break;
            }
        }
        std::deque<std::string> lines;
        {
            std::lock_guard lock(peer.lineLock);
            lines.swap(peer.lines);
        }
        for (const std::string& line : lines) {
            any = true;
            std::printf("%s\n", line.c_str());
        }
        if (any)
            std::fflush(stdout);
        else if (peer.done.load())
            return;
        else
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <client name>\n", argv[0]);
        return 1;
    }
    Peer peer;
    thePeer = &peer;
    jack_set_error_function([](const char* message) { thePeer->line(std::string("jack ") + message); });
    jack_set_info_function([](const char* message) { thePeer->line(std::string("jack ") + message); });
    jack_status_t status{};
    peer.client = jack_client_open(argv[1], static_cast<jack_options_t>(JackUseExactName | JackNoStartServer), &status);
    if (!peer.client) {
        std::printf("noserver\n");
        std::fflush(stdout);
        return 2;
    }
    peer.out = jack_port_register(peer.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    peer.in = jack_port_register(peer.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    peer.reports = jack_ringbuffer_create(sizeof(Report) * 16384);
    if (!peer.out || !peer.in || !peer.reports) {
        std::printf("jack could not register the ports\n");
        return 1;
    }
    peer.events.reserve(4096);
    peer.taken.reserve(256);
    peer.scheduled.reserve(256);
    jack_set_process_callback(
        peer.client, [](jack_nframes_t frames, void* self) { return static_cast<Peer*>(self)->process(frames); },
        &peer);
    jack_set_xrun_callback(
        peer.client,
        [](void* self) {
            Peer& p = *static_cast<Peer*>(self);
            // JACK's estimate of the frame now, which may lie a little before the start of the
            // last cycle; only a value far below it has wrapped.
            const jack_nframes_t now = jack_frame_time(p.client);
            std::uint64_t high = p.sharedHigh.load(std::memory_order_relaxed);
            const std::int64_t last = p.sharedLast.load(std::memory_order_relaxed);
            if (last >= 0 && static_cast<std::int64_t>(last) - static_cast<std::int64_t>(now) > (std::int64_t{1} << 31))
                high += std::uint64_t{1} << 32;
            char text[64];
            std::snprintf(text, sizeof text, "xrun %.4f", p.frameMs(high + now));
            p.line(text);
            return 0;
        },
        &peer);
    jack_on_shutdown(
        peer.client, [](void* self) { static_cast<Peer*>(self)->line("shutdown"); }, &peer);

    std::thread printing([&peer] { printer(peer); });
    if (jack_activate(peer.client) != 0) {
        peer.line("jack could not activate the client");
    } else {
        peer.line(std::string("ready ") + jack_port_name(peer.out) + " " + jack_port_name(peer.in));
    }

    std::string text;
    while (std::getline(std::cin, text)) {
        std::istringstream words(text);
        std::string word;
        if (!(words >> word))
            continue;
        if (word == "send") {
            Command command(Command::Kind::Send);
            long offset = -1;
            Bytes bytes;
            std::string rest;
            if (!(words >> offset) || offset < 0)
                continue; // not an offset: nothing sent
            std::getline(words, rest);
            if (!parseHex(rest, bytes) || bytes.empty())
                continue; // not hex: nothing sent
            command.offset = static_cast<unsigned>(std::min<long>(offset, 1 << 20));
            command.messages.push_back(std::move(bytes));
            std::lock_guard lock(peer.commandLock);
            peer.commands.push_back(std::move(command));
        } else if (word == "at") {
            Command command(Command::Kind::At);
            Bytes bytes;
            std::string rest;
            if (!(words >> command.atMs) || !(command.atMs >= 0.0))
                continue; // not a frame time: nothing sent
            std::getline(words, rest);
            if (!parseHex(rest, bytes) || bytes.empty())
                continue; // not hex: nothing sent
            command.messages.push_back(std::move(bytes));
            std::lock_guard lock(peer.commandLock);
            peer.commands.push_back(std::move(command));
        } else if (word == "wait") {
            std::lock_guard lock(peer.commandLock);
            peer.commands.emplace_back(Command::Kind::Wait);
        } else if (word == "series") {
            Command command(Command::Kind::Series);
            bool good = true;
            while (words >> word) {
                Bytes bytes;
                good = good && parseHex(word, bytes);
                command.messages.push_back(std::move(bytes));
            }
            if (!good)
                continue; // not hex: nothing sent
            std::lock_guard lock(peer.commandLock);
            peer.commands.push_back(std::move(command));
        } else if (word == "clock") {
            Command command(Command::Kind::Clock);
            std::string more;
            if (!(words >> command.intervalMs) || (words >> more))
                continue; // not a number: no change
            std::lock_guard lock(peer.commandLock);
            peer.commands.push_back(std::move(command));
        } else if (word == "master") {
            static const std::pair<const char*, Command::Kind> verbs[] = {
                {"start", Command::Kind::MasterStart},       {"tempo", Command::Kind::MasterTempo},
                {"stop", Command::Kind::MasterStop},         {"pointer", Command::Kind::MasterPointer},
                {"continue", Command::Kind::MasterContinue}, {"jitter", Command::Kind::MasterJitter}};
            std::string verb;
            if (!(words >> verb))
                continue;
            const auto found =
                std::find_if(std::begin(verbs), std::end(verbs), [&](const auto& v) { return verb == v.first; });
            if (found == std::end(verbs))
                continue; // not a master command: nothing sent
            Command command(found->second);
            if (command.kind == Command::Kind::MasterStart || command.kind == Command::Kind::MasterTempo) {
                if (!(words >> command.intervalMs))
                    continue;
            } else if (command.kind == Command::Kind::MasterPointer || command.kind == Command::Kind::MasterJitter) {
                if (!(words >> command.value))
                    continue;
            }
            std::lock_guard lock(peer.commandLock);
            peer.commands.push_back(std::move(command));
        } else if (word == "connect") {
            std::string source, destination, more;
            if (!(words >> source >> destination) || (words >> more))
                continue;
            const int result = jack_connect(peer.client, source.c_str(), destination.c_str());
            peer.line((result == 0 || result == EEXIST ? "connected " : "connectfail ") + source + " " + destination);
        } else if (word == "quit") {
            break;
        }
    }
    jack_deactivate(peer.client);
    jack_client_close(peer.client);
    peer.line("bye");
    peer.done.store(true);
    printing.join();
    jack_ringbuffer_free(peer.reports);
    return 0;
}
