#pragma once
// ControlEngine: the record and playback engine of one looper row. It records the values of the
// row's inputs into its DataList on a loop of whole beats, each at the loop position of its own
// input stamp; it plays the exact recording (PlayLoop) back, handing every change of the 7-bit
// output value to its controls with the time it must leave the port; it performs Drop, Swap and
// Clear at the played loop's wrap; and it renders the 1024-point curves the displays show.
//
// Playback is scheduled ahead: each tick hands over every output change whose time falls before
// the tick's window end (the end of the audio cycle being written, or the looper thread's next
// wake-up and a margin), from where the previous tick stopped. A tick that comes late
// (the timer thread held up, or a tick skipped) hands over what fell due since, each value with
// its own past time and in order, and the port sends those at once: late rather than never. Only
// a schedule more than MaxLateLoops loops behind starts afresh at the tick's time, leaving out
// what lay between; skippedCount counts those. What has been handed over is not taken back;
// anything that changes the output (a tempo change, a restart of the time base, Mute, the sliders
// and the mix mode) takes effect from the next change not yet handed over. The wrap of the played
// loop is decided by the first tick whose window reaches it: Swap, Drop and Clear pressed by then
// are carried out at the wrap's exact time. A press that reaches the engine after that, stamped
// before the wrap or up to the grace (0..100 ms, setGrace) after it, still lands on it: the
// exchange is made at once and the new loop plays from the next value not handed over, at the
// phase it has had since the wrap, as if pressed in time. A later press waits for the next wrap.
// The start of a recording likewise: Rec pressed up to the grace after the record side's loop
// start records from that start. A recording
// about to finish at that wrap with an auto mode holds the schedule at the wrap until the tick
// that finishes it, so the new loop is played from its first value.
//
// A row sends nothing until it has something to play: a loop on its output side (dropped, swapped
// in or brought back by an undo) or a slider moved from where it starts. Until then a synth on its
// output keeps its own values: no 0 at start, none at exit. From then on the output follows the
// loop and the sliders: a Clear (or an undo back to an empty loop) sends the empty loop's value at
// the wrap, as the performer asked.
//
// A loop averaged from several takes wavers about a step boundary where the knob was held still:
// each take moves the average a fraction of a step. Its output holds a value until the level is a
// whole step away from it (Quiet): one value where the average is flat, no back and forth between
// neighbouring values; a ramp keeps every step (a rise at the time it always had, a fall once the
// takes are down a whole step). A loop of one take is played exactly: every 7-bit change at its
// time.
//
// Undo and redo: before a finished recording, a Drop, a Swap, a Clear or a loaded loop changes the
// row's sides, the engine keeps both sides as they were (curves, play data, beat counts) in its
// UndoHistory (one state per tick however many of these it performs). An undo or redo requested
// on the GUI thread waits, like Drop, for the played loop's next wrap, and exchanges both sides
// with the kept state there.
//
// While Rec is armed and waits for the record side's loop start, each tick has the controls show
// the blink of Rec's light: 0 on the odd beats of the record side's loop, 127 on the even ones, at
// each beat's own time; the loop start itself, where the recording begins, shows 127.
//
// Threads:
// - tick: the row timer thread. It never waits: it only try-locks the row lock, and when the GUI
//   thread holds it at that instant the tick is skipped. Positions are a pure function of time and
//   wraps are detected against the last position processed, so the next tick catches up without
//   losing a wrap, a take or a pending Drop, Swap or Clear; the schedule goes on from where it
//   stopped, late values included. The tick allocates nothing once prepare has made room for
//   the recording: a finished recording builds into reserved room, a Swap exchanges, a Drop
//   copies within it. Toggle requests and the sends are made after the lock is released.
// - onInputValue: the MIDI input thread; lock-free apart from the buffer's own locks (and a
//   try-lock of the claim list when the last take has just completed).
// - everything else: the GUI thread. Operations that read or write the curves, loops or positions
//   hold the row lock briefly (a render of the buffer at most).

