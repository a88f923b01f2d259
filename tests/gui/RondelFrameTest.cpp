#include "app/AppFiles.h"
#include "app/CommandLine.h"
#include "app/MidiStatus.h"
#include "loop/BeatPosition.h"
#include "mapping/MidiToggleButton.h"
#include "midi/MidiDevice.h"
#include "rows/ControlInstance.h"
#include "tests/gui/FrameTestSupport.h"

#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/eventfilter.h>
#include <wx/file.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/statusbr.h>

#include <algorithm>
#include <chrono>
#include <csignal>

namespace rondel {
namespace {

using test::FrameTest;
using test::processEventsUntil;

class RondelFrameTest : public FrameTest {};

TEST_F(RondelFrameTest, EightRowsInTwoLinesOfFourEachWithItsOwnSettingsPrefix)
{
    RondelFrame* frame = openFrame();
    const std::vector<ControlInstance*> rows = frame->controlInstances();
    ASSERT_EQ(rows.size(), 8u);

    wxSizer* rowsSizer = find<wxWindow>(RondelFrame::IdRowsPanel)->GetSizer();
    ASSERT_EQ(rowsSizer->GetItemCount(), 3u) << "upper line, spacer, lower line";
    EXPECT_TRUE(rowsSizer->GetItem(1)->IsSpacer());
    EXPECT_EQ(rowsSizer->GetItem(1)->GetSize(), wxSize(5, 5));
    for (int line = 0; line < 2; ++line) {
        wxSizer* controlRow = rowsSizer->GetItem(line * 2)->GetSizer();
        ASSERT_NE(controlRow, nullptr);
        ASSERT_EQ(controlRow->GetItemCount(), 4u);
        for (int place = 0; place < 4; ++place)
            EXPECT_EQ(controlRow->GetItem(place)->GetSizer(), rows[line * 4 + place])
                << "row " << line * 4 + place << " must stand in line " << line << " at place " << place;
    }

    ASSERT_TRUE(closeFrame());
    for (int n = 0; n < 8; ++n)
        EXPECT_TRUE(config().HasGroup(wxString::Format("GUI/CTRL/%d", n))) << "row " << n << " saved nothing";
    EXPECT_FALSE(config().HasGroup("GUI/CTRL/8"));
}

TEST_F(RondelFrameTest, PanesHaveTheirNamesCaptionsAndSides)
{
    struct PaneCase {
        const char* name;
        wxString caption;
        int direction;
        int position;
    };
    const PaneCase panes[] = {
        {"Pane1", "", wxAUI_DOCK_CENTER, -1},
        {"Pane2", "Tempo", wxAUI_DOCK_LEFT, -1},
        {"Pane3", "MIDI Input", wxAUI_DOCK_BOTTOM, 0},
        {"Pane4", "MIDI Output", wxAUI_DOCK_BOTTOM, 1},
        {"PatternPanel", "Loops", wxAUI_DOCK_BOTTOM, 2},
        {"Pane5", "Global", wxAUI_DOCK_LEFT, -1},
    };
    RondelFrame* frame = openFrame();
    ASSERT_EQ(frame->auiManager().GetAllPanes().GetCount(), std::size(panes));
    for (const PaneCase& expected : panes) {
        const wxAuiPaneInfo& pane = frame->auiManager().GetPane(expected.name);
        ASSERT_TRUE(pane.IsOk()) << "no pane " << expected.name;
        EXPECT_EQ(pane.caption, expected.caption) << expected.name;
        EXPECT_EQ(pane.dock_direction, expected.direction) << expected.name;
        if (expected.position >= 0) {
            EXPECT_EQ(pane.dock_pos, expected.position) << expected.name;
        }
        EXPECT_FALSE(pane.HasCloseButton()) << expected.name << " must not be closable";
        EXPECT_TRUE(pane.IsShown()) << expected.name;
    }
    EXPECT_FALSE(frame->auiManager().GetPane("Pane1").IsFloatable());
    EXPECT_TRUE(frame->auiManager().GetPane("Pane2").IsFloatable());
}

TEST_F(RondelFrameTest, AFloatingPaneStillGetsTheIdleEventsItDocksWith)
{
    RondelFrame* frame = openFrame();
    wxAuiPaneInfo& tempo = frame->auiManager().GetPane("Pane2");
    tempo.Float();
    frame->auiManager().Update();
    ASSERT_NE(tempo.frame, nullptr) << "the Tempo pane did not float";
    int floatingIdle = 0;
    int frameIdle = 0;
    tempo.frame->Bind(wxEVT_IDLE, [&](wxIdleEvent& event) {
        ++floatingIdle;
        event.Skip();
    });
    frame->Bind(wxEVT_IDLE, [&](wxIdleEvent& event) {
        ++frameIdle;
        event.Skip();
    });
    wxTheApp->ProcessIdle();
    EXPECT_GT(floatingIdle, 0) << "a floating pane's frame notices the end of a drag only in its idle handler";
    EXPECT_EQ(frameIdle, 0) << "the main frame's windows are not sent idle events";

    tempo.Dock();
    frame->auiManager().Update();
    EXPECT_EQ(tempo.frame, nullptr);
}

TEST_F(RondelFrameTest, StatusTextShowsTempoTappedTempoAndBeatWithClockTick)
{
    struct StatusCase {
        double time;
        double period;
        double newPeriod;
        const char* expected;
    };
    const StatusCase cases[] = {
        {0.0, 1.0, 1.0, "BPM: 60.00 - Tapped: 60.00 - BEAT: 1.00"},
        {2.5, 1.0, 1.0, "BPM: 60.00 - Tapped: 60.00 - BEAT: 3.12"},
        {0.99999, 1.0, 0.5, "BPM: 60.00 - Tapped: 120.00 - BEAT: 1.23"},
        {4.25, 0.5, 0.51, "BPM: 120.00 - Tapped: 117.65 - BEAT: 1.12"},
    };
    for (const StatusCase& c : cases) {
        BeatPosition position;
        position.update(c.time, c.period);
        EXPECT_EQ(RondelFrame::statusText(c.period, c.newPeriod, position.beatIndex, position.beatFraction), c.expected)
            << "at " << c.time << " s with " << c.period << " s per beat";
    }
}

// The About box gives the version the build was configured with (as --version does) and the
// program's icon; First steps finds the README's first loop.
TEST_F(RondelFrameTest, AboutShowsTheBuildsVersionAndIconAndFirstStepsFindsTheReadme)
{
    const wxAboutDialogInfo info = RondelFrame::aboutInfo();
    EXPECT_EQ(info.GetVersion().utf8_string(), RONDEL_VERSION);
    EXPECT_EQ(info.GetVersion().utf8_string(), CommandLine::Version);
    ASSERT_TRUE(info.HasIcon()) << "the About box shows the toolkit's missing-image icon";
    EXPECT_TRUE(info.GetIcon().IsOk());
    EXPECT_EQ(info.GetIcon().GetWidth(), 48);

    const wxString readme = AppFiles::firstStepsFile();
    ASSERT_FALSE(readme.empty()) << "no README for Help > First steps";
    wxFile file(readme);
    wxString text;
    ASSERT_TRUE(file.ReadAll(&text));
    EXPECT_TRUE(text.Contains("## Your first loop")) << readme;

    RondelFrame* frame = openFrame();
    const int id = frame->GetMenuBar()->FindMenuItem(_("Help"), _("First steps"));
    EXPECT_EQ(id, RondelFrame::IdFirstSteps) << "the Help menu has no First steps";
}

TEST_F(RondelFrameTest, StatusBarFollowsTheTicksAndTheTappedTempo)
{
    RondelFrame* frame = openFrame();
    wxStatusBar* status = frame->GetStatusBar();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetFieldsCount(), RondelFrame::StatusFieldCount);
    EXPECT_TRUE(processEventsUntil([&] {
        return status->GetStatusText(0).StartsWith("BPM: 60.00 - Tapped: 60.00 - BEAT: ");
    })) << "status line: "
        << status->GetStatusText(0);

