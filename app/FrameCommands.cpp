// The frame's running behaviour: the row tick and the GUI tick, the tempo source, tap tempo,
// "The One", the global Drop and Clear, the menu commands and the close sequence.

#include "app/AppFiles.h"
#include "app/CommandLine.h"
#include "app/MidiStatus.h"
#include "app/RondelApp.h"
#include "app/RondelFrame.h"
#include "app/StateKeeper.h"
#include "mapping/MidiButton.h"
#include "mapping/MidiCheckBox.h"
#include "mapping/MidiToggleButton.h"
#include "mapping/PanelMidiInput.h"
#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"
#include "platform/SteadyClock.h"
#include "rows/ControlInstance.h"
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
#include <optional>

namespace rondel {

namespace {

constexpr double secondsPerMinute = 60.0;
// MIDI clock sends 24 ticks per quarter note; the status line counts the parts of a beat in the
// same unit.
constexpr int clockTicksPerBeat = 24;

// clockTickOf: the clock tick within the beat the status line shows for a beat fraction.
int clockTickOf(double beatFraction)
{
    return std::clamp(static_cast<int>(beatFraction * clockTicksPerBeat), 0, clockTicksPerBeat - 1);
}

} // namespace

wxString RondelFrame::tempoText(double period, double newPeriod)
{
    return wxString::Format(_("BPM: %0.2f - Tapped: %0.2f"), secondsPerMinute / period, secondsPerMinute / newPeriod);
}

wxString RondelFrame::beatText(unsigned beatIndex, double beatFraction)
{
    const int clockTick = clockTickOf(beatFraction);
    // (Looked up once: the line is formatted at every GUI tick.)
    static const wxString format = _(" - BEAT: %d.%02d");
    return wxString::Format(format, static_cast<int>(beatIndex) + 1, clockTick);
}

wxString RondelFrame::statusText(double period, double newPeriod, unsigned beatIndex, double beatFraction)
{
    return tempoText(period, newPeriod) + beatText(beatIndex, beatFraction);
}

wxString RondelFrame::rowStatusText(int row, const RowState& state)
{
    wxString text = rowStateText(state);
    // Within the sentence the state starts in lower case ("Row 1: recording 2 of 4").
    if (!text.empty())
        text = text.Left(1).Lower() + text.Mid(1);
    return wxString::Format(_("Row %d: %s"), row, text);
}

void RondelFrame::onGuiTick(wxTimerEvent&)
{
    if (m_closed)
        return;
    m_looper->housekeep();
    const double now = m_midiSystem.timeBase().now();
    const double period = m_shownPeriod(m_looper->secondsPerBeat());
    for (ControlInstance* row : m_controlInstances)
        row->refreshDisplays();
    const double seconds = std::chrono::duration<double>(platform::steadyNow().time_since_epoch()).count();
    watchStates(seconds);
    m_midiInputPanel->SweepActivity(now);
    const Looper::ShownBeat beat = m_looper->shownBeat();
    // The tempo part is formatted again only when a tempo changed, the beat part when it moved.
    const double newPeriod = tapTempo().newPeriod();
    if (period != m_shownTempo.period || newPeriod != m_shownTempo.newPeriod || m_shownTempo.text.empty()) {
        m_shownTempo = {period, newPeriod, tempoText(period, newPeriod)};
        m_shownBeat = {};
    }
    const int clockTick = clockTickOf(beat.beatFraction);
    if (beat.beatIndex != m_shownBeat.index || clockTick != m_shownBeat.clockTick || m_shownBeat.text.empty()) {
        m_shownBeat = {beat.beatIndex, clockTick, m_shownTempo.text + beatText(beat.beatIndex, beat.beatFraction)};
        if (m_shownBeat.text != GetStatusBar()->GetStatusText(TempoStatusField))
            SetStatusText(m_shownBeat.text, TempoStatusField);
    }
    m_statusPrint.tempoLine(seconds, m_shownBeat.text, m_shownTempo.text);
    watchLosses();
    showMidiStatus(now);
    if (StateKeeper* keeper = wxGetApp().stateKeeper())
        keeper->watch(
            keptRows(), m_midiSystem.internalClock().secondsPerBeat(),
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
    const double seconds = std::chrono::duration<double>(platform::steadyNow().time_since_epoch()).count();
    MidiStatus::Clock clock = activeClock().sendEnabled() ? MidiStatus::Clock::Sending : MidiStatus::Clock::Internal;
    double bpm = 0.0;
    std::optional<MidiStatus::Link> link;
    if (m_linkRadio->GetValue()) {
        link = MidiStatus::linkOf(m_looper->linkSession().state());
        m_statusPrint.linkLine(seconds, MidiStatus::linkText(*link));
    } else if (m_transportRadio->GetValue()) {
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
    } else if (const std::shared_ptr<MidiInputDevice>& source = clockSource()) {
        clock = source->clock().followerStopped() ? MidiStatus::Clock::InputStopped
                                                  : MidiStatus::inputClock(now, source->lastClockTime());
        bpm = secondsPerMinute / source->clock().secondsPerBeat();
    }
    wxString text = seconds < m_lossNoticeUntil ? m_lossNotice
                    : link                      ? MidiStatus::text(m_midiSystemName, *link)
                                                : MidiStatus::text(m_midiSystemName, clock, bpm);
    // A server that went away takes every port with it; the field says so until the program ends.
    if (m_midiSystem.service().serverGone()) {
        text = wxString::Format(_("MIDI: %s server gone - restart Rondel"), m_midiSystemName);
        if (!m_serverGoneTold) {
            m_serverGoneTold = true;
            wxLogWarning("%s", text);
        }
    }
    // A clock destination that refuses what it is sent: the others go on; the field names it.
    if (activeClock().sendEnabled() && (link || clock == MidiStatus::Clock::Sending) &&
        activeClock().failingDestinations() > 0) {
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
    m_looper->setClockInput(std::move(device));
}

void RondelFrame::applyOutputMode()
{
    m_looper->setTempoSource(TempoSource::Output);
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
    m_looper->setTempoSource(TempoSource::Input);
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
    m_looper->setTempoSource(TempoSource::Transport);
}

void RondelFrame::applyLinkMode()
{
    applyOutputMode();
    m_theOneButton->Disable();
    m_looper->setTempoSource(TempoSource::Link);
}

void RondelFrame::onLinkMode(wxCommandEvent&)
{
    applyLinkMode();
}

void RondelFrame::onLinkChanged(void* frame)
{
    auto* self = static_cast<RondelFrame*>(frame);
    self->CallAfter([self] {
        if (!self->m_closed)
            self->showMidiStatus(self->m_midiSystem.timeBase().now());
    });
}

TempoSource RondelFrame::tempoSource() const
{
    if (m_linkRadio->GetValue())
        return TempoSource::Link;
    if (m_transportRadio->GetValue())
        return TempoSource::Transport;
    return m_inputRadio->GetValue() ? TempoSource::Input : TempoSource::Output;
}

void RondelFrame::applyClockSource()
{
    const int selection = m_inputChoice->GetSelection();
    // With no selection, or one that has no matching input, the tempo falls back to the internal
    // clock.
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
    // The box already shows its new state when the event arrives, so checked means add and
    // unchecked means remove.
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
    m_linkRadio->Enable(!sending);
    m_transportRadio->Enable(!sending &&
                             m_midiSystem.service().transport().status != platform::TransportBeat::Status::Unavailable);
    activeClock().setSendEnabled(sending);
}

void RondelFrame::tap(double now)
{
    m_looper->setImmediate(m_immediateCheckBox->IsChecked());
    m_looper->tap(now);
}

void RondelFrame::downbeat()
{
    m_looper->downbeat(m_midiSystem.timeBase().now());
}

void RondelFrame::onImmediate(wxCommandEvent& event)
{
    m_looper->setImmediate(m_immediateCheckBox->IsChecked());
    event.Skip();
}

void RondelFrame::onTap(wxCommandEvent&)
{
    tap(m_midiSystem.timeBase().now());
}

void RondelFrame::onTheOne(wxCommandEvent&)
{
    // The Link session owns the beat (the button is disabled; the looper ignores a bound
    // controller's press too).
    downbeat();
}

void RondelFrame::onGlobalDrop(wxCommandEvent&)
{
    m_looper->dropAll(m_midiSystem.timeBase().now());
}

void RondelFrame::onGlobalClear(wxCommandEvent&)
{
    m_looper->clearAll(m_midiSystem.timeBase().now());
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
    const int changed = m_looper->lastChangedRow();
    if (changed < 0 || static_cast<std::size_t>(changed) >= m_controlInstances.size())
        return nullptr;
    return m_controlInstances[static_cast<std::size_t>(changed)];
}

void RondelFrame::onGlobalUndo(wxCommandEvent&)
{
    m_looper->undoLast(m_midiSystem.timeBase().now());
}

void RondelFrame::onGlobalRedo(wxCommandEvent&)
{
    m_looper->redoLast(m_midiSystem.timeBase().now());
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
    m_displayTimer.Stop();
    m_looper->stop();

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
        keeper->finish(keptRows(), m_midiSystem.internalClock().secondsPerBeat(), [this] { return settingsText(); });
    m_controlInstances.clear();
    m_midiSystem.clearDevices();
    config.Flush();
}

} // namespace rondel
