#pragma once
// RowKeeping: the one place that turns today's rows (ControlInstance: the engine, and the widgets
// that hold the beats, the sliders, the mix mode and Mute) into a RowSnapshot and back. What is
// kept and how it is written know nothing of rows (state/); only these functions know where a
// row keeps each value.
//
// Threads: GUI thread.

#include "state/RowSnapshot.h"

namespace rondel {

class ControlInstance;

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
Marks marks(ControlInstance& row);

// collect: the row as it stands.
RowSnapshot collect(ControlInstance& row);
// apply: the row becomes snapshot (at start, before its first tick): takes, both sides, settings,
// sliders and Mute. Numbers outside their ranges are held to them. False when a side's play data
// was refused (that side is left empty).
bool apply(const RowSnapshot& snapshot, ControlInstance& row);

} // namespace RowKeeping

} // namespace rondel