    frame->tap(10.0);
    frame->tap(10.5);
    EXPECT_TRUE(processEventsUntil([&] { return status->GetStatusText(0).StartsWith("BPM: 60.00 - Tapped: 120.00"); }))
        << "two taps 0.5 s apart must show Tapped 120.00 and keep the clock; status line: " << status->GetStatusText(0);
    EXPECT_DOUBLE_EQ(system().internalClock().secondsPerBeat(), 1.0) << "without Immediate Mode the clock waits";
}

TEST_F(RondelFrameTest, SecondStatusFieldShowsTheMidiSystemAndWhatTheClockDoes)
{
    RondelFrame* frame = openFrame({"In A"}, {"Out A"});
    wxStatusBar* status = frame->GetStatusBar();
    const wxString prefix = "MIDI: " + wxString::FromUTF8(system().service().systemName()) + " - ";
    const auto shows = [&](const wxString& state) {
        return processEventsUntil([&] { return status->GetStatusText(RondelFrame::MidiStatusField) == prefix + state; },
                                  std::chrono::milliseconds(4000));
    };
    EXPECT_TRUE(shows("internal clock")) << status->GetStatusText(RondelFrame::MidiStatusField);

    find<wxCheckBox>(RondelFrame::IdSendClock)->SetValue(true);
    click(RondelFrame::IdSendClock, wxEVT_CHECKBOX, 1);
    EXPECT_TRUE(shows("sending clock")) << status->GetStatusText(RondelFrame::MidiStatusField);
    find<wxCheckBox>(RondelFrame::IdSendClock)->SetValue(false);
    click(RondelFrame::IdSendClock, wxEVT_CHECKBOX, 0);

    find<wxRadioButton>(RondelFrame::IdInputRadio)->SetValue(true);
    click(RondelFrame::IdInputRadio, wxEVT_RADIOBUTTON);
    EXPECT_TRUE(shows("no clock")) << status->GetStatusText(RondelFrame::MidiStatusField);

    // A beat of Timing Clock at 25 ms a tick (100 BPM), stamped from the port's start.
    for (std::uint32_t tick = 0; tick < 25; ++tick)
        test::midiService().inject(test::inputPort(0), 0xF8, std::chrono::milliseconds(tick * 25));
    EXPECT_TRUE(processEventsUntil([&] {
        return status->GetStatusText(RondelFrame::MidiStatusField).StartsWith(prefix + "receiving clock at ");
    })) << status->GetStatusText(RondelFrame::MidiStatusField);
    EXPECT_TRUE(status->GetStatusText(RondelFrame::MidiStatusField).EndsWith(" BPM"));
    EXPECT_TRUE(shows("no clock")) << "two seconds without a tick must read as no clock";
}

// Link as the tempo source (the tests' session never goes on the network, so it stays alone): the
// controls it leaves the performer, the session's text in the status bar, BEAT proposing the
// tapped tempo, which the rows and the clock then play; leaving Link keeps that tempo.
TEST_F(RondelFrameTest, LinkModeFollowsTheSessionAndBeatProposesTheTappedTempo)
{
    RondelFrame* frame = openFrame({"In A"}, {"Out A"});
    wxStatusBar* status = frame->GetStatusBar();
    const wxString prefix = "MIDI: " + wxString::FromUTF8(system().service().systemName()) + " - ";
    const auto shows = [&](int field, const wxString& start) {
        return processEventsUntil([&] { return status->GetStatusText(field).StartsWith(start); },
                                  std::chrono::milliseconds(4000));
    };
    find<wxRadioButton>(RondelFrame::IdLinkRadio)->SetValue(true);
    click(RondelFrame::IdLinkRadio, wxEVT_RADIOBUTTON);
    EXPECT_TRUE(frame->looper().linkSession().enabled());
    EXPECT_EQ(&frame->activeClock(), &system().internalClock());
    for (wxWindowID id : {RondelFrame::IdBeat, RondelFrame::IdSendClock, RondelFrame::IdOutputList})
        EXPECT_TRUE(find<wxWindow>(id)->IsEnabled()) << "control " << id << " must be free in Link mode";
    for (wxWindowID id : {RondelFrame::IdTheOne, RondelFrame::IdInputChoice})
        EXPECT_FALSE(find<wxWindow>(id)->IsEnabled()) << "control " << id << " must be locked in Link mode";
    // Alone, the session starts at the tempo the rows played.
    EXPECT_TRUE(shows(RondelFrame::MidiStatusField, prefix + "Link: 0 peers, 60.00 BPM"))
        << status->GetStatusText(RondelFrame::MidiStatusField);

    frame->tap(10.0);
    frame->tap(10.5);
    EXPECT_TRUE(shows(RondelFrame::MidiStatusField, prefix + "Link: 0 peers, 120.00 BPM"))
        << "two taps 0.5 s apart must propose 120 BPM; " << status->GetStatusText(RondelFrame::MidiStatusField);
    EXPECT_TRUE(shows(RondelFrame::TempoStatusField, "BPM: 120.00 - Tapped: 120.00"))
        << "the rows must play the session's tempo; " << status->GetStatusText(RondelFrame::TempoStatusField);
    EXPECT_NEAR(system().internalClock().secondsPerBeat(), 0.5, 1e-6);

    find<wxRadioButton>(RondelFrame::IdOutputRadio)->SetValue(true);
    click(RondelFrame::IdOutputRadio, wxEVT_RADIOBUTTON);
    EXPECT_FALSE(frame->looper().linkSession().enabled()) << "Link must leave the network with another source";
    EXPECT_TRUE(find<wxWindow>(RondelFrame::IdTheOne)->IsEnabled());
    EXPECT_TRUE(shows(RondelFrame::MidiStatusField, prefix + "internal clock"));
    EXPECT_NEAR(system().internalClock().secondsPerBeat(), 0.5, 1e-6) << "the session's last tempo must stay";
}

TEST_F(RondelFrameTest, TheOneTakesTheTappedTempoRestartsTheBeatAndTheTapSeries)
{
    RondelFrame* frame = openFrame();
    frame->tap(100.0);
    frame->tap(100.5);
    ASSERT_TRUE(processEventsUntil([] { return TimeBase::instance().now() > 0.2; }));

    // The click lands in the looper's next step.
    const TimeBase::TimePoint before = TimeBase::instance().start();
    click(RondelFrame::IdTheOne, wxEVT_BUTTON);
    EXPECT_TRUE(processEventsUntil([&] { return TimeBase::instance().start() != before; }))
        << "The One must restart the time base";
    EXPECT_LT(TimeBase::instance().now(), 0.1) << "at the click";
    EXPECT_DOUBLE_EQ(system().internalClock().secondsPerBeat(), 0.5);
    EXPECT_DOUBLE_EQ(frame->tapTempo().lastTapTime(), 0.0) << "the downbeat counts as the last tap";
}

TEST_F(RondelFrameTest, ImmediateModeRestartsTheTimeBaseOnTheFirstTapAndSetsTheClockOnTheNext)
{
    RondelFrame* frame = openFrame();
    find<wxCheckBox>(10022)->SetValue(true);
    ASSERT_TRUE(processEventsUntil([] { return TimeBase::instance().now() > 0.2; }));

    const TimeBase::TimePoint before = TimeBase::instance().start();
    click(RondelFrame::IdBeat, wxEVT_BUTTON);
    EXPECT_TRUE(processEventsUntil([&] { return TimeBase::instance().start() != before; }))
        << "the first tap of a series must restart the time base";
    EXPECT_LT(TimeBase::instance().now(), 0.1) << "at the tap";
    frame->tap(0.6);
    EXPECT_DOUBLE_EQ(system().internalClock().secondsPerBeat(), 0.6);
}

TEST_F(RondelFrameTest, InputModeWithoutInputDevicesOnlyDisablesTheOutputList)
{
    RondelFrame* frame = openFrame({}, {"Out A"});
    find<wxRadioButton>(RondelFrame::IdInputRadio)->SetValue(true);
    click(RondelFrame::IdInputRadio, wxEVT_RADIOBUTTON);

    EXPECT_FALSE(find<wxWindow>(RondelFrame::IdOutputList)->IsEnabled());
    EXPECT_FALSE(find<wxWindow>(RondelFrame::IdInputChoice)->IsEnabled()) << "it was disabled and stays so";
    EXPECT_TRUE(find<wxWindow>(RondelFrame::IdBeat)->IsEnabled());
    EXPECT_TRUE(find<wxWindow>(RondelFrame::IdTheOne)->IsEnabled());
    EXPECT_TRUE(find<wxWindow>(RondelFrame::IdSendClock)->IsEnabled());
    EXPECT_EQ(&frame->activeClock(), &system().internalClock());
}

TEST_F(RondelFrameTest, InputModeFollowsTheChosenDeviceAndOutputModeLetsItGo)
{
    RondelFrame* frame = openFrame({"In A", "In B"}, {});
    find<wxChoice>(RondelFrame::IdInputChoice)->SetSelection(1);
    find<wxRadioButton>(RondelFrame::IdInputRadio)->SetValue(true);
    click(RondelFrame::IdInputRadio, wxEVT_RADIOBUTTON);

    const std::shared_ptr<MidiInputDevice> device = frame->clockSource();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->name(), "In B");
    EXPECT_EQ(device->openCount(), 1u);
    EXPECT_EQ(&frame->activeClock(), &device->clock());
    EXPECT_FALSE(find<wxWindow>(RondelFrame::IdBeat)->IsEnabled()) << "no tapping against an external clock";
    EXPECT_TRUE(find<wxWindow>(RondelFrame::IdTheOne)->IsEnabled());
    EXPECT_FALSE(find<wxWindow>(RondelFrame::IdSendClock)->IsEnabled());

