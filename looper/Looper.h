#pragma once
// Looper: the eight rows, the tempo they follow and the beat, below any window. It owns the rows
// (Row), the global buttons (ButtonControl: BEAT, The One, Drop all, Clear all, Undo), the tempo
// source (the internal clock, a clock input, the JACK transport, or an Ableton Link session;
// TempoSource), tap tempo with Immediate Mode, and the grace of the downbeat. The program, a run without a window and
// the tests all drive it; the window is a view that reads it and posts to it.
//
// Driving: start() hands the looper's step to the MIDI service's audio cycle where there is one
// (JACK: each cycle steps the rows over exactly the steady-time window the cycle's output covers,
// after the cycle's inputs were queued), and otherwise to a thread of the looper's own, realtime
// where the system allows, that steps every CyclePeriod with a window reaching one period past
// its next wake-up. So a command that reached the looper before a step lands in it: within one
// period of its own stamp. step() is the one entry of both; a test calls it directly with times
// of its choosing. housekeep() does, every few tens of milliseconds on a non-realtime thread (the
// window's display tick, or the main thread of a run without one), what may wait: room for a
// recording, the claims of recorded controllers, taps and the tap series' count of The One (whose
// restart of the beat is carried out in the next step), the row changed last; and
// where the audio cycles that stepped the looper are gone (the JACK server went away), the
// looper's own thread takes over, so the rows go on.
//
// Link: with Link chosen the looper is a peer of a Link session (LinkSession, off until then).
// Each step first reads the session for its first moment as heard, with Link's real-time API in
// the audio cycle (whose window already lies an output latency after the cycle's host time) and
// with Link's application API on the looper's own thread; the internal clock's beat follows it
// (LinkFollower), so the rows, and the clock sent from there, play in the session's tempo and
// bars. BEAT proposes the tapped tempo to the session; The One does nothing (the session owns the
// beat). Link's own notices come on its network thread (setNotice on linkSession()).
//
// Threads:
// - step: the driving thread only (the audio cycle, the looper thread, or a test); no lock that
//   can block, no allocation, no window (the rows' engines only try-lock their row locks).
// - the controls' controller values: the MIDI input thread; dropAll, clearAll, undoLast,
//   redoLast, shownBeat, secondsPerBeat, lastChangedRow and the rows' lock-free operations: any
//   thread.
// - everything else: one non-realtime thread (the GUI thread, or the main thread without one),
//   never while step runs from it.

#include "link/LinkFollower.h"
#include "link/LinkSession.h"
#include "loop/BeatPosition.h"
#include "looper/ButtonControl.h"
#include "looper/Row.h"
#include "platform/SteadyClock.h"
#include "timing/LastGoodPeriod.h"
#include "timing/TapTempo.h"
#include "timing/TempoSource.h"
#include "timing/TransportSync.h"

#include <wx/config.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace rondel {

class MidiClock;
class MidiInputDevice;
class MidiSystem;

class Looper {
  public:
    static constexpr int rowCount = 8;
    // CyclePeriod: the period of the looper's own thread where no audio cycle drives it.
    static constexpr std::chrono::microseconds CyclePeriod{2000};

    enum class Button { Beat, TheOne, DropAll, ClearAll, Undo };
    static constexpr std::size_t buttonCount = 5;
    // Drive: what steps the looper.
    enum class Drive { Stopped, AudioCycle, Thread };

    // The bar position of the latest step, for the status line; one lock-free word.
    struct ShownBeat {
        std::uint32_t beatIndex = 0;
        float beatFraction = 0.0f;
    };

    // network: whether the Link session may go on the network once Link is chosen (Never: the
    // tests of the window, which run where nothing may be sent).
    explicit Looper(MidiSystem& system, LinkSession::Network network = LinkSession::Network::Used);
    // Stops driving first.
    ~Looper();
    Looper(const Looper&) = delete;
    Looper& operator=(const Looper&) = delete;

    Row& row(int index) { return *m_rows[static_cast<std::size_t>(index)]; }
    const Row& row(int index) const { return *m_rows[static_cast<std::size_t>(index)]; }
    ButtonControl& button(Button which) { return *m_buttons[static_cast<std::size_t>(which)]; }
    MidiSystem& midiSystem() const { return m_system; }

