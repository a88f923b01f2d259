#pragma once
// RowKeeping: the one place that turns the looper's rows (Row: the engine, and the controls that
// hold the sliders and Mute) into a RowSnapshot and back. What is kept and how it is written know
// nothing of rows (state/); only these functions know where a row keeps each value.
//
// Threads: the thread that keeps house for the rows (the GUI thread, or the main thread without a
// window).

#include "state/RowSnapshot.h"

namespace rondel {

class Row;

namespace RowKeeping {

// Marks: what tells, cheaply, that a row changed since the last look: the engine's change count
// (a recording finished, a Drop, Swap, Clear, loaded loop, undo or redo) and every setting kept.
struct Marks {
    unsigned changes = 0;
    unsigned nextBeatCount = 0;
    unsigned passes = 0;
    int interpolation = 0;
    AutoMode autoMode = AutoMode::None;
    int mixMode = 0;
    int mix = 0;
    int outputMin = 0;
    int outputMax = 0;
    bool mute = false;
    bool operator==(const Marks&) const = default;
};
Marks marks(Row& row);

// collect: the row as it stands.
RowSnapshot collect(Row& row);
// apply: the row becomes snapshot (at start, before its first tick): takes, both sides, settings,
// sliders and Mute. Numbers outside their ranges are held to them. False when a side's play data
// was refused (that side is left empty).
bool apply(const RowSnapshot& snapshot, Row& row);

} // namespace RowKeeping

} // namespace rondel