    find<wxChoice>(RondelFrame::IdInputChoice)->SetSelection(0);
    click(RondelFrame::IdInputChoice, wxEVT_CHOICE, 0);
    EXPECT_EQ(device->openCount(), 0u) << "the previous clock source must be closed";
    ASSERT_NE(frame->clockSource(), nullptr);
    EXPECT_EQ(frame->clockSource()->name(), "In A");

    const std::shared_ptr<MidiInputDevice> first = frame->clockSource();
    find<wxRadioButton>(RondelFrame::IdOutputRadio)->SetValue(true);
    click(RondelFrame::IdOutputRadio, wxEVT_RADIOBUTTON);
    EXPECT_EQ(frame->clockSource(), nullptr);
    EXPECT_EQ(first->openCount(), 0u);
    EXPECT_EQ(&frame->activeClock(), &system().internalClock());
    EXPECT_FALSE(find<wxWindow>(RondelFrame::IdInputChoice)->IsEnabled());
}

TEST_F(RondelFrameTest, TickedOutputsBecomeClockDestinationsAndUntickedOnesAreClosed)
{
    openFrame({}, {"Out A", "Out B"});
    auto* outputs = find<wxCheckListBox>(RondelFrame::IdOutputList);
    ASSERT_EQ(outputs->GetCount(), 2u);
    EXPECT_EQ(outputs->GetString(1), "Out B");

    outputs->Check(1, true);
    click(RondelFrame::IdOutputList, wxEVT_CHECKLISTBOX, 1);
    EXPECT_EQ(system().output(1)->openCount(), 1u);
    ASSERT_TRUE(system().internalClock().send(0xF8, platform::steadyNow()));
    EXPECT_EQ(test::sentWords(1), std::vector<std::uint32_t>{0xF8}) << "Out B must receive the clock";
    EXPECT_TRUE(test::sentWords(0).empty()) << "Out A is not a destination";

    outputs->Check(1, false);
    click(RondelFrame::IdOutputList, wxEVT_CHECKLISTBOX, 1);
    EXPECT_EQ(system().output(1)->openCount(), 0u);
}