#include "loop/AutoMode.h"
#include "loop/BeatPosition.h"
#include "loop/DataList.h"
#include "loop/PlayLoop.h"
#include "loop/RowControls.h"
#include "loop/RowState.h"
#include "loop/UndoHistory.h"
#include "platform/MpscRing.h"
#include "timing/SeqLock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace rondel {

class MidiSystem;
class TimeBase;

class ControlEngine {
  public:
    using Toggle = RowControls::Toggle;
    using Slider = RowControls::Slider;

    static constexpr std::size_t curveSize = 1024;
    static constexpr unsigned minBeatCount = 1;
    static constexpr unsigned maxBeatCount = 64;
    // DefaultWindow: how far past its own time a tick with no window end of its own hands the
    // output over, in seconds, with the MIDI service's output lead on top (a caller that ticks
    // from a timer of tens of milliseconds). The looper always gives the window: the end of the
    // audio cycle it runs in, or its own thread's next wake-up and a margin.
    static constexpr double DefaultWindow = 0.060;
    // DefaultGrace, MaxGrace: how long after a loop end a Drop, Swap, Clear, Undo or the start of
    // a recording still lands on it, unless set otherwise, and the most it may be set to.
    static constexpr double DefaultGrace = 0.050;
    static constexpr double MaxGrace = 0.100;
    // MinSpacing: the least time between two values a row sends. Changes closer than this go out
    // as one, the latest, at the spacing (bounding what a dense or compressed loop hands over to
    // about 120 values a tick); the MIDI wire itself carries about one message a millisecond.
    static constexpr double MinSpacing = 0.001;
    // MaxStampDistance: an input stamp further than this from the latest tick's time is taken for
    // a disturbed clock; the value is recorded at the tick's time instead.
    static constexpr double MaxStampDistance = 1.0;
    // StampRounding: how far before a loop start an input stamp still counts as on it (seconds):
    // a move made on the start must not fall into the pass before by the rounding of its stamp
    // (its frame's time to a nanosecond, the packing to a microsecond) or by the time base's zero
    // moving between the input's reading and the tick (while the rows follow a transport its zero
    // follows the frame clock's line, some hundred nanoseconds a cycle on a server whose frames
    // run off the steady clock, and an input read a few cycles late is converted on a later zero).
    static constexpr double StampRounding = 1e-4;
    // MaxSendsPerTick: the most values one tick hands over; the schedule resumes there next tick.
    static constexpr std::size_t MaxSendsPerTick = 256;
    // MaxLateLoops: a schedule further behind than this many passes of the played loop (the
    // machine was suspended, the clock jumped ahead) starts afresh at the tick's time: what lay
    // between is long gone.
    static constexpr double MaxLateLoops = 2.0;

    // TickLockWait: how long a tick waits for the row lock another thread holds for a moment (a
    // loop loaded, the rows kept), in seconds, before it leaves its window to the next tick.
    static constexpr double TickLockWait = 50e-6;

    // What the displays of a row show, as the latest tick (or change) published it.
    struct Snapshot {
        bool recording = false;
        unsigned current = 0; // the take being recorded
        BeatPosition recordPosition;
        BeatPosition outputPosition;
        std::vector<float> recordCurve;
        std::vector<float> outputCurve;
        unsigned curveVersion = 0; // which publication of the curves these are (0: none yet)
    };

    // SidesState: both sides of the row as plain values, for a state kept outside the engine: what
    // each side plays (its pieces, and how many takes they average), the curve its display shows,
    // the output side's loop length (the record side's is beatCount), and which recording each
    // side holds (versions counted from 1, 0 for an empty side; played: the newest the output side
    // has held), from which the row's state tells whether a take waits to be played.
    struct SidesState {
        std::vector<PlayLoop::Piece> recordPieces;
        unsigned recordTakes = 0;
        std::vector<float> recordCurve;
        std::vector<PlayLoop::Piece> outputPieces;
        unsigned outputTakes = 0;
        std::vector<float> outputCurve;
        unsigned outputBeats = BeatPosition::DefaultBeatCount;
        unsigned recordVersion = 0;
        unsigned outputVersion = 0;
        unsigned playedVersion = 0;
        bool operator==(const SidesState&) const = default;
    };