    // start: the looper is stepped from now on: by the service's audio cycle when it has one,
    // else by the looper's own thread. stop: no step runs once it returns. Each is idempotent.
    void start();
    void stop();
    Drive drive() const { return m_drive.load(std::memory_order_acquire); }

    // step: the rows advance over [from, until) (time-base seconds): the tempo source's beat at
    // from, then every row hands over what falls before until. Following Link, the session is
    // read with Link's real-time API.
    void step(double from, double until);

    // housekeep: see above.
    void housekeep();

    // The tempo source (non-realtime thread). setTempoSource: Output runs the internal clock,
    // Input the clock of the input set by setClockInput (the internal clock while none is),
    // Transport the JACK transport (refused, keeping the present source, where the service has
    // none: false), Link the Link session, which this joins (alone, the session starts from the
    // tempo and beat the rows play; a session found later takes over); choosing another source
    // leaves it, and the internal clock keeps its own beat again from where the session left it.
    bool setTempoSource(TempoSource source);
    TempoSource tempoSource() const { return m_source.load(std::memory_order_acquire); }
    void setClockInput(std::shared_ptr<MidiInputDevice> device);
    const std::shared_ptr<MidiInputDevice>& clockInput() const { return m_clockInput; }
    // activeClock: the clock the rows follow unless the transport leads (any thread).
    MidiClock& activeClock() const { return *m_activeClock.load(std::memory_order_acquire); }
    // followsTransport: the rows follow the JACK transport (any thread).
    bool followsTransport() const { return m_source.load(std::memory_order_acquire) == TempoSource::Transport; }
    // secondsPerBeat: the tempo of the tempo source, as the status shows it: the transport's own
    // while it leads (the rows run by its beat's length on the steady clock, a hair off when the
    // server's frames are), else the active clock's (any thread; may be 0 or not finite when the
    // source has none yet).
    double secondsPerBeat() const;
    // linkSession: the session the Link source joins: its state and notice for a view, any thread
    // as LinkSession says.
    LinkSession& linkSession() { return m_link; }
    const LinkSession& linkSession() const { return m_link; }

    // tap: a tap of BEAT pressed at stamp (time-base seconds). downbeat: The One pressed at stamp:
    // the tapped period goes to the internal clock and the press becomes beat 0. Neither acts
    // while the transport leads; following Link, a tap proposes the tapped tempo to the session
    // from the second tap of a series on, and The One does nothing. Where a tap or The One restarts the time base, it
    // restarts at the press's stamp, in the next step (at once while nothing steps the looper): the rows join their
    // loops at the phase they have had since the press. A bound controller's press of The One is carried out so from
    // the MIDI input thread at once; housekeep does the rest.
    void tap(double stamp);
    void downbeat(double stamp);
    void setImmediate(bool on) { m_immediate.store(on, std::memory_order_relaxed); }
    bool immediate() const { return m_immediate.load(std::memory_order_relaxed); }
    const TapTempo& tapTempo() const { return m_tapTempo; }

    // dropAll / clearAll: Drop (Clear) pressed on every row at stamp.
    void dropAll(double stamp);
    void clearAll(double stamp);
    // undoLast / redoLast: undo (redo) on the row whose sides changed last, pressed at stamp.
    // False when no row changed yet.
    bool undoLast(double stamp);
    bool redoLast(double stamp);
    // lastChangedRow: the index of the row whose sides changed last, -1 before any change.
    int lastChangedRow();

    // setGrace: how long after a loop end a late Drop, Swap, Clear, Undo or start of a recording
    // still lands on it, held to 0..100 ms (seconds; every row).
    void setGrace(double seconds);
    double grace() const { return row(0).engine().grace(); }

    ShownBeat shownBeat() const;
    // steps: how many steps ran (any thread).
    std::uint64_t steps() const { return m_steps.load(std::memory_order_relaxed); }