TEST_F(RondelFrameTest, PortNoticesReachTheClockListsThroughTheEventQueue)
{
    openFrame({"In A"}, {"Out A"});
    auto* outputs = find<wxCheckListBox>(RondelFrame::IdOutputList);
    auto* inputs = find<wxChoice>(RondelFrame::IdInputChoice);
    outputs->Check(0, true);
    click(RondelFrame::IdOutputList, wxEVT_CHECKLISTBOX, 0);

    // The notices come on the caller's thread; the lists change only once the GUI thread runs.
    test::addMidiPort(false, "Out B");
    test::setMidiPortPresent(false, 0, false);
    test::setMidiPortPresent(true, 0, false);
    EXPECT_EQ(outputs->GetCount(), 1u) << "the list changed before the queued refresh ran";
    ASSERT_TRUE(processEventsUntil([&] { return outputs->GetCount() == 2u; })) << "the new output is not listed";
    EXPECT_EQ(outputs->GetString(0), "Out A (absent)");
    EXPECT_EQ(outputs->GetString(1), "Out B");
    EXPECT_EQ(inputs->GetString(0), "In A (absent)");
    EXPECT_TRUE(outputs->IsChecked(0)) << "an absent clock destination stays ticked";
    EXPECT_EQ(system().output(0)->openCount(), 1u) << "an absent clock destination stays open";

    test::setMidiPortPresent(false, 0, true);
    test::setMidiPortPresent(true, 0, true);
    ASSERT_TRUE(processEventsUntil([&] { return outputs->GetString(0) == "Out A"; }));
    EXPECT_EQ(inputs->GetString(0), "In A");
    ASSERT_TRUE(system().internalClock().send(0xF8, platform::steadyNow()));
    EXPECT_EQ(test::sentWords(0), std::vector<std::uint32_t>{0xF8}) << "the returned destination gets no clock";

    outputs->Check(0, false);
    click(RondelFrame::IdOutputList, wxEVT_CHECKLISTBOX, 0);
}

