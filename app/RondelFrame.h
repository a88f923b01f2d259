#pragma once
// RondelFrame: the main window, a view of the looper it builds (Looper). Lays out the eight rows in
// the centre, the Tempo and Global panels on the left and the MIDI input map, the MIDI output map
// and the loop library along the bottom; wires the MIDI ports into its tempo controls, restores and
// saves its settings, starts the looper when first shown and refreshes its views with the display
// tick (every displayPeriodMs).
//
// The active clock is the clock of the clock-input device while one is held (input mode), else
// the internal clock of the MidiSystem; its seconds per beat is the active period. In transport
// mode the rows follow the JACK transport instead (TransportSync): its tempo, and its beat 0 as
// the time base's zero; while it stands they hold. In Link mode the rows follow a Link session
// (the looper reads it and its beat follows it); BEAT proposes a tempo to the session. The looper
// holds all of it; the frame's controls set it.
//
// Threads: everything on the GUI thread; the looper steps its rows on its own driving thread and
// reaches the window only through what the display tick reads. A termination request (SIGTERM,
// SIGINT) only sets a flag; the GUI thread picks it up, ends any dialog or menu that is open and
// closes the frame as "E&xit" does. The close box does the same while a dialog is open.

#include "app/OpenModals.h"
#include "app/PaneManager.h"
#include "app/StatusPrint.h"
#include "loop/RowState.h"
#include "looper/Looper.h"
#include "mapping/WindowIds.h"
#include "midi/PortLosses.h"
#include "timing/LastGoodPeriod.h"
#include "timing/TapTempo.h"
#include "timing/TempoSource.h"

#include <wx/aboutdlg.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class wxBoxSizer;
class wxCheckBox;
class wxCheckListBox;
class wxChoice;
class wxConfigBase;
class wxPanel;
class wxRadioButton;

namespace rondel {

class ControlInstance;
class LoopLibraryRows;
class MidiButton;
class MidiCheckBox;
class MidiClock;
class MidiDevice;
class MidiInputDevice;
class MidiSystem;
class NsmClient;
class PanelLoops;
class PanelMidiInput;
class PanelMidiOutput;

class RondelFrame : public wxFrame {
  public:
    // Fixed window ids of the frame and its controls (WindowIds.h).
    enum Id : wxWindowID {
        IdFrame = windowid::Frame,
        IdBeat = windowid::Beat,
        IdTheOne = windowid::TheOne,
        IdRowsPanel = windowid::RowsPanel,
        IdStatusBar = windowid::StatusBar,
        IdExit = windowid::Exit,
        IdTempoPanel = windowid::TempoPanel,
        IdSendClock = windowid::SendClock,
        IdOutputRadio = windowid::OutputRadio,
        IdInputRadio = windowid::InputRadio,
        IdInputChoice = windowid::InputChoice,
        IdOutputList = windowid::OutputList,
        IdTransportRadio = windowid::TransportRadio,
        IdLinkRadio = windowid::LinkRadio,
        IdAbout = windowid::About,
        IdFirstSteps = windowid::FirstSteps,
        IdGlobalPanel = windowid::GlobalPanel,
        IdGlobalDrop = windowid::GlobalDrop,
        IdGlobalClear = windowid::GlobalClear,
    };

    // The layout version of the saved pane layout. A layout of version 3 is the same but for lower
    // MIDI map panes: it is loaded with those raised to their first height (mapPanesHeight). A
    // layout saved under any other version is not loaded.
    static constexpr long layoutVersion = 4;
    static constexpr int rowCount = 8;
    // displayPeriodMs: the display tick's period: the rows' displays, the status line, and the
    // looper's housekeeping.
    static constexpr int displayPeriodMs = 40;
    // The status bar's fields: the tempo line, the row that changed its state last, then the MIDI
    // system and the clock state.
    static constexpr int TempoStatusField = 0;
    static constexpr int RowStatusField = 1;
    static constexpr int MidiStatusField = 2;
    static constexpr int StatusFieldCount = 3;