    // The controls and the MIDI system must outlive the engine.
    ControlEngine(RowControls& controls, MidiSystem& midiSystem);
    ControlEngine(const ControlEngine&) = delete;
    ControlEngine& operator=(const ControlEngine&) = delete;

    // tick: one step of the row at time (seconds) with period (seconds per beat) and origin (the
    // time at which beat 0 lies at this period: the beat is (time - origin) / period, so a tempo
    // change that keeps the beat moves the origin, and a loop of n beats is at beat modulo n),
    // handing the output over up to until (NaN: time + DefaultWindow + the output lead), in this
    // order:
    // read Drop, Swap and Rec; update the record and output positions; advance or finish a
    // recording (render, auto Drop or Swap, release Rec); start a recording at the record side's
    // wrap; at the output side's wrap perform Swap, Drop and Clear; unless muted send the value.
    void tick(double time, double period, double origin = 0.0, double until = std::numeric_limits<double>::quiet_NaN());

    // onInputValue: a value 0..127 of either input with its input stamp (time-base seconds; MIDI
    // input thread). While recording it is recorded at the record side's loop position for its
    // stamp, computed with the period of the latest tick (DataList::recordAt decides the take);
    // while armed it becomes the pending value; otherwise it is ignored. Values outside 0..127
    // are held to that range; see MaxStampDistance for stamps far from now.
    void onInputValue(double time, int value);

    // recToggled: the Rec toggle's new state (GUI thread): armed and claimInputs in one.
    void recToggled(bool pressed)
    {
        armed(pressed);
        claimInputs(pressed);
    }
    // armed: Rec was pressed or released (any thread, lock-free, no allocation). Pressed, where
    // the knob stands is the value before the recording; released forgets it.
    void armed(bool pressed);
    // claimInputs: pressed claims the paths of both input bindings with the MIDI system, so controls
    // bound to them ignore the recorded controller; released gives them back (GUI thread).
    void claimInputs(bool pressed);

    // Settings (GUI thread).
    // setBeatCount: the record side's loop length, held to 1..64; the output side keeps its own
    // until a Drop or Swap brings this one over.
    void setBeatCount(unsigned count);
    // beatCount: the record side's loop length (any thread).
    unsigned beatCount() const { return m_recordTiming.load().beats; }
    // setGrace: how long after a loop end a late press still lands on it, held to 0..MaxGrace
    // seconds (any thread).
    void setGrace(double seconds);
    double grace() const { return m_grace.load(std::memory_order_relaxed); }
    void setMixMode(int mode) { m_mixMode.store(mode, std::memory_order_relaxed); }
    int mixMode() const { return m_mixMode.load(std::memory_order_relaxed); }
    // setInterpolation: the lookup mode used for rendering; re-renders the record curve at once.
    void setInterpolation(int mode);
    // setInterpolationMode: the same without the render (settings load, before any recording).
    void setInterpolationMode(int mode) { m_interpolation.store(mode, std::memory_order_relaxed); }
    int interpolation() const { return m_interpolation.load(std::memory_order_relaxed); }
    void setAutoMode(AutoMode mode) { m_autoMode.store(mode, std::memory_order_relaxed); }
    AutoMode autoMode() const { return m_autoMode.load(std::memory_order_relaxed); }
    // setTakeCount: the number of passes a recording makes, held to 1..4.
    void setTakeCount(unsigned count) { m_buffer.setTakeCount(count); }
    unsigned takeCount() const { return m_buffer.takeCount(); }

    // renderRecordCurve: renders the buffer into the record curve and the record side's play data
    // with the row's interpolation mode (GUI thread, after the takes were replaced).
    void renderRecordCurve();
    // prepare: makes room in the play data for the recording as it stands, so that the tick that
    // finishes it or drops it allocates nothing (GUI thread, every GUI tick).
    void prepare();

