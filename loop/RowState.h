#pragma once
// RowState: what a row is doing, in one word or a short phrase the row shows and the status line
// names: empty, armed (and how many beats before the recording starts), recording (which pass of
// how many), ready (a finished take waits for Drop), playing, muted, or waiting for a Drop, Swap or
// Clear at the played loop's end. rowState derives it from a RowSituation, the few facts a row's
// engine and toggles publish; it is a pure function, so every case can be tested without a row.
//
// Threads: plain values and pure functions; any thread.

#include <wx/string.h>

namespace rondel {

enum class RowActivity { Empty, Armed, Recording, Ready, Playing, Muted, DropWaiting, SwapWaiting, ClearWaiting };

// RowSituation: what the state is derived from.
struct RowSituation {
    bool recPressed = false;
    bool recording = false;    // a recording is in progress
    unsigned pass = 0;         // the pass being recorded, 1..passCount
    unsigned passCount = 1;    // the passes a recording makes
    unsigned beatsToStart = 0; // armed: the beats left before the record side's loop start, 1..
    bool takeReady = false;    // the record side holds a finished take that was never played
    bool outputFilled = false; // the played side holds a loop
    bool dropPressed = false;
    bool swapPressed = false;
    bool clearPressed = false;
    bool mutePressed = false;
};

// RowState: the activity, with its numbers: the beats before the start (Armed), the pass and the
// passes (Recording); 0 otherwise.
struct RowState {
    RowActivity activity = RowActivity::Empty;
    unsigned count = 0;
    unsigned of = 0;
    bool operator==(const RowState&) const = default;
};

// rowState: the state of a row in situation. A recording comes first, then an armed Rec, then a
// Clear, Swap or Drop that waits for the loop's end, then a take ready to drop, then the played
// loop (muted or playing).
RowState rowState(const RowSituation& situation);

// rowStateText: the state as the row shows it, sentence case ("Recording 2 of 4").
wxString rowStateText(const RowState& state);

} // namespace rondel
