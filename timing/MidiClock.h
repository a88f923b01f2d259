#pragma once
// MidiClock: tempo as seconds per beat, and the beat (BeatClock) it integrates. A device's clock
// follows received Timing Clock (tick), stamped with the time each reached the port; the internal
// clock of the MidiSystem generates Stop, Start and Timing Clock at 24 per beat on its beat, sent
// to its destination ports.
//
// The generator schedules ahead: each wake-up (every WakePeriodMs on the clock's timer thread)
// hands the destinations every Start, Timing Clock and Stop whose exact grid time falls before
// now + LookAhead (plus the longest clockLead of the destinations: a JACK port needs a byte a
// period before its time), each with that time; the port sends it then. How late a wake-up comes therefore
// changes nothing at the port, as long as it is less than LookAhead - WakePeriodMs less the time
// the port needs to have a message in hand (one JACK period). Rules of the grid:
// - tick k of the grid is at beat k / 24 (beat 0 is where restartBeat put it);
// - a new tempo runs from the later of now and the last tick handed over, so the next tick falls
//   one tick of the new tempo after that one: no tick is sent twice, none is left out, and the
//   ticks keep their places on the beat the rows read;
// - a wake-up that comes late still hands every tick it missed, each at its own (past) grid time,
//   in order; a port sends a past message at once: late rather than never, so a receiver counting
//   ticks keeps its place. One wake-up hands at most MaxTicksPerWake ticks, the next goes on;
// - a wake-up more than MaxCatchUp late (a suspended machine) re-anchors: the ticks it missed are
//   not sent but counted (droppedTickCount), and the clock starts afresh as below, so that every
//   receiver starts again together instead of running on a count that lost its place;
// - a start (first tick after start, after sending was switched on, after a restart of the time
//   base or of the beat, or a re-anchoring) sends Stop and Start at the time of its first tick,
//   which lies on a bar of the beat (a whole four beats: a four-beat loop's start): the first bar
//   not before now + StartLead (and half a step after any tick already handed), however far
//   ahead, so a receiver counting ticks since Start has every 96th on the rows' bars; after
//   restartBeat it is beat 0 itself. A tempo change before the first tick moves its time, not
//   its bar;
// - a Stop (stop(), or sending switched off) leaves at the later of now and the last byte handed.
//
// Destinations fail one by one: a byte one refuses (closed, gone, queue full) is counted
// (failedSendCount) and marks it failing until it takes one again; the others and the chain of
// wake-ups go on, and the failing one is offered every following byte. One that refused Start, or
// a Timing Clock while the receivers run, has lost its place: it gets Stop and Start again with
// the first tick it takes on a bar after the start, so its bars fall with the others'.
// One that refused a Stop gets it again before anything else, with the next wake-ups (also after
// stop(): the chain of wake-ups goes on until every destination took its Stop or left the list).
//
// Threads: tick and the receive operations on the MIDI input thread; secondsPerBeat, failedSendCount and
// droppedTickCount from any thread; setters, destinations, failingDestinations, failingDestinationNames, start and stop
// on the GUI thread; setTimeline on the thread that reads a followed timeline; generator steps on the clock's own timer
// thread.

#include "timing/BeatClock.h"
#include "timing/ClockDestination.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rondel {

class TimeBase;

class MidiClock {
  public:
    // Scheduler: asks for one generator step delayMs milliseconds from now, replacing a pending
    // one. The default runs steps on the clock's one-shot timer thread, created by the first
    // start; tests inject their own and call step themselves.
    using Scheduler = std::function<void(unsigned delayMs)>;

    // LookAhead: how far ahead of now each wake-up hands out the clock, in seconds. WakePeriodMs:
    // the time between wake-ups. Measured on the test machines, wake-ups of the timer thread come
    // up to 6 ms late under load, and JACK needs a message one period (5.3 ms at 256 frames and
    // 48 kHz) before its time: every message is handed at least LookAhead - WakePeriod = 20 ms
    // ahead of its time. A tempo change, a stop or a restart takes effect within LookAhead.
    static constexpr double LookAhead = 0.030;
    // StartLead: how far ahead of the wake-up that starts the clock its first tick lies at least,
    // in seconds: a tick handed over just before its time would reach a JACK port a period (5.3 ms
    // at 256 frames and 48 kHz) late. With a grid step up to 21 ms (120 beats per minute and
    // faster) the first tick still lies within the look-ahead.
    static constexpr double StartLead = 0.009;
    static constexpr unsigned WakePeriodMs = 10;
    // MaxCatchUp: how late a wake-up may come and still hand over every tick it missed, in
    // seconds: far beyond any stall a performer plays through (a swapping machine, a busy disk),
    // short of a machine suspended mid-song.
    static constexpr double MaxCatchUp = 4.0;
    // MaxTicksPerWake: the most ticks one wake-up hands over (a catch-up goes on at the next).
    static constexpr unsigned MaxTicksPerWake = 64;