    // HistoryDepth: how many states before a change the row keeps (undo and redo together).
    static constexpr std::size_t HistoryDepth = 10;
    // requestUndo / requestRedo: go back one state, or forward again, at the played loop's next
    // wrap; several requests before it go back (or forward) as many states as there are. stamp:
    // when it was pressed (time-base seconds; up to the grace after a wrap it lands on that
    // wrap), infinity for none. Any thread.
    void requestUndo(double stamp = std::numeric_limits<double>::infinity())
    {
        m_historyStamp.store(stamp, std::memory_order_relaxed);
        m_historyRequests.fetch_add(1, std::memory_order_release);
    }
    void requestRedo(double stamp = std::numeric_limits<double>::infinity())
    {
        m_historyStamp.store(stamp, std::memory_order_relaxed);
        m_historyRequests.fetch_sub(1, std::memory_order_release);
    }
    // canUndo / canRedo: a state to go back (forward) to is kept. GUI thread.
    bool canUndo() const;
    bool canRedo() const;
    // changeCount: counts the changes kept in the history and the undos and redos carried out, so
    // the main frame can tell which row changed last. Any thread.
    unsigned changeCount() const { return m_changeCount.load(std::memory_order_relaxed); }
    // skippedCount: how many times the schedule fell more than MaxLateLoops behind and started
    // afresh, leaving out the values that lay between (each such stretch counts once). Any thread.
    unsigned skippedCount() const { return m_skippedCount.load(std::memory_order_relaxed); }
    // loadedLoop: the buffer's takes were replaced by a loaded loop: keeps the sides as they were
    // for undo, then renders the record side (GUI thread).
    void loadedLoop();
    // sides: both sides as they stand (GUI thread). setSides: both sides brought to sides, the
    // sides as they were kept for undo (GUI thread); the next tick plays the output side from the
    // next value not yet handed over. Pieces PlayLoop::assign refuses give an empty side; a curve
    // that is not curveSize finite values is drawn from its side's pieces; the output side's loop
    // length is held to 1..64.
    SidesState sides() const;
    void setSides(const SidesState& sides);

    // PlayedSide: what one side plays, as plain values: its loop's pieces, the takes the loop
    // averages and its length in beats.
    struct PlayedSide {
        std::vector<PlayLoop::Piece> pieces;
        unsigned takeCount = 0;
        unsigned beatCount = BeatPosition::DefaultBeatCount;
    };
    // PlayedSides: both sides, and whether the record side holds a take the output side never
    // played (the row is ready for a Drop).
    struct PlayedSides {
        PlayedSide record;
        PlayedSide output;
        bool takeReady = false;
    };
    // playedSides: a copy of both sides (GUI thread). The pieces are copied a chunk at a time
    // (CopyChunk pieces a hold of the row lock) into room made before, giving way to a tick that
    // waits between chunks, so a tick is held back for a chunk's copy at most, however long the
    // loops; a change of a side meanwhile starts the copy again.
    PlayedSides playedSides() const;
    static constexpr std::size_t CopyChunk = 1024;
    // restoreSides: both sides become sides, their curves drawn from their loops; the history is
    // left as it is. A side whose pieces do not read as a loop (PlayLoop::assign) becomes empty;
    // beat counts are held to 1..64. False when a side was refused. GUI thread, before the row
    // is first ticked or between ticks (it holds the row lock).
    bool restoreSides(const PlayedSides& sides);

    // timeBase: the time base the engine's times are on (the MIDI system's).
    TimeBase& timeBase() const;

    // buffer: the row's takes. Their own locks guard them; any thread.
    DataList<float>& buffer() { return m_buffer; }
    const DataList<float>& buffer() const { return m_buffer; }
    // recording: a recording is in progress (any thread).
    bool recording() const { return m_recording.load(std::memory_order_acquire); }
    // hasPending: a value arrived while armed and waits for the record side's wrap (any thread).
    bool hasPending() const { return m_pending.load(std::memory_order_relaxed) != -1; }

