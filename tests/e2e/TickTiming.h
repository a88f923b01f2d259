#pragma once
// TickTiming: how far a clock's ticks, as a peer received them by frame, lie off the straight line
// fitted through each stretch of them (least squares against their index), over all stretches;
// and the bar the end-to-end tests hold a clock's ticks to.
//
// Threads: any.

#include "tests/e2e/Stretches.h"

#include <cstddef>
#include <string>
#include <vector>

namespace rondel::e2e {

struct TickTiming {
    // MaxDeviationUs: the bar, at the 99th percentile and at worst: one frame at 48 kHz. A tick is
    // placed on the frame its time falls in, through a line that maps the steady clock onto the
    // server's frames and does not step while it holds, so the ticks lie on frames of one straight
    // line, as a frame-counting generator's do; a line that steps by microseconds as its fit moves
    // puts runs of ticks a frame off the rest (25 us seen), and a tick a period late, sent at the
    // wake-up or on a slower grid is off by milliseconds.
    static constexpr double MaxDeviationUs = 21.0;
    // Margins: after an xrun the program's frame clock needs up to MinEpochs + 2 epochs to fit
    // again; the peer hears of an xrun up to a few cycles after it.
    static constexpr XrunMargins Margins{100.0, 4000.0};
    // MinStretchMs: the shortest stretch judged.
    static constexpr double MinStretchMs = 2000.0;

    std::size_t ticks = 0;
    std::size_t stretches = 0;
    double intervalMs = 0.0;     // of the longest stretch
    double worstRateError = 0.0; // the largest |fitted interval / ideal - 1| of any stretch
    double p50Us = 0.0;
    double p99Us = 0.0;
    double maxUs = 0.0;
    double worstAtMs = 0.0; // the frame time of the tick that lies furthest off its line
    double minGapMs = 1e9;  // the shortest time between two ticks of a stretch

    // fit: the timing of the stretches of tick times (ms) of a clock whose ideal interval is idealMs.
    static TickTiming fit(const std::vector<std::vector<double>>& stretches, double idealMs);
    // describe: the figures in words, for messages.
    std::string describe() const;
};

} // namespace rondel::e2e
