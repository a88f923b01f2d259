// The frame's running behaviour: the row tick and the GUI tick, the tempo source, tap tempo,
// "The One", the global Drop and Clear, the menu commands and the close sequence.

#include "app/AppFiles.h"
#include "app/CommandLine.h"
#include "app/MidiStatus.h"
#include "app/RondelApp.h"
#include "app/RondelFrame.h"
#include "app/StateKeeper.h"
#include "loop/ControlInstance.h"
#include "mapping/MidiButton.h"
#include "mapping/MidiCheckBox.h"
#include "mapping/MidiToggleButton.h"
#include "mapping/PanelMidiInput.h"
#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"
#include "platform/SteadyClock.h"
#include "timing/MidiClock.h"
#include "timing/TimeBase.h"

#include <wx/aboutdlg.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/log.h>
#include <wx/radiobut.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>

namespace rondel {

namespace {

constexpr double secondsPerMinute = 60.0;
constexpr int clockTicksPerBeat = 24;

} // namespace

wxString RondelFrame::tempoText(double period, double newPeriod)
{
    return wxString::Format(_("BPM: %0.2f - Tapped: %0.2f"), secondsPerMinute / period, secondsPerMinute / newPeriod);
}

wxString RondelFrame::statusText(double period, double newPeriod, unsigned beatIndex, double beatFraction)
{
    const int clockTick = std::clamp(static_cast<int>(beatFraction * clockTicksPerBeat), 0, clockTicksPerBeat - 1);
    return tempoText(period, newPeriod) +
           wxString::Format(_(" - BEAT: %d.%02d"), static_cast<int>(beatIndex) + 1, clockTick);
}

wxString RondelFrame::rowStatusText(int row, const RowState& state)
{
    wxString text = rowStateText(state);
    // Within the sentence the state starts in lower case ("Row 1: recording 2 of 4").
    if (!text.empty())
        text = text.Left(1).Lower() + text.Mid(1);
    return wxString::Format(_("Row %d: %s"), row, text);
}

RondelFrame::RowStep RondelFrame::rowStep(double now)
{
    const bool follow = m_followTransport.load(std::memory_order_acquire);
    if (!follow) {
        m_followedTransport = false;
        // The tempo line of the active clock's beat in force now: a tempo change keeps the beat
        // and moves the origin.
        // A beat held (a clock input stopped, or waiting for its next tick) holds the rows' time
        // where it reached its hold.
        const TimeBase::TimePoint start = m_midiSystem.timeBase().start();
        const BeatClock::Line line = activeClock().beat().read().lineAt(TimeBase::point(now, start));
        const double time = std::min(now, TimeBase::seconds(line.heldFrom(), start));
        return {time, m_rowPeriod(line.secondsPerBeat), line.origin(start)};
    }
    if (!m_followedTransport) {
        m_followedTransport = true;
        m_transportSync.begin(now, m_rowPeriod.last());
    }
    const TransportSync::Step step =
        m_transportSync.step(m_midiSystem.service().transport(), m_midiSystem.timeBase(), now);
    // The transport's beat 0 is the time base's zero.
    return {step.time, m_rowPeriod(step.period), 0.0};
}

void RondelFrame::onRowTick(double tickTime)
{
    const auto [now, period, origin] = rowStep(tickTime);
    m_beatPosition.start = origin;
    m_beatPosition.update(now, period);
    m_shownBeat.store({m_beatPosition.beatIndex, static_cast<float>(m_beatPosition.beatFraction)},
                      std::memory_order_relaxed);
    for (ControlInstance* row : m_controlInstances)
        row->tick(now, period, origin);
    wxQueueEvent(this, new wxCommandEvent(GuiTickEvent, 0));
}

void RondelFrame::onGuiTick(wxCommandEvent&)
{
    if (m_closed)
        return;
    const double now = m_midiSystem.timeBase().now();
    // Following the transport, its own tempo is shown (the rows run by its beat's length on the
    // steady clock, a hair off when the server's frames are).
    const double period = m_shownPeriod(m_followTransport.load(std::memory_order_relaxed)
                                            ? m_midiSystem.service().transport().secondsPerBeat
                                            : activeClock().secondsPerBeat());
    for (ControlInstance* row : m_controlInstances)
        row->refreshDisplays();
    watchChanges();
    const double seconds = std::chrono::duration<double>(platform::steadyNow().time_since_epoch()).count();
    watchStates(seconds);
    m_midiInputPanel->SweepActivity(now);
    const ShownBeat beat = m_shownBeat.load(std::memory_order_relaxed);
    const wxString tempo = statusText(period, m_tapTempo.newPeriod(), beat.beatIndex, beat.beatFraction);
    if (tempo != GetStatusBar()->GetStatusText(TempoStatusField))
        SetStatusText(tempo, TempoStatusField);
    m_statusPrint.tempoLine(seconds, tempo, tempoText(period, m_tapTempo.newPeriod()));
    watchLosses();
    showMidiStatus(now);
    if (StateKeeper* keeper = wxGetApp().stateKeeper())
        keeper->watch(
            m_controlInstances, m_midiSystem.internalClock().secondsPerBeat(),
            [this] {
                saveSettings(*wxGetApp().config());
                return settingsText();
            },
            seconds);
}

void RondelFrame::watchLosses()
{
    constexpr double checkSeconds = 1.0;
    constexpr double noticeSeconds = 5.0;
    const double seconds = std::chrono::duration<double>(platform::steadyNow().time_since_epoch()).count();
    if (seconds < m_lossesCheckedAt + checkSeconds)
        return;
    m_lossesCheckedAt = seconds;
    std::string notice = m_portLosses.poll();
    // A row whose schedule fell more than two passes behind (the machine stood still) skipped
    // ahead, leaving out what lay between.
    for (std::size_t i = 0; i < m_controlInstances.size(); ++i) {
        const unsigned skipped = m_controlInstances[i]->engine().skippedCount();
        if (i >= m_seenSkips.size())
            m_seenSkips.push_back(0);
        if (skipped == m_seenSkips[i])
            continue;
        m_seenSkips[i] = skipped;
        notice += (notice.empty() ? "" : "; ") + std::string("row ") + std::to_string(i + 1) +
                  " fell behind and skipped ahead";
    }
    if (!notice.empty())
        showNotice(wxString::FromUTF8(notice), noticeSeconds);
}

void RondelFrame::showNotice(const wxString& text, double forSeconds)
{
    const double seconds = std::chrono::duration<double>(platform::steadyNow().time_since_epoch()).count();
    m_lossNotice = text;
    m_lossNoticeUntil = seconds + forSeconds;
    wxLogStatus(this, "%s", m_lossNotice);
}

void RondelFrame::showMidiStatus(double now)
{
    MidiStatus::Clock clock = activeClock().sendEnabled() ? MidiStatus::Clock::Sending : MidiStatus::Clock::Internal;
    double bpm = 0.0;
    if (m_transportRadio->GetValue()) {
        using Status = platform::TransportBeat::Status;
        const platform::TransportBeat transport = m_midiSystem.service().transport();
        bpm = secondsPerMinute / transport.secondsPerBeat;
        switch (transport.status) {
        case Status::Unavailable:
            clock = MidiStatus::Clock::NoTransport;
            break;
        case Status::Stopped:
            clock = MidiStatus::Clock::TransportStopped;
            break;
        case Status::NoBarBeat:
            clock = MidiStatus::Clock::TransportNoBarBeat;
            break;
        case Status::Rolling:
            clock = MidiStatus::Clock::TransportRolling;
            break;
        }
    } else if (m_clockSource) {
        clock = m_clockSource->clock().followerStopped() ? MidiStatus::Clock::InputStopped
                                                         : MidiStatus::inputClock(now, m_clockSource->lastClockTime());
        bpm = secondsPerMinute / m_clockSource->clock().secondsPerBeat();
    }
    const double seconds = std::chrono::duration<double>(platform::steadyNow().time_since_epoch()).count();
    wxString text = seconds < m_lossNoticeUntil ? m_lossNotice : MidiStatus::text(m_midiSystemName, clock, bpm);
    // A server that went away takes every port with it; the field says so until the program ends.
    if (m_midiSystem.service().serverGone()) {
        text = wxString::Format(_("MIDI: %s server gone - restart Rondel"), m_midiSystemName);
        if (!m_serverGoneTold) {
            m_serverGoneTold = true;
            wxLogWarning("%s", text);
        }
    }
    // A clock destination that refuses what it is sent: the others go on; the field names it.
    if (clock == MidiStatus::Clock::Sending && activeClock().failingDestinations() > 0) {
        wxString names;
        for (const std::string& name : activeClock().failingDestinationNames())
            names += (names.empty() ? "" : ", ") + wxString::FromUTF8(name);
        text += wxString::Format(_(" - clock fails to %s"), names);
    }
    if (text != GetStatusBar()->GetStatusText(MidiStatusField))
        SetStatusText(text, MidiStatusField);
}

void RondelFrame::setClockSource(std::shared_ptr<MidiInputDevice> device)
{
    if (m_clockSource)
        m_clockSource->close();
    if (device)
        device->open();
    m_clockSource = std::move(device);
    m_activeClock.store(m_clockSource ? &m_clockSource->clock() : &m_midiSystem.internalClock(),
                        std::memory_order_release);
}

void RondelFrame::applyOutputMode()
{
    m_followTransport.store(false, std::memory_order_release);
    setClockSource(nullptr);
    m_inputChoice->Disable();
    m_outputList->Enable();
    m_beatButton->Enable();
    m_theOneButton->Enable();
    m_sendClockCheckBox->Enable();

    MidiClock& clock = activeClock();
    const unsigned count = std::min<unsigned>(m_outputList->GetCount(), m_midiSystem.outputCount());
    for (unsigned i = 0; i < count; ++i) {
        if (m_outputList->IsChecked(i))
            clock.addDestination(m_midiSystem.output(i));
    }
    clock.start();
}

void RondelFrame::applyInputMode()
{
    m_followTransport.store(false, std::memory_order_release);
    m_outputList->Disable();
    if (m_inputChoice->IsEmpty())
        return;
    m_inputChoice->Enable();
    m_beatButton->Disable();
    m_theOneButton->Enable();
    m_sendClockCheckBox->Disable();
    applyClockSource();
}

void RondelFrame::applyTransportMode()
{
    setClockSource(nullptr);
    m_inputChoice->Disable();
    m_outputList->Disable();
    m_beatButton->Disable();
    m_theOneButton->Disable();
    m_sendClockCheckBox->Disable();
    m_followTransport.store(true, std::memory_order_release);
}

TempoSource RondelFrame::tempoSource() const
{
    if (m_transportRadio->GetValue())
        return TempoSource::Transport;
    return m_inputRadio->GetValue() ? TempoSource::Input : TempoSource::Output;
}

void RondelFrame::applyClockSource()
{
    const int selection = m_inputChoice->GetSelection();
    if (selection == wxNOT_FOUND || static_cast<unsigned>(selection) >= m_midiSystem.inputCount()) {
        setClockSource(nullptr);
        return;
    }
    setClockSource(m_midiSystem.input(static_cast<unsigned>(selection)));
}

void RondelFrame::onOutputMode(wxCommandEvent&)
{
    applyOutputMode();
}

void RondelFrame::onInputMode(wxCommandEvent&)
{
    applyInputMode();
}

void RondelFrame::onTransportMode(wxCommandEvent&)
{
    applyTransportMode();
}

void RondelFrame::onClockSourceDevice(wxCommandEvent&)
{
    applyClockSource();
}

void RondelFrame::onClockDestination(wxCommandEvent& event)
{
    const int index = event.GetInt();
    if (index < 0 || static_cast<unsigned>(index) >= m_midiSystem.outputCount())
        return;
    const auto device = m_midiSystem.output(static_cast<unsigned>(index));
    if (m_outputList->IsChecked(static_cast<unsigned>(index)))
        activeClock().addDestination(device);
    else
        activeClock().removeDestination(device);
}

void RondelFrame::onSendClock(wxCommandEvent&)
{
    applySendClock();
}

void RondelFrame::applySendClock()
{
    const bool sending = m_sendClockCheckBox->IsChecked();
    m_outputList->Enable(!sending);
    m_outputRadio->Enable(!sending);
    m_inputRadio->Enable(!sending);
    m_transportRadio->Enable(!sending &&
                             m_midiSystem.service().transport().status != platform::TransportBeat::Status::Unavailable);
    activeClock().setSendEnabled(sending);
}

void RondelFrame::tap(double now)
{
    switch (m_tapTempo.tap(now, activeClock().secondsPerBeat(), m_immediateCheckBox->IsChecked())) {
    case TapTempo::Action::None:
        break;
    case TapTempo::Action::RestartTimeBase:
        m_midiSystem.timeBase().restart();
        restartBeats();
        break;
    case TapTempo::Action::SetInternalPeriod:
        m_midiSystem.internalClock().setSecondsPerBeat(m_tapTempo.newPeriod());
        break;
    }
}

void RondelFrame::downbeat()
{
    m_midiSystem.internalClock().setSecondsPerBeat(m_tapTempo.newPeriod());
    m_midiSystem.timeBase().restart();
    restartBeats();
    m_tapTempo.downbeat();
}

void RondelFrame::restartBeats()
{
    m_midiSystem.internalClock().restartBeat();
    if (&activeClock() != &m_midiSystem.internalClock())
        activeClock().restartBeat();
}

void RondelFrame::onTap(wxCommandEvent&)
{
    tap(m_midiSystem.timeBase().now());
}

void RondelFrame::onTheOne(wxCommandEvent&)
{
    downbeat();
}

void RondelFrame::onGlobalDrop(wxCommandEvent&)
{
    for (ControlInstance* row : m_controlInstances)
        row->dropToggle()->PostToggleState(true);
}

void RondelFrame::onGlobalClear(wxCommandEvent&)
{
    for (ControlInstance* row : m_controlInstances)
        row->clearToggle()->PostToggleState(true);
}

void RondelFrame::watchChanges()
{
    for (std::size_t i = 0; i < m_controlInstances.size() && i < m_seenChanges.size(); ++i) {
        const unsigned changes = m_controlInstances[i]->engine().changeCount();
        if (changes != m_seenChanges[i]) {
            m_seenChanges[i] = changes;
            m_lastChangedRow = static_cast<int>(i);
        }
    }
}

void RondelFrame::watchStates(double seconds)
{
    m_seenStates.resize(m_controlInstances.size());
    for (std::size_t i = 0; i < m_controlInstances.size(); ++i) {
        const RowState& state = m_controlInstances[i]->state();
        if (state == m_seenStates[i])
            continue;
        m_seenStates[i] = state;
        const int row = static_cast<int>(i) + 1;
        SetStatusText(rowStatusText(row, state), RowStatusField);
        m_statusPrint.rowState(seconds, row, rowStateText(state));
    }
}

ControlInstance* RondelFrame::lastChangedRow() const
{
    if (m_lastChangedRow < 0 || static_cast<std::size_t>(m_lastChangedRow) >= m_controlInstances.size())
        return nullptr;
    return m_controlInstances[static_cast<std::size_t>(m_lastChangedRow)];
}

void RondelFrame::onGlobalUndo(wxCommandEvent&)
{
    // A change made since the last GUI tick counts too.
    watchChanges();
    if (ControlInstance* row = lastChangedRow())
        row->engine().requestUndo();
}

void RondelFrame::onGlobalRedo(wxCommandEvent&)
{
    watchChanges();
    if (ControlInstance* row = lastChangedRow())
        row->engine().requestRedo();
}

void RondelFrame::onExit(wxCommandEvent&)
{
    m_exitChosen = true;
    Close(false);
}

wxAboutDialogInfo RondelFrame::aboutInfo()
{
    wxAboutDialogInfo info;
    info.SetName(_("Rondel"));
    info.SetVersion(CommandLine::Version);
    info.SetDescription(_("A real-time MIDI controller looper"));
    if (const wxString icon = AppFiles::iconFile(); !icon.empty())
        info.SetIcon(wxIcon(icon, wxBITMAP_TYPE_PNG));
    return info;
}

void RondelFrame::onAbout(wxCommandEvent&)
{
    wxAboutBox(aboutInfo(), this);
}

void RondelFrame::onFirstSteps(wxCommandEvent&)
{
    const wxString readme = AppFiles::firstStepsFile();
    if (readme.empty()) {
        SetStatusText(_("No README found: see \"Your first loop\" in Rondel's README"), RowStatusField);
        return;
    }
    if (!wxLaunchDefaultApplication(readme))
        SetStatusText(wxString::Format(_("Nothing opens %s: its \"Your first loop\" shows the first steps"), readme),
                      RowStatusField);
}

void RondelFrame::onClose(wxCloseEvent& event)
{
    // Under a session manager the close box hides the window: the manager ends the program.
    if (m_session && event.CanVeto() && !m_exitChosen) {
        event.Veto();
        sessionShow(false);
        return;
    }
    closeSequence();
    event.Skip();
}

void RondelFrame::closeSequence()
{
    // A second close request (the close box after "E&xit", a signal) finds the work done.
    if (m_closed)
        return;
    m_closed = true;
    // A window of GTK's own that is not modal (the About box) goes with the frame.
    m_openModals.endAll();
    m_terminationTimer.Stop();
    m_rowTimer.stop();

    // The internal clock is stopped even in input mode, so no generator chain outlives the
    // window; its destinations are let go with the active clock's.
    MidiClock& internal = m_midiSystem.internalClock();
    MidiClock& active = activeClock();
    active.stop();
    active.clearDestinations();
    if (&active != &internal) {
        internal.stop();
        internal.clearDestinations();
    }
    setClockSource(nullptr);

    wxConfigBase& config = *wxGetApp().config();
    saveSettings(config);
    // Everything written and on the disk before the ports go; the store is then clean, and its
    // own flush at exit writes nothing.
    if (StateKeeper* keeper = wxGetApp().stateKeeper())
        keeper->finish(m_controlInstances, m_midiSystem.internalClock().secondsPerBeat(),
                       [this] { return settingsText(); });
    m_controlInstances.clear();
    m_midiSystem.clearDevices();
    config.Flush();
}

} // namespace rondel
