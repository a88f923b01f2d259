#pragma once
// ControlEngine: the record and playback engine of one looper row. It records the values of the
// row's inputs into its DataList on a loop of whole beats, renders the recording into the record
// curve, performs Drop, Swap and Clear at the played loop's wrap, and sends the played loop, mixed
// and scaled, as a 7-bit value through its controls.
//
// Threads:
// - tick: the row timer thread. It never waits: it only try-locks the row lock, and when the GUI
//   thread holds it at that instant the tick is skipped. Positions are a pure function of time and
//   wraps are detected against the last position processed, so the next tick catches up without
//   losing a wrap, a take or a pending Drop, Swap or Clear; only one output value goes 40 ms late.
//   The tick allocates nothing: a finished recording renders into the existing curve and a Swap
//   exchanges the curves. Toggle requests and the send are made after the lock is released.
// - onInputValue: the MIDI input thread; lock-free apart from the buffer's own locks (and a
//   try-lock of the claim list when the last take has just completed).
// - everything else: the GUI thread. Operations that read or write the curves or positions hold
//   the row lock briefly (a render of the buffer at most).

#include "loop/AutoMode.h"
#include "loop/BeatPosition.h"
#include "loop/DataList.h"
#include "loop/RowControls.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace rondel {

class MidiSystem;

class ControlEngine {
  public:
    using Toggle = RowControls::Toggle;
    using Slider = RowControls::Slider;

    static constexpr std::size_t curveSize = 1024;
    static constexpr unsigned minBeatCount = 1;
    static constexpr unsigned maxBeatCount = 64;

    // What the displays of a row show, copied out under the row lock.
    struct Snapshot {
        bool recording = false;
        unsigned current = 0; // the take being recorded
        BeatPosition recordPosition;
        BeatPosition outputPosition;
        std::vector<float> recordCurve;
        std::vector<float> outputCurve;
    };

    // The controls and the MIDI system must outlive the engine.
    ControlEngine(RowControls& controls, MidiSystem& midiSystem);
    ControlEngine(const ControlEngine&) = delete;
    ControlEngine& operator=(const ControlEngine&) = delete;

    // tick: one step of the row at time (seconds) with period (seconds per beat), in this order:
    // read Drop, Swap and Rec; update the record and output positions; advance or finish a
    // recording (render, auto Drop or Swap, release Rec); start a recording at the record side's
    // wrap; at the output side's wrap perform Swap, Drop and Clear; unless muted send the value.
    void tick(double time, double period);

    // onInputValue: a value 0..127 of either input (MIDI input thread; time is not used). While
    // recording it is stamped with the record position of the latest tick; while armed it becomes
    // the pending value; otherwise it is ignored. Values outside 0..127 are held to that range.
    void onInputValue(double time, int value);

    // recToggled: the Rec toggle's new state (GUI thread). Pressed claims the paths of both input
    // bindings with the MIDI system, so controls bound to them ignore the recorded controller;
    // released gives them back and forgets the pending value.
    void recToggled(bool pressed);

    // Settings (GUI thread).
    // setBeatCount: the record side's loop length, held to 1..64; the output side keeps its own
    // until a Drop or Swap brings this one over.
    void setBeatCount(unsigned count);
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

    // renderRecordCurve: renders the buffer into the record curve with the row's interpolation
    // mode (GUI thread, after the takes were replaced).
    void renderRecordCurve();

    // buffer: the row's takes. Their own locks guard them; any thread.
    DataList<float>& buffer() { return m_buffer; }
    const DataList<float>& buffer() const { return m_buffer; }
    // recording: a recording is in progress (any thread).
    bool recording() const { return m_recording.load(std::memory_order_acquire); }
    // hasPending: a value arrived while armed and waits for the record side's wrap (any thread).
    bool hasPending() const { return m_pendingValue.load(std::memory_order_relaxed) >= 0; }

    // readSnapshot: copies what the displays show into snapshot (GUI thread). Allocates only when
    // the snapshot's curves do not have the curve size yet.
    void readSnapshot(Snapshot& snapshot) const;
    // Copies of single parts (GUI thread).
    BeatPosition recordPosition() const;
    BeatPosition outputPosition() const;
    std::vector<float> recordCurve() const;
    std::vector<float> outputCurve() const;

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
    static int outputValue(const OutputInputs& inputs);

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
    };

    bool lastTakeComplete() const;
    float curveValue(const std::vector<float>& curve, const BeatPosition& position) const;
    void releaseClaimsLocked();

    RowControls& m_controls;
    MidiSystem& m_midiSystem;
    DataList<float> m_buffer;

    // Guarded by m_lock: the curves and the positions.
    mutable std::mutex m_lock;
    std::vector<float> m_recordCurve;
    std::vector<float> m_outputCurve;
    BeatPosition m_recordPosition;
    BeatPosition m_outputPosition;

    // Shared with the MIDI input thread without a lock.
    std::atomic<bool> m_recording{false};
    std::atomic<double> m_recordStamp{0.0}; // the record position of the latest tick
    std::atomic<int> m_pendingValue{-1};    // 0..127, or -1 when there is no pending value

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