TEST_F(RondelFrameTest, EnteringOutputModeAgainKeepsOneClockGenerator)
{
    openFrame({}, {"Out A"});
    auto* outputs = find<wxCheckListBox>(RondelFrame::IdOutputList);
    outputs->Check(0, true);
    click(RondelFrame::IdOutputList, wxEVT_CHECKLISTBOX, 0);
    for (int again = 0; again < 3; ++again) {
        find<wxRadioButton>(RondelFrame::IdOutputRadio)->SetValue(true);
        click(RondelFrame::IdOutputRadio, wxEVT_RADIOBUTTON);
    }
    find<wxCheckBox>(RondelFrame::IdSendClock)->SetValue(true);
    click(RondelFrame::IdSendClock, wxEVT_CHECKBOX, 1);

    // At 60 BPM one generator sends 24 Timing Clock a second; a second chain would double that.
    // The clock starts on the next bar of its beat, up to four seconds away: counted from its
    // first tick.
    const auto timingClocks = [] {
        const std::vector<std::uint32_t> words = test::sentWords(0);
        return std::count(words.begin(), words.end(), 0xF8u);
    };
    ASSERT_TRUE(processEventsUntil([&] { return timingClocks() >= 1; }, std::chrono::milliseconds(6000)))
        << "the generator sends nothing";
    const auto start = std::chrono::steady_clock::now();
    const long first = timingClocks();
    ASSERT_TRUE(processEventsUntil([&] { return timingClocks() >= first + 12; })) << "the generator stopped";
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(timingClocks() - first, static_cast<long>(24 * elapsed * 1.25) + 2)
        << "more Timing Clock than one generator sends in " << elapsed << " s";
}

