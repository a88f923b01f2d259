#include "app/RondelFrame.h"

#include "app/AppFiles.h"
#include "app/FrameGeometry.h"
#include "app/LoopLibraryRows.h"
#include "app/RondelApp.h"
#include "app/StateKeeper.h"
#include "app/StatusLine.h"
#include "looper/SettingsKeys.h"
#include "mapping/ControllerMap.h"
#include "mapping/MidiButton.h"
#include "mapping/MidiCheckBox.h"
#include "mapping/PanelMidiInput.h"
#include "mapping/PanelMidiOutput.h"
#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"
#include "platform/SteadyClock.h"
#include "rows/ControlInstance.h"
#include "rows/ControlRow.h"
#include "widgets/PanelLoops.h"

#include <wx/accel.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>

namespace rondel {

wxIMPLEMENT_CLASS(RondelFrame, wxFrame);

wxBEGIN_EVENT_TABLE(RondelFrame, wxFrame) EVT_CLOSE(RondelFrame::onClose) EVT_MAXIMIZE(RondelFrame::onMaximize)
    EVT_RADIOBUTTON(RondelFrame::IdOutputRadio, RondelFrame::onOutputMode)
        EVT_RADIOBUTTON(RondelFrame::IdInputRadio, RondelFrame::onInputMode)
            EVT_RADIOBUTTON(RondelFrame::IdTransportRadio, RondelFrame::onTransportMode)
                EVT_RADIOBUTTON(RondelFrame::IdLinkRadio, RondelFrame::onLinkMode)
                    EVT_CHOICE(RondelFrame::IdInputChoice, RondelFrame::onClockSourceDevice)
                        EVT_CHECKLISTBOX(RondelFrame::IdOutputList, RondelFrame::onClockDestination)
                            EVT_CHECKBOX(RondelFrame::IdSendClock, RondelFrame::onSendClock)
                                EVT_BUTTON(RondelFrame::IdBeat, RondelFrame::onTap)
                                    EVT_BUTTON(RondelFrame::IdTheOne, RondelFrame::onTheOne)
                                        EVT_BUTTON(RondelFrame::IdGlobalDrop, RondelFrame::onGlobalDrop)
                                            EVT_BUTTON(RondelFrame::IdGlobalClear, RondelFrame::onGlobalClear)
                                                EVT_BUTTON(wxID_UNDO, RondelFrame::onGlobalUndo)
                                                    EVT_MENU(wxID_UNDO, RondelFrame::onGlobalUndo)
                                                        EVT_MENU(wxID_REDO, RondelFrame::onGlobalRedo)
                                                            EVT_MENU(RondelFrame::IdExit, RondelFrame::onExit)
                                                                EVT_MENU(RondelFrame::IdAbout, RondelFrame::onAbout)
                                                                    EVT_MENU(RondelFrame::IdFirstSteps,
                                                                             RondelFrame::onFirstSteps)
                                                                        wxEND_EVENT_TABLE()

                                                                            namespace
{

    constexpr long panelStyle = wxSUNKEN_BORDER | wxTAB_TRAVERSAL;
    constexpr int terminationCheckMs = 100;
    const wxSize minimumSize(400, 300);
    // How long a termination request waits for open dialogs and menus to end.
    constexpr long giveUpEndingModalsMs = 1200;

    static_assert(std::atomic<bool>::is_always_lock_free, "the termination flag is set from a signal handler");
    std::atomic<bool> terminationRequested{false};

    // The handlers that were in place before the frame that installed its own (owner) replaced them.
    struct SavedSignalHandlers {
        struct sigaction term {};
        struct sigaction interrupt {};
        const RondelFrame* owner = nullptr;
    };
    SavedSignalHandlers savedSignalHandlers;

    extern "C" void onTerminationSignal(int)
    {
        RondelFrame::requestTermination();
    }

    // sizedFrom: the pane's best size is the size its panel's sizer fits the panel to, its minimum
    // size the sizer's minimum size.
    wxAuiPaneInfo sizedFrom(wxWindow * panel, wxAuiPaneInfo info)
    {
        if (wxSizer* sizer = panel->GetSizer())
            info.BestSize(sizer->Fit(panel)).MinSize(sizer->GetMinSize());
        return info;
    }

