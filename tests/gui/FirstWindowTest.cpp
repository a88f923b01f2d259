// The first start as a new user meets it: with no stored settings the window fits the display's
// work area and shows every row's transport buttons and displays, the Tempo and Global controls
// and the three bottom panes whole. Run under the usual test display and, by CTest, under
// displays of 1280 x 720 and 1920 x 1080 (tests/gui/run-on-display); on a display of 1024 x 600
// the rows scroll instead.

#include "app/FrameGeometry.h"
#include "mapping/MidiToggleButton.h"
#include "mapping/PanelMidiOutput.h"
#include "rows/ControlInstance.h"
#include "rows/RowStateView.h"
#include "rows/SignalControl.h"
#include "tests/gui/FrameTestSupport.h"

#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace rondel::test {
namespace {

class FirstWindowTest : public FrameTest {
  protected:
    // screenRect: where a window stands on the screen, border included. (The toolkit's own screen
    // rectangle of a bordered window starts at its client area, inside the border.)
    static wxRect screenRect(const wxWindow* window)
    {
        const wxWindow* parent = window->GetParent();
        if (!parent || window->IsTopLevel())
            return window->GetScreenRect();
        return wxRect(parent->ClientToScreen(window->GetPosition()), window->GetSize());
    }

    // shownWhole: window is shown, has a size, and lies inside area; the message names it.
    static testing::AssertionResult shownWhole(const wxWindow* window, const wxRect& area, const std::string& what)
    {
        const wxRect rect = screenRect(window);
        if (!window->IsShownOnScreen())
            return testing::AssertionFailure() << what << " is not shown";
        if (rect.IsEmpty())
            return testing::AssertionFailure() << what << " has no size";
        if (!area.Contains(rect))
            return testing::AssertionFailure()
                   << what << " at (" << rect.x << ", " << rect.y << ") " << rect.width << " x " << rect.height
                   << " is not inside (" << area.x << ", " << area.y << ") " << area.width << " x " << area.height;
        return testing::AssertionSuccess();
    }

    RondelFrame* openLaidOut()
    {
        RondelFrame* frame = openFrame();
        // Sizes settle once the toolkit has handled the frame's first size events.
        processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
        return frame;
    }