TEST_F(RondelFrameTest, SendingClockLocksTheTempoSource)
{
    openFrame({"In A"}, {"Out A"});
    find<wxCheckBox>(RondelFrame::IdSendClock)->SetValue(true);
    click(RondelFrame::IdSendClock, wxEVT_CHECKBOX, 1);
    EXPECT_TRUE(system().internalClock().sendEnabled());
    for (wxWindowID id :
         {RondelFrame::IdOutputList, RondelFrame::IdOutputRadio, RondelFrame::IdInputRadio, RondelFrame::IdLinkRadio})
        EXPECT_FALSE(find<wxWindow>(id)->IsEnabled()) << "control " << id << " must be locked while sending";

    find<wxCheckBox>(RondelFrame::IdSendClock)->SetValue(false);
    click(RondelFrame::IdSendClock, wxEVT_CHECKBOX, 0);
    EXPECT_FALSE(system().internalClock().sendEnabled());
    for (wxWindowID id : {RondelFrame::IdOutputList, RondelFrame::IdOutputRadio, RondelFrame::IdInputRadio})
        EXPECT_TRUE(find<wxWindow>(id)->IsEnabled()) << "control " << id;
}

TEST_F(RondelFrameTest, GlobalDropAndClearPressEveryRowsToggleAtTheClick)
{
    struct GlobalCase {
        RondelFrame::Id button;
        Row::Toggle toggle;
    };
    for (const GlobalCase global : {GlobalCase{RondelFrame::IdGlobalDrop, Row::Toggle::Drop},
                                    GlobalCase{RondelFrame::IdGlobalClear, Row::Toggle::Clear}}) {
        RondelFrame* frame = openFrame();
        // The rows stand still: no loop end carries the presses out while the test looks.
        frame->looper().stop();
        const double before = system().timeBase().now();
        click(global.button, wxEVT_BUTTON);
        const double after = system().timeBase().now();
        for (int i = 0; i < Looper::rowCount; ++i) {
            const ToggleControl& toggle = frame->looper().row(i).control(global.toggle);
            EXPECT_TRUE(toggle.state()) << "button " << global.button << ", row " << i + 1;
            EXPECT_GE(toggle.stamp(), before) << "the press is stamped with the click";
            EXPECT_LE(toggle.stamp(), after);
        }
        // The views show it with the next display tick.
        EXPECT_TRUE(processEventsUntil([&] {
            return std::all_of(
                frame->controlInstances().begin(), frame->controlInstances().end(), [&](ControlInstance* row) {
                    return (global.toggle == Row::Toggle::Drop ? row->dropToggle() : row->clearToggle())->GetValue();
                });
        })) << "button "
            << global.button;
        ASSERT_TRUE(closeFrame());
    }
}

