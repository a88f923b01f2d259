#pragma once
// BeatPosition: turns a time and a beat period into the position within a loop of whole beats.
// Every instance in the program counts from start 0, so all loops share one beat grid anchored at
// time zero of the time base. The position depends only on the time and the period of the latest
// update, so a change of tempo moves it at once.
//
// Threads: a plain value; its owner decides who may touch it.

namespace rondel {

struct BeatPosition {
    static constexpr unsigned DefaultBeatCount = 4;

    double start = 0.0;                    // time at which beat 0 began, seconds
    unsigned beatCount = DefaultBeatCount; // loop length in beats, at least 1
    double period = 1.0;                   // seconds per beat of the last good update
    double beats = 0.0;                    // beats elapsed since start
    unsigned beatIndex = 0;                // beat within the loop, 0..beatCount - 1
    double beatFraction = 0.0;             // progress within the current beat, 0 <= f < 1
    double loopBeats = 0.0;                // beatIndex + beatFraction
    double position = 0.0;                 // loopBeats / beatCount, 0 <= p < 1
    bool wrapped = false;                  // the last update moved position backwards

    // update: recomputes every field from time x (seconds) and period p (seconds per beat).
    // A period that is not positive and finite is replaced by the last good one, and a time that
    // is not finite leaves the position where it is (wrapped false): neither can reach the
    // division. A beatCount of 0 counts as 1.
    void update(double x, double p);
};

} // namespace rondel