    static wxRect workArea() { return wxDisplay(0u).GetClientArea(); }
};

TEST_F(FirstWindowTest, FillsTheWorkAreaUpToTheLargestFirstSizeAndStandsOnIt)
{
    RondelFrame* frame = openLaidOut();
    const wxRect area = workArea();
    EXPECT_EQ(frame->GetSize(), FrameGeometry::firstSize(area));
    EXPECT_TRUE(area.Contains(frame->GetRect())) << "the first window does not stand on the screen";
    EXPECT_FALSE(frame->IsMaximized());
}

TEST_F(FirstWindowTest, EveryRowShowsItsNumberItsTransportButtonsAndBothDisplaysWhole)
{
    RondelFrame* frame = openLaidOut();
    const wxRect window = frame->GetClientRect();
    const wxRect client(frame->ClientToScreen(window.GetPosition()), window.GetSize());
    // On screens of 1280 x 720 and up the rows pane does not need to scroll: every control is
    // inside the visible part of the rows pane, which is inside the window.
    const wxWindow* rowsPanel = wxWindow::FindWindowById(RondelFrame::IdRowsPanel, frame);
    ASSERT_NE(rowsPanel, nullptr);
    ASSERT_TRUE(shownWhole(rowsPanel, client, "the rows pane"));
    const wxRect rows(rowsPanel->ClientToScreen(wxPoint(0, 0)), rowsPanel->GetClientSize());

    const std::vector<ControlInstance*>& instances = frame->controlInstances();
    ASSERT_EQ(instances.size(), 8u);
    for (std::size_t n = 0; n < instances.size(); ++n) {
        const ControlInstance& row = *instances[n];
        const std::string name = "row " + std::to_string(n + 1) + "'s ";
        ASSERT_NE(row.numberLabel(), nullptr);
        EXPECT_EQ(row.numberLabel()->GetLabel(), wxString::Format("%zu", n + 1));
        EXPECT_TRUE(shownWhole(row.numberLabel(), rows, name + "number"));
        EXPECT_TRUE(shownWhole(row.recToggle(), rows, name + "Rec"));
        EXPECT_TRUE(shownWhole(row.dropToggle(), rows, name + "Drop"));
        EXPECT_TRUE(shownWhole(row.swapToggle(), rows, name + "Swap"));
        EXPECT_TRUE(shownWhole(row.clearToggle(), rows, name + "Clear"));
        EXPECT_TRUE(shownWhole(row.muteToggle(), rows, name + "Mute"));
        EXPECT_TRUE(shownWhole(row.leftDisplay(), rows, name + "left display"));
        EXPECT_TRUE(shownWhole(row.rightDisplay(), rows, name + "right display"));
    }
}

TEST_F(FirstWindowTest, TempoGlobalAndTheBottomPanesAreWholeInsideTheWindow)
{
    RondelFrame* frame = openLaidOut();
    const wxRect window = frame->GetClientRect();
    const wxRect client(frame->ClientToScreen(window.GetPosition()), window.GetSize());
    const std::vector<std::pair<wxWindowID, std::string>> controls = {{RondelFrame::IdOutputRadio, "Output:"},
                                                                      {RondelFrame::IdOutputList, "the output list"},
                                                                      {RondelFrame::IdInputRadio, "Input:"},
                                                                      {RondelFrame::IdInputChoice, "the input choice"},
                                                                      {RondelFrame::IdBeat, "BEAT"},
                                                                      {RondelFrame::IdTheOne, "The One"},
                                                                      {RondelFrame::IdSendClock, "Send MIDI Clock"},
                                                                      {RondelFrame::IdGlobalDrop, "the global Drop"},
                                                                      {RondelFrame::IdGlobalClear, "the global Clear"}};
    for (const auto& [id, name] : controls) {
        const wxWindow* control = wxWindow::FindWindowById(id, frame);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(shownWhole(control, client, name));
    }
    for (const char* pane : {"Pane3", "Pane4", "PatternPanel"}) {
        const wxWindow* window = frame->auiManager().GetPane(pane).window;
        ASSERT_NE(window, nullptr) << pane;
        EXPECT_TRUE(shownWhole(window, client, pane));
        EXPECT_GE(window->GetSize().GetHeight(), 60) << pane << " is too low to show a list";
    }
    const wxRect bar = frame->GetStatusBar()->GetScreenRect();
    EXPECT_TRUE(frame->GetScreenRect().Contains(bar)) << "the status bar is cut";
}

// The MIDI map panes take what the window leaves below the rows at their smallest, up to a third
// of its height; dragging the sash above them makes them taller still (the rows then scroll).
TEST_F(FirstWindowTest, TheMidiPanesTakeWhatTheRowsLeaveAndTheSashAboveThemRaisesThem)
{
    RondelFrame* frame = openLaidOut();
    const wxAuiDockInfo* dock = frame->auiManager().dockOf("Pane4");
    ASSERT_NE(dock, nullptr);
    ASSERT_EQ(dock->dock_direction, wxAUI_DOCK_BOTTOM);
    auto* rowsPanel = dynamic_cast<wxScrolledWindow*>(wxWindow::FindWindowById(RondelFrame::IdRowsPanel, frame));
    ASSERT_NE(rowsPanel, nullptr);
    const int client = frame->GetClientSize().GetHeight();
    const int rowsNeed = rowsPanel->GetSizer()->GetMinSize().GetHeight();
    const int rowsHave = rowsPanel->GetSize().GetHeight();
    // The rows get what they need and the panes the rest, up to a third of the window.
    EXPECT_GE(rowsPanel->GetClientSize().GetHeight(), rowsNeed)
        << "the rows must not scroll in the first window: the rows pane is " << rowsHave << " px high, the MIDI panes "
        << dock->size << " px, the window " << client << " px";
    EXPECT_TRUE(rowsHave - rowsNeed <= 20 || dock->size >= client / 3)
        << "the MIDI panes (" << dock->size << " px) leave the rows " << rowsHave - rowsNeed
        << " px more than they need, below a third of the window (" << client / 3 << " px)";
    EXPECT_GT(dock->size, 118) << "no higher than the panes were before (118 px at 1280 x 720)";

    // The sash lies between the rows pane and the dock; a drag of it 100 px up.
    const int before = dock->size;
    const wxPoint sash = frame->ClientToScreen(wxPoint(dock->rect.x + dock->rect.width / 2, dock->rect.y - 3));
    wxUIActionSimulator mouse;
    mouse.MouseMove(sash);
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    mouse.MouseDown();
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    for (int dy = 10; dy <= 100; dy += 10) {
        mouse.MouseMove(sash - wxPoint(0, dy));
        processEventsUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    mouse.MouseUp();
    processEventsUntil([&] { return frame->auiManager().dockOf("Pane4")->size > before + 90; },
                       std::chrono::milliseconds(1000));
    dock = frame->auiManager().dockOf("Pane4");
    EXPECT_NEAR(dock->size, before + 100, 10) << "the drag of the sash did not raise the MIDI panes";
    const wxWindow* tree = wxWindow::FindWindowById(PanelMidiOutput::TreeId, frame);
    ASSERT_NE(tree, nullptr);
    EXPECT_GE(tree->GetSize().GetHeight(), before);
}

TEST_F(FirstWindowTest, UnboundRowControlsSayHowToBindThem)
{
    RondelFrame* frame = openLaidOut();
    const ControlInstance& row = *frame->controlInstances().front();
    const wxToolTip* tip = row.recToggle()->GetToolTip();
    ASSERT_NE(tip, nullptr) << "an unbound Rec has no tooltip";
    EXPECT_TRUE(tip->GetTip().Contains("Drag a controller here from MIDI Input")) << tip->GetTip();
}

// Row 1 records two passes of a one-beat loop at 120 BPM and is dropped: its state label reads
// each state in turn, whole, and the status bar names the row.
TEST_F(FirstWindowTest, ARowSaysWhatItDoesThroughARecordingOfTwoPassesAndADrop)
{
    system().internalClock().setSecondsPerBeat(0.5);
    RondelFrame* frame = openLaidOut();
    ControlInstance& row = *frame->controlInstances().front();
    const RowStateView& label = *row.stateView();
    const wxWindow* rowsPanel = wxWindow::FindWindowById(RondelFrame::IdRowsPanel, frame);
    ASSERT_NE(rowsPanel, nullptr);
    EXPECT_TRUE(shownWhole(&label, wxRect(rowsPanel->ClientToScreen(wxPoint(0, 0)), rowsPanel->GetClientSize()),
                           "row 1's state"));
    row.engine().setBeatCount(1);
    row.engine().setTakeCount(2);
    // The positions read below are those of a step after the new beat count (the one before
    // counted four beats).
    const std::uint64_t steps = frame->looper().steps();
    ASSERT_TRUE(processEventsUntil([&] { return frame->looper().steps() > steps + 1; }));

    std::vector<std::string> seen{label.text().utf8_string()};
    std::string cut;
    // Rec pressed early in the loop, past the grace after its start (a press within it would
    // record from that start): armed for more than a few GUI ticks.
    ASSERT_TRUE(processEventsUntil([&] {
        const double position = row.engine().recordPosition().position;
        return position > 0.2 && position < 0.4;
    }));
    row.recToggle()->PostToggleState(true);
    processEventsUntil(
        [&] {
            const wxString text = label.text();
            // A knob that keeps turning, so that both passes hold values.
            if (row.engine().recording())
                row.engine().onInputValue(system().timeBase().now(), static_cast<int>(seen.size()) * 10);
            if (text.utf8_string() == seen.back())
                return false;
            seen.push_back(text.utf8_string());
            if (label.GetClientSize().x < label.GetTextExtent(text).x)
                cut += " \"" + seen.back() + "\"";
            if (text == "Ready: press Drop")
                row.dropToggle()->PostToggleState(true);
            return text == "Playing";
        },
        std::chrono::milliseconds(8000));
    std::vector<std::string> states = seen;
    // A Drop pressed just before the loop's end may be carried out before the label shows it waits.
    states.erase(std::remove(states.begin(), states.end(), "Drop at loop end"), states.end());
    EXPECT_EQ(states, (std::vector<std::string>{"Empty", "Armed: starts in 1 beat", "Recording 1 of 2",
                                                "Recording 2 of 2", "Ready: press Drop", "Playing"}));
    EXPECT_TRUE(cut.empty()) << "row 1's state label cuts" << cut << " at " << label.GetClientSize().x << " pixels";
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(RondelFrame::RowStatusField).utf8_string(), "Row 1: playing");
}

// Run alone on a screen below 1280 x 720 (tests/CMakeLists.txt): what does not fit scrolls into
// view rather than being cut off.
class SmallScreenTest : public FirstWindowTest {};

TEST_F(SmallScreenTest, RowsThatDoNotFitScrollIntoView)
{
    RondelFrame* frame = openLaidOut();
    EXPECT_TRUE(workArea().Contains(frame->GetRect())) << "the first window is larger than the screen";
    auto* rowsPanel = dynamic_cast<wxScrolledWindow*>(wxWindow::FindWindowById(RondelFrame::IdRowsPanel, frame));
    ASSERT_NE(rowsPanel, nullptr) << "the rows pane cannot scroll";
    const wxSize needed = rowsPanel->GetSizer()->GetMinSize();
    EXPECT_GE(rowsPanel->GetVirtualSize().x, needed.x);
    EXPECT_GE(rowsPanel->GetVirtualSize().y, needed.y);

    const auto visibleRows = [&] {
        return wxRect(rowsPanel->ClientToScreen(wxPoint(0, 0)), rowsPanel->GetClientSize());
    };
    const ControlInstance& first = *frame->controlInstances().front();
    const ControlInstance& last = *frame->controlInstances().back();
    rowsPanel->Scroll(0, 0);
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(shownWhole(first.recToggle(), visibleRows(), "row 1's Rec at the top left"));
    EXPECT_TRUE(shownWhole(first.leftDisplay(), visibleRows(), "row 1's left display at the top left"));

    rowsPanel->Scroll(rowsPanel->GetVirtualSize().x, rowsPanel->GetVirtualSize().y);
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(shownWhole(last.muteToggle(), visibleRows(), "row 8's Mute scrolled to the bottom right"));
    EXPECT_TRUE(shownWhole(last.rightDisplay(), visibleRows(), "row 8's right display scrolled to the bottom right"));
}

} // namespace
} // namespace rondel::test
