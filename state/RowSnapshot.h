#pragma once
// RowSnapshot: everything of a row that a performer made, as plain values: the takes of its
// recording, what each side plays (the exact play data, its take count and its loop length in
// beats), whether the recorded side waits to be dropped, and the row's modes, mix and range and
// Mute. LooperSnapshot: the rows in order with the tempo they ran at. A snapshot is what the state
// file keeps (StateFile) and what a row is restored from; it holds no reference into a row.
//
// Threads: plain values; any thread.

#include "loop/AutoMode.h"
#include "loop/DataSample.h"
#include "loop/PlayLoop.h"

#include <array>
#include <vector>

namespace rondel {

struct RowSnapshot {
    static constexpr unsigned takeLimit = 4;

    struct Take {
        std::vector<DataSample> samples;
        bool complete = false;
        bool operator==(const Take&) const = default;
    };
    // Side: what one side plays: the pieces of its loop (empty: nothing), how many takes the loop
    // averages and its length in beats.
    struct Side {
        std::vector<PlayLoop::Piece> pieces;
        unsigned takeCount = 0;
        unsigned beatCount = 4;
        bool operator==(const Side&) const = default;
    };

    std::array<Take, takeLimit> takes;
    Side record;
    Side output;
    // takeReady: the record side holds a finished take that the output side never played.
    bool takeReady = false;
    // nextBeatCount: the loop length of the next recording (the row's beats control).
    unsigned nextBeatCount = 4;
    // passes: the takes a recording makes, 1..4.
    unsigned passes = 4;
    int interpolation = 0;
    AutoMode autoMode = AutoMode::None;
    int mixMode = 0;
    // The sliders, 0..1000.
    int mix = 0;
    int outputMin = 0;
    int outputMax = 1000;
    bool mute = false;

    bool operator==(const RowSnapshot&) const = default;

    // loopCount: how many loops the row holds: the played one, and the recorded side when it holds
    // another (a take not dropped yet, or the loop a Swap moved there).
    unsigned loopCount() const
    {
        unsigned count = output.pieces.empty() ? 0 : 1;
        if (!record.pieces.empty() && (output.pieces.empty() || record != output))
            ++count;
        return count;
    }
};

struct LooperSnapshot {
    // secondsPerBeat: the tempo the rows ran at; 0 when none is kept.
    double secondsPerBeat = 0.0;
    std::vector<RowSnapshot> rows;

    bool operator==(const LooperSnapshot&) const = default;

    unsigned loopCount() const
    {
        unsigned count = 0;
        for (const RowSnapshot& row : rows)
            count += row.loopCount();
        return count;
    }
};

} // namespace rondel