TEST_F(RondelFrameTest, ExitCloseBoxAndTerminationRunOneCloseSequence)
{
    enum class Trigger { Exit, CloseBox, Terminate };
    for (Trigger trigger : {Trigger::Exit, Trigger::CloseBox, Trigger::Terminate}) {
        SCOPED_TRACE(static_cast<int>(trigger));
        test::resetConfig();
        openFrame({"In A"}, {"Out A"});
        switch (trigger) {
        case Trigger::Exit: {
            wxCommandEvent exit(wxEVT_MENU, RondelFrame::IdExit);
            m_frame->GetEventHandler()->ProcessEvent(exit);
            break;
        }
        case Trigger::CloseBox:
            m_frame->Close(false);
            break;
        case Trigger::Terminate:
            std::raise(SIGTERM);
            ASSERT_TRUE(processEventsUntil([] { return config().HasEntry("GUI/AUI"); }))
                << "SIGTERM must close the frame";
            break;
        }
        EXPECT_EQ(system().inputCount(), 0u) << "the close sequence releases the devices";
        EXPECT_EQ(readString("MIDI/Clock/Input"), "In A");
        EXPECT_TRUE(readString("GUI/AUI").StartsWith("layout2|"));

        // A second close request before the frame is gone must not save again.
        config().DeleteEntry("GUI/AUI");
        if (m_frame)
            m_frame->Close(false);
        ASSERT_TRUE(waitUntilDestroyed());
        EXPECT_EQ(readString("GUI/AUI"), "<absent>") << "the close sequence ran twice";
    }
}

} // namespace
} // namespace rondel