    // Builds the whole window, restores the settings (its stored place and size among them; at the
    // first start it fits itself to the display and centres itself). The row timer starts when the
    // frame is first shown, once the window (and any class derived from it) is complete.
    // size: the size while the window is built.
    RondelFrame(const wxString& title, const wxSize& size);
    // Removes the frame's device listeners and stops the row timer (when no close ran).
    ~RondelFrame() override;

    // loopsPanel: the loop library; the rows' loop-saved handler lists each newly saved loop there.
    PanelLoops* loopsPanel() const { return m_loopsPanel; }
    // loadLoopIntoRow: loads the library loop name into row (0..7), as a drop on the row does;
    // the status line says what was done.
    void loadLoopIntoRow(int row, const wxString& name);
    // controlInstances: the eight rows in creation order; empty once the close sequence ran.
    const std::vector<ControlInstance*>& controlInstances() const { return m_controlInstances; }
    // lastChangedRow: the row whose sides changed last (a recording, Drop, Swap, Clear, loaded
    // loop, undo or redo), as the GUI ticks saw it; null before any change. Undo and Redo of the
    // Global pane and Ctrl+Z / Ctrl+Shift+Z act on it.
    ControlInstance* lastChangedRow() const;
    MidiButton* globalUndoButton() const { return m_globalUndoButton; }
    PaneManager& auiManager() { return m_auiManager; }
    const TapTempo& tapTempo() const { return m_looper->tapTempo(); }
    // clockSource: the clock-input device; empty while the internal clock is active.
    const std::shared_ptr<MidiInputDevice>& clockSource() const { return m_looper->clockInput(); }
    MidiClock& activeClock() const { return m_looper->activeClock(); }
    // looper: the looper the window shows.
    Looper& looper() { return *m_looper; }

    // tap: a tap of "BEAT" at time now (seconds of the time base).
    void tap(double now);
    // downbeat: "The One" clicked: the tapped period goes to the internal clock and the click becomes
    // beat 1 (Looper::downbeat).
    void downbeat();

    // tempoText: the tempo part of the status line: the active and the tapped tempo.
    static wxString tempoText(double period, double newPeriod);
    // beatText: the beat part of the status line, for a bar position.
    static wxString beatText(unsigned beatIndex, double beatFraction);
    // statusText: the status line for an active period, a tapped period and a bar position.
    static wxString statusText(double period, double newPeriod, unsigned beatIndex, double beatFraction);
    // rowStatusText: the row status field for row (1..8) in state: "Row 1: recording 2 of 4".
    static wxString rowStatusText(int row, const RowState& state);

    // aboutInfo: what the About box shows: the name, the version the program gives with --version,
    // the description and the program's icon (when its file is found).
    static wxAboutDialogInfo aboutInfo();

    // requestTermination: what the SIGTERM and SIGINT handlers call; async-signal-safe.
    static void requestTermination();

    bool Show(bool show = true) override;
    // startSession: the program runs under session (FrameSession.cpp): the window shown or hidden
    // as the session last had it (hidden in a new one), the open answered, saves, show and hide
    // followed and the rows' dirtiness reported. The close box then hides the window.
    void startSession(NsmClient& session);
    // modalOpen: a modal dialog or a menu is open.
    bool modalOpen() const { return m_openModals.anyOpen(); }

  protected:
    wxStatusBar* OnCreateStatusBar(int number, long style, wxWindowID id, const wxString& name) override;