    explicit MidiClock(TimeBase& timeBase);
    MidiClock(TimeBase& timeBase, Scheduler scheduler);
    virtual ~MidiClock();
    MidiClock(const MidiClock&) = delete;
    MidiClock& operator=(const MidiClock&) = delete;

    // tick: one received Timing Clock at time t (seconds). Updates the estimate from the history
    // and counts the beat: the tick after Start is beat 0, the one after Continue the position
    // held (or the one a Song Position Pointer set), any other the one after the tick before
    // (the first ever, or after Continue before any Start, the present beat rounded up to a
    // tick, so the beat never steps back). Between ticks the beat runs on at the estimate up to
    // the next tick's place and holds there; while stopped it holds where Stop left it.
    void tick(double t);
    // receiveStart, receiveContinue, receiveStop: the transport messages of the clock input at
    // time t. Start and Stop hold the beat where it is (Start until its first tick); Continue while
    // running is ignored.
    void receiveStart(double t);
    void receiveContinue(double t);
    void receiveStop(double t);
    // receiveSongPosition: a Song Position Pointer (14 bits of sixteenths) for the next Continue;
    // ignored while running, or when a data byte is 0x80 or more.
    void receiveSongPosition(std::uint8_t lsb, std::uint8_t msb, double t);
    // followerStopped: the input's master sent Stop and no Start or Continue since. Any thread.
    bool followerStopped() const;

    // secondsPerBeat: always positive and finite.
    double secondsPerBeat() const;
    // setSecondsPerBeat: the new tempo, from the later of now and the last tick handed over (a
    // positive, finite value; anything else is ignored). GUI thread.
    void setSecondsPerBeat(double value);
    // restartBeat: the time base's zero becomes beat 0 (after a restart of the time base, "The
    // One"), or the tick after the last one handed over when that lies later (ticks handed keep
    // their times); a generator that runs starts its receivers again there. GUI thread.
    void restartBeat();
    // beat: the clock's beat (followed from received ticks, or set by the tempo of the
    // generator, or by a followed timeline); any thread reads it.
    const BeatClock& beat() const;
    // followTimeline: an outside timeline (a Link session) sets the beat through setTimeline, with
    // bars of quantumBeats beats: the generator starts its receivers on the first whole multiple
    // of quantumBeats where the beat runs, sends Stop where a line holds the beat, starts them
    // again on a bar where it runs again, and starts them again on the next bar when the beat
    // jumps under the ticks it handed, or under a start it placed, by a quarter of a beat or more
    // (less, a new tempo read a cycle late, the next ticks catch up; the same line read again,
    // rounded differently, changes nothing). A change of the quantum starts them again on a bar
    // too. 0 (or anything not positive and finite): the clock's own beat again,
    // which stays where the timeline left it. GUI thread.
    void followTimeline(double quantumBeats);
    // setTimeline: the followed timeline's lines become the beat (BeatClock::setLines) and
    // secondsPerBeat (positive and finite, else nothing changes) the tempo. Any thread, one at a
    // time (the thread that reads the timeline); allocates nothing.
    void setTimeline(const BeatClock::Tempo& lines, double secondsPerBeat);

    void setSendEnabled(bool enabled);
    bool sendEnabled() const;

    // addDestination: opens the port (once) and appends it; one already there moves to the end.
    void addDestination(const std::shared_ptr<ClockDestination>& destination);
    // removeDestination: removes it and closes it once if it was there.
    void removeDestination(const std::shared_ptr<ClockDestination>& destination);
    // clearDestinations: empties the list without closing the ports.
    void clearDestinations();

    // start: tick count 0, active, first wake-up at once. A start while a chain runs moves its
    // pending step: there is never more than one chain.
    void start();
    // stop: the next wake-up sends Stop and schedules nothing more, unless a destination refused
    // the Stop: it is offered again every WakePeriodMs until it takes it or leaves the list.
    void stop();
    // send: offers the byte to every destination in order, to leave at when; false when any
    // refused it (the others still got it).
    bool send(std::uint8_t byte, platform::TimePoint when);

    // failingDestinations: how many destinations refused the latest byte offered to them.
    // failingDestinationNames: their clock names, in the list's order (allocates). GUI thread.
    std::size_t failingDestinations() const;
    std::vector<std::string> failingDestinationNames() const;
    // failedSendCount: bytes a destination refused since construction. Any thread.
    std::uint64_t failedSendCount() const;
    // droppedTickCount: ticks of the grid never handed over, left behind by wake-ups more than
    // MaxCatchUp late. Any thread.
    std::uint64_t droppedTickCount() const;

    // step: one generator wake-up (normally run by the clock's timer thread).
    void step();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace rondel