    wxAuiPaneInfo bottomPane(const wxString& name, const wxString& caption, int position)
    {
        return wxAuiPaneInfo().Name(name).Caption(caption).Bottom().Position(position).CloseButton(false).Resizable();
    }

} // namespace

RondelFrame::RondelFrame(const wxString& title, const wxSize& size)
    : m_midiSystem(wxGetApp().midiSystem())
    , m_midiSystemName(wxString::FromUTF8(m_midiSystem.service().systemName()))
    , m_looper(std::make_unique<Looper>(m_midiSystem, wxGetApp().linkNetwork()))
    , m_auiManager(nullptr, wxAUI_MGR_DEFAULT)
    , m_statusPrint(wxGetApp().printStatus() ? stdout : nullptr)
    , m_displayTimer(this)
    , m_terminationTimer(this)
{
    Create(nullptr, IdFrame, title, wxDefaultPosition, size, wxDEFAULT_FRAME_STYLE, "frame");
    // Below this the panes' scroll bars would get less room than GTK needs to draw them.
    SetMinSize(FromDIP(minimumSize));

    if (const wxString icon = AppFiles::iconFile(); !icon.empty())
        SetIcon(wxIcon(icon, wxBITMAP_TYPE_PNG));
    m_auiManager.SetManagedWindow(this);
    buildMenus();
    buildRowsPanel();
    CreateStatusBar(StatusFieldCount, wxST_SIZEGRIP | wxNO_BORDER, IdStatusBar, "statusBar");
    // The tempo line and the row's state share what the window can give; the last field holds the
    // MIDI status (and the size grip).
    const int statusWidths[StatusFieldCount] = {-1, -1, FromDIP(340)};
    SetStatusWidths(StatusFieldCount, statusWidths);
    wxConfigBase& config = *wxGetApp().config();
    buildTempoPanel();

    m_midiInputPanel = new PanelMidiInput(this, m_midiSystem, config);
    addPane(m_midiInputPanel, bottomPane("Pane3", _("MIDI Input"), 0));
    m_midiOutputPanel = new PanelMidiOutput(this, m_midiSystem);
    addPane(m_midiOutputPanel, bottomPane("Pane4", _("MIDI Output"), 1));
    m_loopsPanel = new PanelLoops(this);
    addPane(m_loopsPanel, bottomPane("PatternPanel", _("Loops"), 2));

    buildGlobalPanel();
    m_auiManager.Update();

    wireDevices();
    m_looper->linkSession().setNotice(&RondelFrame::onLinkChanged, this);

    LoadControllerMap(config, settingskey::InputControllers, m_midiInputPanel->controllersBranch(), *m_midiInputPanel);
    LoadControllerMap(config, settingskey::OutputControllers, m_midiOutputPanel->controllersBranch(),
                      *m_midiOutputPanel);
    createRows(config);
    m_loopLibraryRows =
        std::make_unique<LoopLibraryRows>(*m_loopsPanel, m_controlInstances, [this](const wxString& line) {
            SetStatusText(line, RowStatusField);
            m_statusPrint.message(std::chrono::duration<double>(platform::steadyNow().time_since_epoch()).count(),
                                  line);
        });
    placeWindow(config);
    restoreSettings(config);
    restoreRows();

    Bind(wxEVT_TIMER, &RondelFrame::onGuiTick, this, m_displayTimer.GetId());
    m_auiManager.Update();

    installTerminationHandlers();
    Bind(wxEVT_TIMER, &RondelFrame::onTerminationCheck, this, m_terminationTimer.GetId());
    m_terminationTimer.Start(terminationCheckMs);
    watchCloseBox();
}

void RondelFrame::restoreRows()
{
    StateKeeper* keeper = wxGetApp().stateKeeper();
    if (!keeper)
        return;
    constexpr double noticeSeconds = 8.0;
    keeper->setNotice([this](const wxString& text) { showNotice(text, noticeSeconds); });
    double secondsPerBeat = m_midiSystem.internalClock().secondsPerBeat();
    keeper->restore(keptRows(), secondsPerBeat);
    if (secondsPerBeat > 0.0)
        m_midiSystem.internalClock().setSecondsPerBeat(secondsPerBeat);
    for (ControlInstance* row : m_controlInstances)
        row->showRow();
}

std::vector<Row*> RondelFrame::keptRows() const
{
    std::vector<Row*> rows;
    for (int i = 0; i < Looper::rowCount; ++i)
        rows.push_back(&m_looper->row(i));
    return rows;
}

// A stored rectangle is fitted to the work area around it before use, so one saved on a screen
// that is now gone or smaller does not decide the position alone. Without a stored one, the first
// size is derived from the work area and the window is centred.
void RondelFrame::placeWindow(wxConfigBase& config)
{
    if (const std::optional<wxRect> stored = FrameGeometry::read(config)) {
        SetSize(FrameGeometry::onScreen(*stored, FrameGeometry::workAreaAround(*stored)));
        return;
    }
    SetSize(FrameGeometry::firstSize(FrameGeometry::workAreaAround(GetScreenRect())));
    Centre(wxBOTH);
}

void RondelFrame::loadLoopIntoRow(int row, const wxString& name)
{
    m_loopLibraryRows->load(row, name);
}

RondelFrame::~RondelFrame()
{
    unwatchCloseBox();
    m_midiSystem.service().setPortsChangedNotice(nullptr, nullptr);
    m_looper->linkSession().setNotice(nullptr, nullptr);
    m_terminationTimer.Stop();
    restoreTerminationHandlers();
    m_displayTimer.Stop();
    // The looper stops before the views and the rows go.
    m_looper->stop();
    m_midiSystem.removeInputListener(DeviceListener::of<&RondelFrame::onInputDeviceAdded>(this));
    m_midiSystem.removeOutputListener(DeviceListener::of<&RondelFrame::onOutputDeviceAdded>(this));
    m_midiSystem.removePresenceListener(DeviceListener::of<&RondelFrame::onDevicePresence>(this));
    m_auiManager.UnInit();
}

// Called by CreateStatusBar, also from within the constructor: the object already counts as a
// RondelFrame there, so this override is the one that runs.
wxStatusBar* RondelFrame::OnCreateStatusBar(int number, long style, wxWindowID id, const wxString& name)
{
    auto* statusLine = new StatusLine(this, id, style, name);
    statusLine->SetFieldsCount(number);
    return statusLine;
}

void RondelFrame::buildMenus()
{
    auto* fileMenu = new wxMenu;
    fileMenu->Append(IdExit, _("E&xit"), wxEmptyString, wxITEM_NORMAL);
    auto* helpMenu = new wxMenu;
    helpMenu->Append(IdFirstSteps, _("&First steps"), _("Open the README's first loop"), wxITEM_NORMAL);
    helpMenu->Append(IdAbout, _("&About..."), wxEmptyString, wxITEM_NORMAL);
    auto* menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, _("&File"));
    menuBar->Append(helpMenu, _("&Help"));
    SetMenuBar(menuBar);
    // Undo and redo of the row that changed last, from anywhere in the window.
    std::array<wxAcceleratorEntry, 2> keys;
    keys[0].Set(wxACCEL_CTRL, 'Z', wxID_UNDO);
    keys[1].Set(wxACCEL_CTRL | wxACCEL_SHIFT, 'Z', wxID_REDO);
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(keys.size()), keys.data()));
}