  private:
    // Building (RondelFrame.cpp).
    void buildMenus();
    void buildRowsPanel();
    void buildTempoPanel();
    void buildGlobalPanel();
    void addPane(wxWindow* window, const wxAuiPaneInfo& info);
    void wireDevices();
    void createRows(wxConfigBase& config);
    // restoreRows: the rows, and the tempo they ran at, as the last run left them (StateKeeper).
    void restoreRows();
    // keptRows: the looper's rows, for the state keeper.
    std::vector<Row*> keptRows() const;
    // placeWindow: the stored window rectangle, brought onto the screen, or at the first start a
    // size fitted to the display's work area, centred.
    void placeWindow(wxConfigBase& config);
    void onInputDeviceAdded(const std::shared_ptr<MidiDevice>& device);
    void onOutputDeviceAdded(const std::shared_ptr<MidiDevice>& device);
    // onPortsChanged: the MIDI service's notice, on one of its threads: queues refreshDevices.
    static void onPortsChanged(void* frame);
    // refreshDevices: the MidiSystem lists the ports afresh (GUI thread).
    void refreshDevices();
    // onDevicePresence: relabels the device's entry in the clock-input choice or the clock
    // destination list (GUI thread, during refreshDevices).
    void onDevicePresence(const std::shared_ptr<MidiDevice>& device);
    void installTerminationHandlers();
    void restoreTerminationHandlers();
    void onTerminationCheck(wxTimerEvent& event);
    void watchCloseBox();
    void unwatchCloseBox();

    // Settings (FrameSettings.cpp).
    void restoreSettings(wxConfigBase& config);
    void restoreLayout(wxConfigBase& config);
    // mapPanesHeight: the height of the dock of the MIDI map panes at the first start: what the
    // window leaves below the rows at their smallest, up to a third of its height, and never
    // lower than the panes' own best height.
    int mapPanesHeight();
    // raiseMapPanes: a dock of the MIDI map panes lower than mapPanesHeight is raised to it.
    void raiseMapPanes();
    void saveSettings(wxConfigBase& config);
    // settingsText: the store's text as its file would hold it (empty for a store without one).
    std::string settingsText();
    void onMaximize(wxMaximizeEvent& event);

    // Commands (FrameCommands.cpp).
    void onGuiTick(wxTimerEvent& event);
    void applyOutputMode();
    void applyInputMode();
    // applyTransportMode: the rows follow the JACK transport; the clock input is let go and the
    // tap, downbeat and clock controls are disabled (the transport owns tempo and beat).
    void applyTransportMode();
    void onTransportMode(wxCommandEvent& event);
    // applyLinkMode: the rows follow the Link session, which the looper joins (starting from the
    // tempo and beat the rows play); the internal clock runs and may be sent, on the session's
    // bars; BEAT proposes a tempo; "The One" is disabled (the session owns the beat).
    void applyLinkMode();
    void onLinkMode(wxCommandEvent& event);
    // onLinkChanged: Link's notice, on its network thread: queues a refresh of the status.
    static void onLinkChanged(void* frame);
    // tempoSource: the source the radio buttons choose.
    TempoSource tempoSource() const;
    void applyClockSource();
    void setClockSource(std::shared_ptr<MidiInputDevice> device);
    void onOutputMode(wxCommandEvent& event);
    void onInputMode(wxCommandEvent& event);
    void onClockSourceDevice(wxCommandEvent& event);
    void onClockDestination(wxCommandEvent& event);
    void onSendClock(wxCommandEvent& event);
    // applySendClock: the send-clock check box's state to the controls and the active clock.
    void applySendClock();
    // showMidiStatus: the MIDI system and the clock state in the status bar's second field, or for
    // a while the notice of what the ports lost or sent late.
    void showMidiStatus(double now);
    // watchLosses: about once a second, a notice of what the ports lost or sent late since the
    // last look, in the status bar and (with --print-status) on stdout.
    void watchLosses();
    // showNotice: text in the MIDI field of the status bar for forSeconds (and, with
    // --print-status, on stdout).
    void showNotice(const wxString& text, double forSeconds);
    void onTap(wxCommandEvent& event);
    void onTheOne(wxCommandEvent& event);
    void onGlobalDrop(wxCommandEvent& event);
    void onGlobalClear(wxCommandEvent& event);
    void onGlobalUndo(wxCommandEvent& event);
    void onGlobalRedo(wxCommandEvent& event);
    void onImmediate(wxCommandEvent& event);
    // watchStates: names the row whose state changed last in the status bar (and on stdout with
    // --print-status).
    void watchStates(double seconds);
    void onExit(wxCommandEvent& event);
    void onAbout(wxCommandEvent& event);
    // onFirstSteps: opens the README's first loop in the desktop's viewer; the status line says
    // so when no README is found or nothing opens it.
    void onFirstSteps(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);
    // startLooper: the looper and the displays start (once the window is complete, shown or not).
    void startLooper();
    // Session (FrameSession.cpp): a save asked by the manager, a show or hide.
    void sessionSave();
    void sessionShow(bool show);
    // closeSequence: stops the row timer and the clocks, saves every setting and releases the
    // ports, once; later calls do nothing.
    void closeSequence();

