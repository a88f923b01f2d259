#pragma once
// MidiClock: tempo as seconds per beat. A device's clock follows received Timing Clock (tick);
// the internal clock of the MidiSystem generates Stop, Start and Timing Clock at 24 per beat on a
// grid anchored at time zero of the time base, sent to its destination ports.
//
// Threads: tick on the MIDI input thread; secondsPerBeat from any thread; setters, destinations,
// start and stop on the GUI thread; generator steps on the clock's own timer thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace rondel {

class MidiOutputDevice;
class TimeBase;

class MidiClock {
public:
    // Scheduler: asks for one generator step delayMs milliseconds from now, replacing a pending
    // one. The default runs steps on the clock's one-shot timer thread, created by the first
    // start; tests inject their own and call step themselves.
    using Scheduler = std::function<void(unsigned delayMs)>;

    explicit MidiClock(TimeBase& timeBase);
    MidiClock(TimeBase& timeBase, Scheduler scheduler);
    virtual ~MidiClock();
    MidiClock(const MidiClock&) = delete;
    MidiClock& operator=(const MidiClock&) = delete;

    // tick: one received Timing Clock at time t (seconds). Updates the estimate from the history.
    void tick(double t);

    // secondsPerBeat: always positive and finite.
    double secondsPerBeat() const;
    void setSecondsPerBeat(double value);

    void setSendEnabled(bool enabled);
    bool sendEnabled() const;

    void addDestination(const std::shared_ptr<MidiOutputDevice>& device);
    void removeDestination(const std::shared_ptr<MidiOutputDevice>& device);
    void clearDestinations();

    // start: tick count 0, active, first step after one grid step (clamped to 1..84 ms). A start
    // while a chain runs moves its pending step: there is never more than one chain.
    void start();
    // stop: the next step sends Stop and schedules nothing.
    void stop();
    // send: the byte to every destination in order; false at the first failure.
    bool send(std::uint8_t byte);

    // step: one generator step (normally run by the clock's timer thread).
    void step();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace rondel