// The window's sizer must be set and filled before this call, since sizedFrom measures it. The
// pane shows up in the layout at the next Update of the manager.
void RondelFrame::addPane(wxWindow* window, const wxAuiPaneInfo& info)
{
    m_auiManager.AddPane(window, sizedFrom(window, info));
}

void RondelFrame::buildRowsPanel()
{
    // On a screen too small for the eight rows the rows scroll rather than lose their controls.
    auto* rowsPanel = new wxScrolledWindow(this, IdRowsPanel, wxDefaultPosition, wxDefaultSize,
                                           panelStyle | wxVSCROLL | wxHSCROLL, "panel");
    // Without a scroll rate a scrolled window does not scroll, whatever its style flags say. The
    // sizer set below stays empty until createRows fills it.
    rowsPanel->SetScrollRate(FromDIP(10), FromDIP(10));
    m_rowsPanel = rowsPanel;
    m_rowsSizer = new wxBoxSizer(wxVERTICAL);
    m_rowsPanel->SetSizer(m_rowsSizer);
    addPane(m_rowsPanel, wxAuiPaneInfo().Name("Pane1").Center().Floatable(false).CloseButton(false).Resizable());
}

void RondelFrame::buildTempoPanel()
{
    auto* panel = new wxPanel(this, IdTempoPanel, wxDefaultPosition, wxDefaultSize, panelStyle, "panel");
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    auto* sourceGrid = new wxFlexGridSizer(4, 2, 0, 0);
    sourceGrid->AddGrowableRow(0);
    sourceGrid->AddGrowableCol(1);
    m_outputRadio = new wxRadioButton(panel, IdOutputRadio, _("Output:"), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_outputRadio->SetValue(true);
    sourceGrid->Add(m_outputRadio, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_outputList = new wxCheckListBox(panel, IdOutputList, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_MULTIPLE);
    // The list grows with the pane; its own wish would take width from the rows.
    m_outputList->SetMinSize(FromDIP(wxSize(90, 60)));
    sourceGrid->Add(m_outputList, 1, wxEXPAND | wxALL, 5);
    m_inputRadio = new wxRadioButton(panel, IdInputRadio, _("Input:"));
    sourceGrid->Add(m_inputRadio, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_inputChoice = new wxChoice(panel, IdInputChoice);
    m_inputChoice->Disable();
    sourceGrid->Add(m_inputChoice, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_transportRadio = new wxRadioButton(panel, IdTransportRadio, _("JACK transport"));
    // Only a JACK server has a transport to follow.
    if (m_midiSystem.service().transport().status == platform::TransportBeat::Status::Unavailable) {
        m_transportRadio->Disable();
        m_transportRadio->SetToolTip(_("No JACK transport: the MIDI system in use is not JACK"));
    } else {
        m_transportRadio->SetToolTip(_("Follow the tempo and beats of the JACK transport while it rolls"));
    }
    sourceGrid->Add(m_transportRadio, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    sourceGrid->AddSpacer(0);
    m_linkRadio = new wxRadioButton(panel, IdLinkRadio, _("Link"));
    m_linkRadio->SetToolTip(_("Play in the tempo and bars of an Ableton Link session on the network; BEAT proposes a "
                              "tempo to it"));
    sourceGrid->Add(m_linkRadio, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    sourceGrid->AddSpacer(0);
    sizer->Add(sourceGrid, 0, wxEXPAND | wxALL, 5);

    constexpr int cellFlags = wxALIGN_CENTER_VERTICAL | wxALIGN_CENTER_HORIZONTAL | wxALL;
    auto* buttonGrid = new wxFlexGridSizer(0, 2, 0, 0);
    m_beatButton = new MidiButton(panel, m_looper->button(Looper::Button::Beat), IdBeat, _("BEAT"));
    m_beatButton->Disable();
    buttonGrid->Add(m_beatButton, 0, cellFlags, 5);
    m_theOneButton = new MidiButton(panel, m_looper->button(Looper::Button::TheOne), IdTheOne, _("The One"));
    m_theOneButton->Disable();
    buttonGrid->Add(m_theOneButton, 0, cellFlags, 5);
    buttonGrid->Add(
        new wxStaticText(panel, wxID_ANY, _("Send MIDI Clock:"), wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT), 0,
        cellFlags, 5);
    m_sendClockCheckBox = new wxCheckBox(panel, IdSendClock, wxEmptyString);
    m_sendClockCheckBox->Disable();
    buttonGrid->Add(m_sendClockCheckBox, 0, cellFlags, 5);
    buttonGrid->Add(
        new wxStaticText(panel, wxID_ANY, _("Immediate Mode:"), wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT), 0,
        cellFlags, 5);
    m_immediateCheckBox = new MidiCheckBox(panel, m_midiSystem, wxEmptyString);
    m_immediateCheckBox->Bind(wxEVT_CHECKBOX, &RondelFrame::onImmediate, this);
    buttonGrid->Add(m_immediateCheckBox, 0, cellFlags, 5);
    sizer->Add(buttonGrid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    panel->SetSizer(sizer);
    addPane(panel, wxAuiPaneInfo().Name("Pane2").Caption(_("Tempo")).Left().CloseButton(false).Resizable());
}

void RondelFrame::buildGlobalPanel()
{
    auto* panel = new wxPanel(this, IdGlobalPanel, wxDefaultPosition, wxDefaultSize, panelStyle, "panel");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_globalDropButton = new MidiButton(panel, m_looper->button(Looper::Button::DropAll), IdGlobalDrop, _("Drop"));
    buttons->Add(m_globalDropButton, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_globalClearButton = new MidiButton(panel, m_looper->button(Looper::Button::ClearAll), IdGlobalClear, _("Clear"));
    buttons->Add(m_globalClearButton, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_globalUndoButton = new MidiButton(panel, m_looper->button(Looper::Button::Undo), wxID_UNDO, _("Undo"));
    buttons->Add(m_globalUndoButton, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 5);
    panel->SetSizer(sizer);
    addPane(panel, wxAuiPaneInfo().Name("Pane5").Caption(_("Global")).Left().CloseButton(false).Resizable());
}

// The listeners go in before enumerate, so that devices reported during it reach the lists. The
// change notice is set last, which puts any refresh it asks for after the first enumeration.
void RondelFrame::wireDevices()
{
    m_midiSystem.addInputListener(DeviceListener::of<&RondelFrame::onInputDeviceAdded>(this));
    m_midiSystem.addOutputListener(DeviceListener::of<&RondelFrame::onOutputDeviceAdded>(this));
    m_midiSystem.addPresenceListener(DeviceListener::of<&RondelFrame::onDevicePresence>(this));
    m_midiSystem.enumerate();
    m_midiSystem.service().setPortsChangedNotice(&RondelFrame::onPortsChanged, this);
}

void RondelFrame::onPortsChanged(void* frame)
{
    // CallAfter queues the refresh for the frame's event loop instead of running it inside the
    // service's callback, so the lists are touched on the GUI thread whichever thread the notice
    // comes from.
    static_cast<RondelFrame*>(frame)->CallAfter(&RondelFrame::refreshDevices);
}

void RondelFrame::refreshDevices()
{
    m_midiSystem.refresh();
}

// Uses the device's index as its position in the list, which holds as long as devices are appended
// in index order and no entry is removed. An index beyond the list is ignored.
void RondelFrame::onDevicePresence(const std::shared_ptr<MidiDevice>& device)
{
    const wxString label = PanelMidi::DeviceLabel(*device);
    if (device->isInput() && device->index() < m_inputChoice->GetCount())
        m_inputChoice->SetString(device->index(), label);
    if (!device->isInput() && device->index() < m_outputList->GetCount()) {
        // The check mark is read before the label is replaced and set again afterwards, so a
        // relabelled output stays chosen as it was. Check sends no event, so onClockDestination
        // does not run.
        const bool checked = m_outputList->IsChecked(device->index());
        m_outputList->SetString(device->index(), label);
        m_outputList->Check(device->index(), checked);
    }
}

void RondelFrame::onInputDeviceAdded(const std::shared_ptr<MidiDevice>& device)
{
    m_inputChoice->Append(PanelMidi::DeviceLabel(*device));
}

void RondelFrame::onOutputDeviceAdded(const std::shared_ptr<MidiDevice>& device)
{
    m_outputList->Append(PanelMidi::DeviceLabel(*device));
}

void RondelFrame::createRows(wxConfigBase& config)
{
    // The looper's rows and buttons are bound and set up from the settings first; the views show
    // them as they are.
    m_looper->loadSettings(config);
    for (MidiButton* button : {m_beatButton, m_theOneButton, m_globalUndoButton})
        button->bindingChanged();
    constexpr int rowsPerLine = rowCount / 2;
    for (int line = 0; line < 2; ++line) {
        auto* controlRow = new ControlRow();
        for (int place = 0; place < rowsPerLine; ++place) {
            const int row = line * rowsPerLine + place;
            auto* instance = new ControlInstance(m_rowsPanel, m_looper->row(row), row + 1);
            instance->setLoopSavedHandler([this](const wxString& name) { m_loopsPanel->addLoop(name); });
            controlRow->addRow(instance);
            instance->showRow();
            m_controlInstances.push_back(instance);
        }
        m_rowsSizer->Add(controlRow, 1, wxEXPAND, 0);
        if (line == 0)
            m_rowsSizer->Add(5, 5);
    }
    m_rowsPanel->FitInside();
    m_rowsPanel->Layout();
}

// Runs inside a signal handler as well as from onGdkEvent, so it must stay a plain lock-free
// store. Relaxed order is enough because the flag publishes no other data.
void RondelFrame::requestTermination()
{
    terminationRequested.store(true, std::memory_order_relaxed);
}

void RondelFrame::installTerminationHandlers()
{
    // Another frame's handlers are already in place. Installing again would save those as the
    // previous ones and lose the real originals.
    if (savedSignalHandlers.owner)
        return;
    // Drops a request left over from an earlier frame, which would otherwise close this one at its
    // first check.
    terminationRequested.store(false, std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // System calls that the signal interrupts are resumed where the system allows it, instead of
    // failing with EINTR in code that does not expect it.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &savedSignalHandlers.term);
    sigaction(SIGINT, &action, &savedSignalHandlers.interrupt);
    savedSignalHandlers.owner = this;
}

void RondelFrame::restoreTerminationHandlers()
{
    // A frame that found another owner installed nothing, so its destruction must leave the
    // handlers alone.
    if (savedSignalHandlers.owner != this)
        return;
    sigaction(SIGTERM, &savedSignalHandlers.term, nullptr);
    sigaction(SIGINT, &savedSignalHandlers.interrupt, nullptr);
    savedSignalHandlers.owner = nullptr;
}

bool RondelFrame::Show(bool show)
{
    if (show)
        startLooper();
    return wxFrame::Show(show);
}

void RondelFrame::startLooper()
{
    // The looper starts once the window is complete, shown or not; a closed frame does not start
    // it again.
    if (m_closed || m_started)
        return;
    m_started = true;
    m_looper->start();
    m_displayTimer.Start(displayPeriodMs);
}

// m_terminationSince holds the time at which a request was first seen, and 0 means that none is
// pending. Each check moves a pending request on: end what is open and return, or close once
// nothing is open.
void RondelFrame::onTerminationCheck(wxTimerEvent&)
{
    watchCloseBox();
    // The exchange takes the flag even when a request is already pending, so a second signal
    // neither restarts the waiting time nor stays behind for later.
    if (terminationRequested.exchange(false, std::memory_order_relaxed) && m_terminationSince == 0)
        m_terminationSince = wxGetLocalTimeMillis();
    if (m_terminationSince == 0)
        return;
    // A dialog or menu that is open runs an event loop of its own inside one of ours; the window
    // must not go while that loop runs. Each is ended (as if cancelled) and the frame closes on a
    // later check, once their loops have returned.
    if (m_openModals.endAll()) {
        // A request noted at 5000 ms still waits at 6100, as 1100 is below 1200; at 6200 the limit
        // is reached and the forced end below follows.
        if (wxGetLocalTimeMillis() - m_terminationSince < giveUpEndingModalsMs)
            return;
        // Something refused to end: what matters, the settings and the ports, is done through
        // the close sequence; the process then ends without waiting for that loop.
        closeSequence();
        // _Exit runs no destructors and no exit handlers, so whatever must be saved or released
        // has to happen in closeSequence before it.
        std::_Exit(EXIT_SUCCESS);
    }
    // Cleared first, so that later checks do not close again. Passing true to Close means that the
    // close handler cannot veto it.
    m_terminationSince = 0;
    Close(true);
}

namespace {

// onGdkEvent: every event GTK is about to handle passes here first. The window manager's close
// request (the close box) on the frame is dropped by GTK while a modal dialog holds the grab; then
// it becomes a termination request.
void onGdkEvent(GdkEvent* event, gpointer data)
{
    if (event->type == GDK_DELETE) {
        const auto* frame = static_cast<const RondelFrame*>(data);
        GdkWindow* window = gtk_widget_get_window(static_cast<GtkWidget*>(frame->GetHandle()));
        // Other top-level windows, such as a dialog with its own close box, have a different GDK
        // window and pass through untouched. With no modal open, GTK delivers the close request
        // itself and no termination request is needed.
        if (window && event->any.window == window && frame->modalOpen())
            RondelFrame::requestTermination();
    }
    // This handler stands in for GTK's own, so every event has to be passed on, the close request
    // included; otherwise the whole interface would stop responding.
    gtk_main_do_event(event);
}

// gtkHandles: GTK's own handling of every event, as before the frame watched the close box.
void gtkHandles(GdkEvent* event, gpointer)
{
    gtk_main_do_event(event);
}

} // namespace

// GDK has one event handler for the process, so setting it replaces the previous one and repeating
// the call is harmless.
void RondelFrame::watchCloseBox()
{
    // The toolkit puts GTK's own handler back after each of its yields, so this is done again on
    // every termination check.
    gdk_event_handler_set(onGdkEvent, this, nullptr);
}

// The handler set by watchCloseBox carries this frame's address, so it must be replaced before the
// frame goes. GTK's handling is put in its place because events still have to reach the remaining
// windows.
void RondelFrame::unwatchCloseBox()
{
    gdk_event_handler_set(gtkHandles, nullptr, nullptr);
}

} // namespace rondel