    MidiSystem& m_midiSystem;
    const wxString m_midiSystemName;
    std::unique_ptr<Looper> m_looper;
    PaneManager m_auiManager;

    wxPanel* m_rowsPanel = nullptr;
    wxBoxSizer* m_rowsSizer = nullptr;
    wxRadioButton* m_outputRadio = nullptr;
    wxCheckListBox* m_outputList = nullptr;
    wxRadioButton* m_inputRadio = nullptr;
    wxRadioButton* m_transportRadio = nullptr;
    wxRadioButton* m_linkRadio = nullptr;
    wxChoice* m_inputChoice = nullptr;
    MidiButton* m_beatButton = nullptr;
    MidiButton* m_theOneButton = nullptr;
    wxCheckBox* m_sendClockCheckBox = nullptr;
    MidiCheckBox* m_immediateCheckBox = nullptr;
    PanelMidiInput* m_midiInputPanel = nullptr;
    PanelMidiOutput* m_midiOutputPanel = nullptr;
    PanelLoops* m_loopsPanel = nullptr;
    MidiButton* m_globalDropButton = nullptr;
    MidiButton* m_globalClearButton = nullptr;
    MidiButton* m_globalUndoButton = nullptr;

    // GUI thread only.
    LastGoodPeriod m_shownPeriod;
    // The status line's tempo part and whole line as last formatted, with what they show.
    struct ShownTempo {
        double period = 0.0;
        double newPeriod = 0.0;
        wxString text;
    } m_shownTempo;
    struct ShownBeatText {
        unsigned index = 0;
        int clockTick = -1;
        wxString text;
    } m_shownBeat;
    PortLosses m_portLosses{m_midiSystem};
    double m_lossesCheckedAt = 0.0;  // steady seconds
    double m_lossNoticeUntil = -1.0; // steady seconds
    wxString m_lossNotice;
    bool m_serverGoneTold = false;      // the MIDI system's server went away, and the log said so
    std::vector<unsigned> m_seenSkips;  // per row, the skips of its schedule already told
    std::vector<RowState> m_seenStates; // per row, the state last told
    StatusPrint m_statusPrint;

    std::vector<ControlInstance*> m_controlInstances;
    wxTimer m_displayTimer;
    bool m_started = false;
    // The loop library's way to the rows; made once the rows are.
    std::unique_ptr<LoopLibraryRows> m_loopLibraryRows;
    wxTimer m_terminationTimer;
    OpenModals m_openModals;
    // When the pending termination request came in (0: none pending); GUI thread only.
    wxLongLong m_terminationSince = 0;
    bool m_closed = false;
    NsmClient* m_session = nullptr; // the session manager, when there is one
    bool m_exitChosen = false;      // File > Exit, which ends the program even under a manager

    wxDECLARE_CLASS(RondelFrame);
    wxDECLARE_EVENT_TABLE();
};

} // namespace rondel
