#pragma once
// TransportFollower: turns what a JACK server's transport tells each process cycle (rolling or
// not, and the bar, beat and tick of the timebase master) into what the rows follow: the tempo and
// the frame at which the transport's beat 0 (bar 1, beat 1) lies at that tempo, so that beat b
// falls at beatZero + b × framesPerBeat. The caller turns that frame into steady time with its
// frame clock at every cycle (TransportBeat::beatZeroNs), so a row whose loop counts from that
// time starts its loop on the transport's beats, placed by frames, not by a thread's wake-up; and
// when the frame clock's line moves, beat 0 moves with the outputs placed on it.
//
// The bar/beat of a cycle refers to its first frame (less the master's frame offset when it gives
// one). A master gives the tick within the beat as a whole number, cut down: one reading places
// beat 0 up to one tick late. While the transport rolls on at one tempo, each reading that agrees
// with the current beat 0 to within a tick keeps the earliest of them, so beat 0 settles on the
// frame within a few cycles. A reading that does not agree (a relocation, a new tempo, beats per
// bar or ticks per beat) starts afresh from itself.
//
// Threads: observe and beat on one thread at a time (the process callback); allocates nothing.
// TransportCell hands the result to other threads.

#include <atomic>
#include <cstdint>
#include <optional>

namespace rondel::platform {

// TransportReading: what one process cycle learns of the transport.
struct TransportReading {
    bool rolling = false;    // the transport rolls (a transport that is starting does not yet)
    bool hasBarBeat = false; // the master gave bar, beat and tick
    std::int32_t bar = 1;    // 1-based
    std::int32_t beat = 1;   // 1-based, within the bar
    std::int32_t tick = 0;   // 0..ticksPerBeat - 1
    double ticksPerBeat = 0.0;
    double beatsPerBar = 0.0;
    double beatsPerMinute = 0.0;
    std::uint32_t frameOffset = 0; // the bar/beat refers to this many frames before the cycle's start
    double cycleFrame = 0.0;       // the cycle's first frame (the server's frame time, widened)
    double sampleRate = 0.0;       // frames per second
};

// TransportBeat: the transport as the rows follow it.
struct TransportBeat {
    enum class Status : std::uint8_t {
        Unavailable, // the MIDI service has no transport (not JACK)
        Stopped,     // the transport stands (or is starting)
        NoBarBeat,   // it rolls, but no timebase master gives bar and beat
        Rolling,     // it rolls with bar and beat: the fields below are current
    };
    Status status = Status::Unavailable;
    // The latest tempo and beat 0 known; kept from the last rolling cycle while not rolling.
    double secondsPerBeat = 1.0;
    double beatZeroFrame = 0.0; // frame of beat 0 at this tempo
    // Set by the service from its frame clock: the steady time of beat 0, ns, and the length of a
    // beat on the steady clock (the transport counts frames, which may run a little off it).
    std::int64_t beatZeroNs = 0;
    double steadySecondsPerBeat = 1.0;
    double beatsPerBar = 4.0;

    friend bool operator==(const TransportBeat&, const TransportBeat&) = default;
};

// BarBeatPoint: a reading's place on the beat grid: beats since bar 1 beat 1 at a frame.
struct BarBeatPoint {
    double beats;
    double frame;
    double secondsPerBeat;
};

// barBeatPoint: the point a reading's bar/beat refers to; nothing when it has none or it makes no
// sense (bar below 1, beat outside the bar, tick outside the beat, a tempo that is not positive
// and finite or beyond 10000 BPM, no sample rate).
std::optional<BarBeatPoint> barBeatPoint(const TransportReading& reading);

class TransportFollower {
  public:
    // AgreeFrames: besides one tick, how far a reading may place beat 0 from the current one and
    // still count as the same run (the rounding of frames).
    static constexpr double AgreeFrames = 1.0;

    // observe: one cycle's reading.
    void observe(const TransportReading& reading);
    // beat: the transport after the latest reading; Stopped before the first.
    const TransportBeat& beat() const { return m_beat; }

  private:
    TransportBeat m_beat{TransportBeat::Status::Stopped};
    bool m_running = false; // a run of agreeing readings is under way
    double m_ticksPerBeat = 0.0;
};

// TransportCell: the latest TransportBeat, written by one thread without waiting and read by any
// other whole (a sequence count around atomic fields; a reader that meets a write in progress
// reads again).
class TransportCell {
  public:
    // publish: one writer thread at a time; never waits, allocates nothing.
    void publish(const TransportBeat& beat);
    // read: any thread; lock-free.
    TransportBeat read() const;

  private:
    std::atomic<std::uint32_t> m_sequence{0};
    std::atomic<TransportBeat::Status> m_status{TransportBeat::Status::Stopped};
    std::atomic<double> m_secondsPerBeat{1.0};
    std::atomic<double> m_beatZeroFrame{0.0};
    std::atomic<std::int64_t> m_beatZeroNs{0};
    std::atomic<double> m_steadySecondsPerBeat{1.0};
    std::atomic<double> m_beatsPerBar{4.0};
};

} // namespace rondel::platform