    // situation: what the row's state is derived from (rowState), read from the values the tick
    // publishes and the controls' toggles, without the row lock (GUI thread). While armed, the
    // beats before the start are counted from the latest tick's record position.
    RowSituation situation() const;

    // readSnapshot: copies what the displays show into snapshot (GUI thread), without the row
    // lock: a display never holds a tick back. The curves are copied only when they changed since
    // the snapshot's own copy. Allocates only when the snapshot's curves do not have the curve
    // size yet.
    void readSnapshot(Snapshot& snapshot) const;
    // Copies of single parts (GUI thread).
    BeatPosition recordPosition() const;
    BeatPosition outputPosition() const;
    std::vector<float> recordCurve() const;
    std::vector<float> outputCurve() const;
    // Copies of the play data (GUI thread; tests).
    std::vector<PlayLoop::Piece> recordPieces() const;
    std::vector<PlayLoop::Piece> outputPieces() const;

    // OutputInputs: what the value sent depends on; A and B are the record and output side's
    // values at their positions, the slider values are 0..1000.
    struct OutputInputs {
        float recordValue = 0.0f;
        float outputValue = 0.0f;
        int mixMode = 0;
        int outputMin = 0;
        int outputMax = 1000;
        int mix = 0;
    };
    // outputValue: the 7-bit value sent for inputs: B mixed with the mix mode's result by the mix
    // amount, scaled into the output range, times 127 truncated; held to 0..127 (NaN gives 0) so
    // that curves loaded with values outside 0..1 still send a valid data byte.
    static int outputValue(const OutputInputs& inputs) { return sevenBit(outputLevel(inputs)); }
    // outputLevel: the same before truncation, times 127 (any float).
    static float outputLevel(const OutputInputs& inputs);
    // sevenBit: a level truncated toward zero and held to 0..127; NaN gives 0.
    static int sevenBit(float level);