    // loadSettings / saveSettings: the rows (below "GUI/CTRL/n/"), the global buttons' bindings
    // and the grace. loadTempoSettings / saveTempoSettings: the tempo source, the clock input, the
    // clock's destinations and whether it is sent, the inputs' feedback routes (what a window
    // keeps in its own controls; a run without one keeps them here). Damaged values count as
    // absent and keep what the looper has.
    void loadSettings(wxConfigBase& config);
    void saveSettings(wxConfigBase& config) const;
    void loadTempoSettings(wxConfigBase& config);
    void saveTempoSettings(wxConfigBase& config) const;
    // storedClockDestinations: the device names whose stored clock destination key is on (the
    // other keys beside them are the clock's own).
    static std::vector<wxString> storedClockDestinations(wxConfigBase& config);

  private:
    // LinkRead: which of Link's APIs a step reads the session with.
    enum class LinkRead { RealTime, Application };
    struct RowStep {
        double time;
        double period;
        double origin;
    };
    // rowStep: the rows' time, period and origin at now (driving thread).
    RowStep rowStep(double now, LinkRead read);
    // advance: step, reading a followed Link session with read.
    void advance(double from, double until, LinkRead read);
    // followLink: the session read at now (time-base seconds); the internal clock's beat takes it
    // (driving thread).
    void followLink(double now, LinkRead read);
    // leaveLink: the internal clock's beat is its own again, running at the tempo it has; any
    // thread (repeated by the driving thread once it sees Link left, over a reading it made late).
    void leaveLink();
    // ownBeat: the tempo source leaves the beat to the looper (neither the transport nor Link
    // owns it).
    bool ownBeat() const;
    void restartBeats();
    // requestRestart: the time base is to restart at stamp, the internal clock to take
    // secondsPerBeat (when usable); any thread. applyRestart: carries out the latest request on the
    // driving thread (or the requester's while nothing steps) at now, the present in time-base
    // seconds (a stamp further from it than a disturbed clock's bound restarts at now); returns
    // how far the time base's zero moved forward (seconds; 0 when no request waited).
    void requestRestart(double stamp, double secondsPerBeat);
    double applyRestart(double now);
    static void onTheOne(void* looper, double stamp);
    static void onCycle(void* looper, platform::TimePoint from, platform::TimePoint until);
    static void onDropAll(void* looper, double stamp);
    static void onClearAll(void* looper, double stamp);
    static void onUndo(void* looper, double stamp);
    void run();

    MidiSystem& m_system;
    std::array<std::unique_ptr<Row>, rowCount> m_rows;
    std::array<std::unique_ptr<ButtonControl>, buttonCount> m_buttons;

    std::atomic<TempoSource> m_source{TempoSource::Output};
    std::shared_ptr<MidiInputDevice> m_clockInput; // non-realtime thread
    std::atomic<MidiClock*> m_activeClock;
    TapTempo m_tapTempo;                     // non-realtime thread
    std::atomic<double> m_tappedPeriod{1.0}; // m_tapTempo's new period, for any thread
    // The latest restart requested: its stamp and period are stored before the count is raised.
    std::atomic<double> m_restartStamp{0.0};
    std::atomic<double> m_restartPeriod{0.0};
    std::atomic<unsigned> m_restarts{0};
    std::atomic<bool> m_immediate{false};

    LinkSession m_link;
    // Set by the non-realtime thread when Link is chosen: the follower starts afresh.
    std::atomic<bool> m_linkRestarted{false};

    // Driving thread only.
    bool m_followedTransport = false;
    bool m_followedLink = false;
    LinkFollower m_linkFollower;
    TransportSync m_transportSync;
    LastGoodPeriod m_rowPeriod;
    BeatPosition m_beatPosition;
    // The shown beat in one word: the beat index above, the fraction's bits below (a word, not
    // the struct, so every compiler stores it without a library call).
    std::atomic<std::uint64_t> m_shownBeat{0};
    std::atomic<std::uint64_t> m_steps{0};
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the step publishes without a lock");

    // The rows' change counts as last seen and the row that changed last.
    std::array<std::atomic<unsigned>, rowCount> m_seenChanges{};
    std::atomic<int> m_lastChanged{-1};

    std::atomic<Drive> m_drive{Drive::Stopped};
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

} // namespace rondel