  private:
    // Requests to press or release toggles, collected during a tick and posted after it.
    struct ToggleRequests {
        struct Request {
            Toggle toggle;
            bool on;
        };
        std::array<Request, 8> items{};
        std::size_t count = 0;
        void add(Toggle toggle, bool on) { items[count++] = {toggle, on}; }
        void addFirst(Toggle toggle, bool on)
        {
            std::move_backward(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count),
                               items.begin() + static_cast<std::ptrdiff_t>(count) + 1);
            items[0] = {toggle, on};
            ++count;
        }
    };

    // Send: one value handed over, with the time it must leave.
    struct Send {
        int value;
        double time;
    };
    // LightChanges: Rec's light changes of one tick, shown after the lock is released.
    struct LightChanges {
        std::array<Send, 8> items{};
        std::size_t count = 0;
        void add(int value, double time)
        {
            if (count < items.size())
                items[count++] = {value, time};
        }
    };
    // Quiet: the output value of an averaged loop, held against a level that wavers. The value v
    // (the level times 127, truncated, as for one take) stays while the level lies within a whole
    // step of v either way: above v - 1 and below v + 1. A rise is sent where it always was (the
    // level reaches v + 1); a fall once the level is down to v - 1, a step later than one take's.
    // Going back to v after a change needs a swing of the level by a whole step: a level that
    // wavers by less, across a step boundary or not, sends no value back and forth.
    struct Quiet {
        int value = -1; // -1: none held (before the first level, or after a stretch not averaged)

        // up / down: the levels at which the value rises to value + 1 and falls to value - 1
        // (never above 127 or below 0).
        double up() const { return value < 127 ? value + 1.0 : HUGE_VAL; }
        double down() const { return value > 0 ? value - 1.0 : -HUGE_VAL; }
        // at: the value held for level: the level truncated when it lies outside the band (or none
        // was held); NaN keeps the value held.
        int at(float level);
    };
    // Emitter: the values of one tick, without repeats and at least MinSpacing apart; what is
    // held back by the spacing goes out at the spacing if nothing newer comes first.
    struct Emitter {
        int lastValue = -1;
        double lastTime = -1e300;
        bool deferred = false;
        int deferredValue = 0;
        std::array<Send, MaxSendsPerTick> sends{};
        std::size_t count = 0;

        bool full() const { return count == sends.size(); }
        // offer: the output becomes value at time (times in increasing order).
        void offer(double time, int value);
        // flushBefore: sends a held-back value if its time comes before limit; forgets it anyway
        // when forget is set.
        void flushBefore(double limit, bool forget);
        void push(double time, int value);
    };
    // RecordTiming: where the latest tick placed the record side, read whole by the input thread,
    // so a value is never placed with the period of one tick and the origin of another.
    struct RecordTiming {
        double tickTime = 0.0;     // the time of the latest tick
        double period = 1.0;       // its period
        double origin = 0.0;       // and its origin
        double tickPosition = 0.0; // the record position there
        unsigned beats = BeatPosition::DefaultBeatCount;
    };
    // Side: one side's play data read along time, piece by piece.
    struct Side {
        const PlayLoop* loop = nullptr;
        double length = 1.0;    // seconds per pass
        double origin = 0.0;    // time at which beat 0 lies at the present tempo
        double passStart = 0.0; // time at which the pass holding the cursor began
        std::size_t piece = 0;

        void seek(double time);
        double pieceEndTime() const;
        double position(double time) const { return (time - passStart) / length; }
        float valueAt(double time) const;
        void next();
    };
    // WindowSettings: what the output depends on besides the loops, read once per tick.
    struct WindowSettings {
        int mixMode = 0;
        int outputMin = 0;
        int outputMax = 1000;
        int mix = 0;
        bool muted = false;
        bool slidersMoved = false; // a slider stands elsewhere than it started
    };

    // SideVersions: which take each side holds, for the row's state: every finished recording and
    // loaded loop is a new version (counted from 1; 0 is an empty side); played is the newest
    // version the output side has held.
    struct SideVersions {
        unsigned record = 0;
        unsigned output = 0;
        unsigned played = 0;
    };
    // publishLocked: what other threads read without the row lock: the sides' flags (SideFlag)
    // for situation, the positions, and the curves when they changed.
    void publishLocked();

    // Sides: what an undo brings back.
    struct Sides {
        std::vector<float> recordCurve = std::vector<float>(curveSize, 0.0f);
        std::vector<float> outputCurve = std::vector<float>(curveSize, 0.0f);
        PlayLoop recordLoop;
        PlayLoop outputLoop;
        unsigned recordBeats = BeatPosition::DefaultBeatCount;
        unsigned outputBeats = BeatPosition::DefaultBeatCount;
        SideVersions versions;
    };
    // keepSidesLocked: copies both sides into the history, once per tick (tick) or at once.
    void keepSidesLocked(bool onceThisTick);
    // exchangeSidesLocked: both sides for the kept ones (an undo or redo).
    void exchangeSidesLocked(Sides& kept);
    // blinkLocked: the blink of an armed Rec for the beats passed since the last tick.
    void blinkLocked(double time, double period, LightChanges& lights);
    // historyAtWrapLocked: carries out the undos and redos requested by now.
    void historyAtWrapLocked();

    bool lastTakeComplete() const;
    // The steps of tick, in their order, under the row lock but the last.
    // updatePositionsLocked: the record and output positions at time, published for the other
    // threads; returns the period they were computed with.
    double updatePositionsLocked(double time, double period);
    // advanceRecordingLocked: advances a running recording; finishes it when its last take is
    // complete or Rec is released (render, auto Drop or Swap, release Rec: rec becomes false).
    // Returns the auto mode a finished recording asked for, None otherwise.
    AutoMode advanceRecordingLocked(double time, bool& rec, bool& drop, bool& swap, ToggleRequests& requests);
    // startAtWrapLocked: starts a recording at the record side's wrap while Rec is pressed, with
    // the pending and early values of the new pass; otherwise forgets the early values.
    void startAtWrapLocked(double time, double period, bool rec, LightChanges& lights);
    // handOver: posts the toggle requests, shows Rec's light changes and hands over the tick's
    // sends (after the lock).
    void handOver(const ToggleRequests& requests, const LightChanges& lights, std::size_t sendCount);
    void releaseClaimsLocked();
    // recordPositionAt: the record position at time, as timing (one reading of m_recordTiming) places it.
    static double recordPositionAt(const RecordTiming& timing, double time);
    // onTheStart: position, or 0 (the loop start) when it lies within StampRounding before the
    // end of a loop of loopSeconds. Stamps and ticks both go through it, so that the take buffer
    // sees one loop start there, not one at a stamp and a second at the next tick.
    static double onTheStart(double position, double loopSeconds);
    double recordPositionAt(double time) const { return recordPositionAt(m_recordTiming.load(), time); }
    // publishRecordBeats: the record side's loop length for the input thread (under the row lock).
    void publishRecordBeats();
    // takeEarly: records the early values stamped in [from, to) (start of a recording, or the
    // recording's first pass while it runs); otherwise keeps those stamped after now (a loop start
    // this tick has not reached yet) for a later tick and forgets the rest.
    void takeEarly(bool record, double from, double to, double now);
    // recordLateValue: records the value before a recording (the pending one), or one that reached
    // the input thread while the tick was starting the recording: at its own place, or at the start
    // when stamped outside the first pass. Either thread; the buffer has its own locks.
    void recordLateValue(long long packed);
    // rebaseScheduleLocked: the schedule's times (handed over until, the wraps decided) moved to
    // the new line (m_origin and period) at the same beats, when the line changed since the tick
    // before (from oldOrigin and m_schedulePeriod); time and until: this tick's and its window end.
    void rebaseScheduleLocked(double time, double until, double oldOrigin, double period);
    // scheduleLocked: hands over the output up to until, deciding the wraps it reaches.
    void scheduleLocked(double time, double until, double period, bool& drop, bool& swap, ToggleRequests& requests,
                        bool& dropDone, bool& swapDone);
    // WrapActions: what a wrap carries out.
    struct WrapActions {
        bool history = false;
        bool swap = false;
        bool drop = false;
        bool clear = false;
    };
    // lateWrapLocked: the presses that reached the engine after the latest wrap was decided, stamped
    // before it or within the grace after it, carried out on it now.
    void lateWrapLocked(double period, bool& drop, bool& swap, ToggleRequests& requests, bool& dropDone,
                        bool& swapDone);
    // isLate: a press at stamp belongs to the latest wrap, decided before it was known.
    bool isLate(double stamp, double period) const;
    // performLocked: the wrap's actions; drop and swap are cleared when carried out.
    void performLocked(const WrapActions& actions, bool& drop, bool& swap, ToggleRequests& requests, bool& dropDone,
                       bool& swapDone);
    // wrapLocked: Swap, Drop and Clear at the played loop's wrap at time; false when the wrap must
    // wait for a recording that finishes there.
    bool wrapLocked(double wrapTime, double now, bool& drop, bool& swap, ToggleRequests& requests, bool& dropDone,
                    bool& swapDone);
    // emitLocked: the output changes in [from, to), a stretch with no wrap of the played loop;
    // nothing while the row has had nothing to play. Returns where it stopped (to, or earlier when
    // the tick's sends are full).
    double emitLocked(double from, double to, double period, const WindowSettings& settings);
    // changesAlong: the changes of a straight line of level from startLevel at t to endLevel at
    // pieceEnd, the output being value at t: each 7-bit step crossed (or, quiet, each threshold of
    // m_quiet) at its time.
    void changesAlong(double t, double pieceEnd, float startLevel, float endLevel, int value, bool quiet);

    RowControls& m_controls;
    MidiSystem& m_midiSystem;
    DataList<float> m_buffer;

    // Guarded by m_lock: the curves and the positions.
    mutable std::mutex m_lock;
    std::vector<float> m_recordCurve;
    std::vector<float> m_outputCurve;
    BeatPosition m_recordPosition;
    BeatPosition m_outputPosition;
    PlayLoop m_recordLoop;
    PlayLoop m_outputLoop;
    // The schedule: handed over up to m_scheduledUntil (NaN before the first tick); a wrap reached
    // there and still waiting (NaN when none).
    double m_scheduledUntil;
    double m_heldWrap;
    double m_lastWrap;                                                  // the latest wrap decided
    double m_schedulePeriod = std::numeric_limits<double>::quiet_NaN(); // the period the schedule was made with
    Emitter m_emitter;
    Quiet m_quiet;
    bool m_live = false; // the row has had something to play (see above); sends nothing until then
    UndoHistory<Sides, HistoryDepth> m_history;
    SideVersions m_versions;
    unsigned m_lastVersion = 0; // the latest version given out
    bool m_keptThisTick = false;
    double m_blinkFrom; // the time up to which an armed Rec's blink was shown; NaN when not armed

    // Shared with the MIDI input thread without a lock.
    std::atomic<bool> m_recording{false};
    SeqLock<RecordTiming> m_recordTiming;
    double m_origin = 0.0; // the origin of the latest tick (tick thread)
    // The pending value and its stamp packed in one word: stamp in microseconds shifted by 8, the
    // value in the low byte; -1 when there is none.
    std::atomic<long long> m_pending{-1};
    std::atomic<long long> m_lastInput{-1}; // the latest value of the inputs, packed as the pending one
    std::atomic<double> m_recordStart{0.0}; // the time the recording's first pass began
    std::atomic<double> m_recordEnd{0.0};   // and ended
    // Values that arrived while armed, stamped after the record side's loop start that the latest
    // tick has not seen yet: they belong to the pass the recording starts with. Packed as the
    // pending value. Drained by every tick into m_carried.
    static constexpr std::size_t earlyLimit = 256;
    platform::MpscRing<long long, earlyLimit> m_early;
    // Early values stamped after the tick that took them, kept for the tick that reaches their
    // loop start (tick thread only).
    std::array<long long, earlyLimit> m_carried{};
    std::size_t m_carriedCount = 0;

    // Undos (positive) or redos (negative) requested and not carried out yet.
    std::atomic<int> m_historyRequests{0};
    std::atomic<double> m_historyStamp{std::numeric_limits<double>::infinity()}; // the latest request's
    std::atomic<double> m_grace{DefaultGrace};
    std::atomic<unsigned> m_changeCount{0};
    std::atomic<unsigned> m_skippedCount{0};
    // What the sides hold, as published by the latest tick or loaded loop: SideFlag bits.
    enum SideFlag : unsigned { OutputFilled = 1, TakeReady = 2 };
    std::atomic<unsigned> m_sideFlags{0};
    // What the displays show, published under m_lock by publishLocked; m_curveVersion counts the
    // curves' publications, m_curvesChanged (guarded by m_lock) marks a change not published yet.
    struct ShownPositions {
        BeatPosition record;
        BeatPosition output;
    };
    struct ShownCurves {
        std::array<float, curveSize> record{};
        std::array<float, curveSize> output{};
    };
    SeqLock<ShownPositions> m_shownPositions;
    SeqLock<ShownCurves> m_shownCurves;
    std::atomic<unsigned> m_curveVersion{0};
    bool m_curvesChanged = true;
    // A tick waits for the row lock (see TickLockWait): a copy made in parts lets it go first.
    std::atomic<bool> m_tickWaiting{false};

    // Settings written by the GUI thread, read by the tick.
    std::atomic<int> m_mixMode{0};
    std::atomic<AutoMode> m_autoMode{AutoMode::None};
    std::atomic<int> m_interpolation{0};

    // The paths claimed while Rec is pressed, released once by whichever thread comes first.
    std::mutex m_claimLock;
    std::array<std::string, 2> m_claimedPaths;
    bool m_claimsHeld = false;
};

} // namespace rondel
