// The MIDI selectors of a row: labels, direction, the Clear button, value forwarding, sending, and
// dragging the binding out.

#include "widgets/MidiSelector.h"
#include "app/RondelApp.h"
#include "midi/MidiDevice.h"
#include "midi/MidiShortMessage.h"
#include "midi/MidiSystem.h"
#include "tests/gui/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>

#include <atomic>
#include <string>
#include <vector>

namespace rondel {
namespace {

// The tooltip of an input selector that has no binding. A bound selector shows its path instead.
const wxString InputHint = "Drag a controller here from MIDI Input";

// A window without a tooltip gives an empty string, so a missing tooltip shows up as a failed
// comparison and not as a null pointer access.
wxString toolTipOf(const wxWindow* window)
{
    const wxToolTip* tip = window->GetToolTip();
    return tip ? tip->GetTip() : wxString();
}

// Hands the text straight to the selector's drop target, with no mouse or drag loop involved. The
// result is the target's own answer, so false means the drop was refused.
bool drop(MidiSelector* selector, const wxString& text)
{
    auto* target = dynamic_cast<MidiControlDropTarget*>(selector->GetDropTarget());
    EXPECT_NE(target, nullptr) << "the selector has no MIDI drop target";
    // A missing target was only recorded as a failure above, so the pointer is checked again
    // before it is used.
    return target != nullptr && target->OnDropText(0, 0, text);
}

// An input selector that records the drags it would start instead of running the toolkit's drag
// loop, and plays the mouse on its device label.
class RecordingSelector : public MidiSelectorInput {
  public:
    using MidiSelectorInput::MidiSelectorInput;
    // Lets go of the binding while this class's own members still exist. The base destructor would
    // do so too late for them, since it runs after drags has been destroyed.
    ~RecordingSelector() override { detachBinding(); }

    std::vector<wxString> drags;
    // The drag state as seen from inside dragText(). After the mouse call returns it can no longer
    // be observed.
    bool draggingDuringDrag = false;

    // Sends one mouse event to the device label as if it came from the toolkit. ProcessEvent()
    // runs the handlers before it returns, so a drag that starts is already in drags when this
    // call ends.
    void mouse(wxEventType type, int x = 0, int y = 0)
    {
        wxMouseEvent event(type);
        event.SetPosition(wxPoint(x, y));
        event.SetId(m_deviceLabel->GetId());
        event.SetEventObject(m_deviceLabel);
        m_deviceLabel->GetEventHandler()->ProcessEvent(event);
    }

  protected:
    // Returns at once, which to the selector looks like a drag that has already finished. One
    // entry is added for each drag started.
    void dragText(const wxString& text) override
    {
        draggingDuringDrag = isDragging();
        drags.push_back(text);
    }
};

class MidiSelectorTest : public testing::Test {
  protected:
    // The tests use these ports by index: inputs 0 and 1 are Pads and Knobs, outputs 0 and 1 are
    // Synth and Drums.
    void SetUp() override { test::resetMidi({"Pads", "Knobs"}, {"Synth", "Drums"}); }

    MidiSystem& system() { return wxGetApp().midiSystem(); }

    // Presses the button by sending its click event directly. The handlers have run by the time
    // this returns, so callers can check the labels straight away.
    static void clickClear(MidiSelector* selector)
    {
        auto* clear = wxDynamicCast(selector->FindWindow(MidiSelector::ClearButtonId), wxButton);
        ASSERT_NE(clear, nullptr) << "no Clear button with id 10026";
        wxCommandEvent click(wxEVT_BUTTON, clear->GetId());
        click.SetEventObject(clear);
        clear->GetEventHandler()->ProcessEvent(click);
    }

    // Parent of the selectors, which it deletes as a wxWidgets window does its children. That is
    // why the tests create them with new and have no matching delete.
    test::TestFrame m_frame;
};

TEST_F(MidiSelectorTest, NewSelectorShowsNoDeviceAndClearKeepsIt)
{
    auto* selector = new MidiSelectorInput(m_frame.get(), system(), wxID_ANY);
    EXPECT_EQ(selector->deviceLabel(), "NO DEVICE");
    EXPECT_EQ(selector->channelLabel(), "NO CHANNEL");
    EXPECT_EQ(toolTipOf(selector), InputHint) << "a new selector does not say how to bind it";
    // Clearing a selector that has no binding must be harmless and leave the same labels.
    clickClear(selector);
    EXPECT_EQ(selector->deviceLabel(), "NO DEVICE");
    EXPECT_EQ(selector->channelLabel(), "NO CHANNEL");
    // The run-time class name is that of the shared base class, although the object is an input
    // selector.
    EXPECT_EQ(wxString(selector->GetClassInfo()->GetClassName()), "MidiSelector");
}

// One path dropped on a selector that is already bound. The accepted field is the expected result
// of the drop, and the two labels are what must show afterwards, whether or not it was accepted.
struct LabelCase {
    const char* name;
    const char* path;
    bool accepted;
    const char* deviceLabel;
    const char* channelLabel;
};

class SelectorLabelTest : public MidiSelectorTest, public testing::WithParamInterface<LabelCase> {};

// The accepted cases go from a full path down to a device alone. A channel without a controller
// counts as a binding and shows -1 as its controller. The refused cases are an unknown port and
// numbers just outside the ranges: channel 0, below 1, and controller 128, above 127. Each name
// becomes part of the test's name, so it has to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Paths, SelectorLabelTest,
    testing::Values(LabelCase{"Controller", "MIDI/IN/Pads/CH1/CC7", true, "Pads", "CH1/CC7"},
                    LabelCase{"LastController", "MIDI/IN/Knobs/CH16/CC127", true, "Knobs", "CH16/CC127"},
                    LabelCase{"ChannelOnly", "MIDI/IN/Pads/CH3", true, "Pads", "CH3/CC-1"},
                    LabelCase{"DeviceOnly", "MIDI/IN/Pads", true, "Pads", "NO CHANNEL"},
                    LabelCase{"UnknownPort", "MIDI/IN/Nowhere/CH1/CC7", false, "NO DEVICE", "NO CHANNEL"},
                    LabelCase{"ChannelZero", "MIDI/IN/Pads/CH0/CC7", false, "NO DEVICE", "NO CHANNEL"},
                    LabelCase{"Controller128", "MIDI/IN/Pads/CH1/CC128", false, "NO DEVICE", "NO CHANNEL"}),
    [](const testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

TEST_P(SelectorLabelTest, DropShowsTheDesignedLabels)
{
    const LabelCase c = GetParam();
    auto* selector = new MidiSelectorInput(m_frame.get(), system(), wxID_ANY);
    ASSERT_TRUE(drop(selector, "MIDI/IN/Knobs/CH2/CC2")); // a failed drop must also clear this
    // The selector is bound to Knobs at this point, so the "NO DEVICE" expected in the refused
    // cases proves that the old binding was dropped, not just that no new one was made.
    EXPECT_EQ(drop(selector, c.path), c.accepted);
    EXPECT_EQ(selector->deviceLabel(), c.deviceLabel);
    EXPECT_EQ(selector->channelLabel(), c.channelLabel);
    // The labels cover the selector: each shows the tooltip as well.
    const wxString expected = c.accepted ? wxString(c.path) : InputHint;
    EXPECT_EQ(toolTipOf(selector), expected);
    // The children include the Clear button as well, so the cast picks out the text labels.
    for (wxWindow* child : selector->GetChildren()) {
        if (dynamic_cast<wxStaticText*>(child)) {
            EXPECT_EQ(toolTipOf(child), expected) << "a label shows another tooltip";
        }
    }
}

TEST_F(MidiSelectorTest, OutputSelectorSaysToDragFromMidiOutputUntilBound)
{
    auto* selector = new MidiSelectorOutput(m_frame.get(), system(), wxID_ANY);
    EXPECT_EQ(toolTipOf(selector), "Drag a controller here from MIDI Output");
    // Binding replaces the hint with the path, and Clear below must bring the hint back.
    ASSERT_TRUE(drop(selector, "MIDI/OUT/Synth/CH1/CC7"));
    EXPECT_EQ(toolTipOf(selector), "MIDI/OUT/Synth/CH1/CC7");
    clickClear(selector);
    EXPECT_EQ(toolTipOf(selector), "Drag a controller here from MIDI Output");
}

TEST_F(MidiSelectorTest, InputSelectorForwardsValuesWithTheirTime)
{
    auto* selector = new MidiSelectorInput(m_frame.get(), system(), wxID_ANY);
    std::vector<std::pair<double, int>> received;
    // The handler fills the list during the inject calls themselves. No events are handled before
    // the list is checked, so forwarding does not go through the GUI queue.
    selector->setValueHandler([&](double time, int value) { received.emplace_back(time, value); });
    ASSERT_TRUE(drop(selector, "MIDI/IN/Pads/CH1/CC7"));
    // Read after the drop, because the binding is what opens the port and so sets its open time.
    const double openTime = system().input(0)->openTime();
    // The last argument is the message time in milliseconds since the port was opened. The handler
    // gets seconds on the system's own clock, so 1500 becomes openTime + 1.5.
    ASSERT_TRUE(test::injectControlChange(0, 1, 7, 100, 1500));
    ASSERT_TRUE(test::injectControlChange(0, 1, 8, 50, 1600)); // another controller: not forwarded
    ASSERT_TRUE(test::injectControlChange(0, 2, 7, 50, 1700)); // another channel: not forwarded
    // Zero is a value like any other and has to be forwarded too.
    ASSERT_TRUE(test::injectControlChange(0, 1, 7, 0, 2000));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_DOUBLE_EQ(received[0].first, openTime + 1.5);
    EXPECT_EQ(received[0].second, 100);
    EXPECT_DOUBLE_EQ(received[1].first, openTime + 2.0);
    EXPECT_EQ(received[1].second, 0);
    EXPECT_EQ(selector->deviceLabel(), "Pads") << "values must not change the labels";
}

TEST_F(MidiSelectorTest, EachSelectorTakesOnlyItsDirection)
{
    auto* input = new MidiSelectorInput(m_frame.get(), system(), wxID_ANY);
    auto* output = new MidiSelectorOutput(m_frame.get(), system(), wxID_ANY);
    ASSERT_TRUE(drop(input, "MIDI/IN/Pads/CH1/CC7"));
    ASSERT_TRUE(drop(output, "MIDI/OUT/Synth/CH2/CC10"));

    // Both paths are well formed and name ports that exist, so only the direction can be the
    // reason for refusal. Such a drop leaves the old binding alone, unlike a path in the
    // selector's own direction with an unknown port, which clears it.
    EXPECT_FALSE(drop(input, "MIDI/OUT/Synth/CH1/CC1"));
    EXPECT_FALSE(drop(output, "MIDI/IN/Pads/CH1/CC1"));

    EXPECT_EQ(input->bindingPath(), "MIDI/IN/Pads/CH1/CC7") << "a refused drop changed the input's binding";
    EXPECT_EQ(input->channelLabel(), "CH1/CC7");
    EXPECT_EQ(output->bindingPath(), "MIDI/OUT/Synth/CH2/CC10") << "a refused drop changed the output's binding";
    EXPECT_EQ(output->deviceLabel(), "Synth");
    EXPECT_EQ(output->channelLabel(), "CH2/CC10");
}

TEST_F(MidiSelectorTest, PlainTextDropChangesNothing)
{
    auto* selector = new MidiSelectorInput(m_frame.get(), system(), wxID_ANY);
    ASSERT_TRUE(drop(selector, "MIDI/IN/Pads/CH1/CC7"));
    // Text that is not a MIDI path is reported as accepted, yet the binding stays. A true result
    // from a drop therefore does not by itself mean that the selector was bound to something new.
    EXPECT_TRUE(drop(selector, "my loop"));
    EXPECT_TRUE(drop(selector, ""));
    EXPECT_EQ(selector->bindingPath(), "MIDI/IN/Pads/CH1/CC7");
    EXPECT_EQ(selector->deviceLabel(), "Pads");
}

TEST_F(MidiSelectorTest, ClearUnbindsReleasesThePortAndStopsTheValues)
{
    auto* selector = new MidiSelectorInput(m_frame.get(), system(), wxID_ANY);
    int received = 0;
    selector->setValueHandler([&](double, int) { ++received; });
    ASSERT_TRUE(drop(selector, "MIDI/IN/Pads/CH1/CC7"));
    // The port now has two open references, the selector's and the test's. Clear must give back
    // exactly one of them, which leaves the count of 1 checked below.
    system().input(0)->open(); // keeps the port delivering after the selector lets go
    clickClear(selector);
    EXPECT_EQ(selector->deviceLabel(), "NO DEVICE");
    EXPECT_EQ(selector->channelLabel(), "NO CHANNEL");
    EXPECT_EQ(selector->bindingPath(), "");
    EXPECT_EQ(system().input(0)->openCount(), 1u) << "Clear did not release the selector's open reference";
    // The port is still open and the injection succeeds, so a count of zero means the selector has
    // stopped listening, not that the port has gone quiet.
    ASSERT_TRUE(test::injectControlChange(0, 1, 7, 100));
    EXPECT_EQ(received, 0) << "a cleared selector still forwards values";
    // Gives back the reference the test took for itself.
    system().input(0)->close();
}

TEST_F(MidiSelectorTest, ClearClickStaysWithTheSelector)
{
    auto* selector = new MidiSelectorInput(m_frame.get(), system(), wxID_ANY);
    // This wxWidgets style keeps command events such as button clicks from travelling up to the
    // parent window.
    EXPECT_TRUE(selector->GetExtraStyle() & wxWS_EX_BLOCK_EVENTS);
    int reachedParent = 0;
    // Bound on the frame, the selector's parent, where an unblocked click would arrive next.
    m_frame->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++reachedParent; });
    clickClear(selector);
    EXPECT_EQ(reachedParent, 0) << "the Clear click reached the selector's parent";
}

TEST_F(MidiSelectorTest, OutputSendsOnlyChangedWords)
{
    auto* output = new MidiSelectorOutput(m_frame.get(), system(), wxID_ANY);
    ASSERT_TRUE(drop(output, "MIDI/OUT/Synth/CH2/CC10"));
    // Zero stands for "nothing sent yet" on this binding.
    EXPECT_EQ(output->lastWordSent(), 0u);
    // Each value is compared with the last one sent, not with all earlier ones. So 5, 5, 6, 6, 5
    // gives three messages: both repeats are skipped, but the final 5 goes out because it follows
    // a 6.
    for (const int value : {5, 5, 6, 6, 5})
        output->sendAt(value, platform::steadyNow());
    const std::vector<std::uint32_t> expected = {midi::controlChange(2, 10, 5), midi::controlChange(2, 10, 6),
                                                 midi::controlChange(2, 10, 5)};
    EXPECT_EQ(test::sentWords(0), expected);
    EXPECT_EQ(output->lastWordSent(), midi::controlChange(2, 10, 5));

    // Another controller: its first value is sent though it equals the last value sent.
    ASSERT_TRUE(drop(output, "MIDI/OUT/Synth/CH2/CC11"));
    // If only the value were compared, this 5 would be skipped and the newly bound controller
    // would stay at whatever it had before.
    output->sendAt(5, platform::steadyNow());
    // Both controllers are on Synth, so the new message joins the three sent earlier.
    ASSERT_EQ(test::sentWords(0).size(), 4u);
    EXPECT_EQ(test::sentWords(0).back(), midi::controlChange(2, 11, 5));
}

TEST_F(MidiSelectorTest, OutputWithoutAnOpenControllerSendsNothing)
{
    auto* output = new MidiSelectorOutput(m_frame.get(), system(), wxID_ANY);
    // First of three states in which a send must do nothing: no binding, then a channel without a
    // controller, then a port that could not be opened.
    output->sendAt(10, platform::steadyNow());
    ASSERT_TRUE(drop(output, "MIDI/OUT/Synth/CH2")); // a channel, no controller
    output->sendAt(11, platform::steadyNow());
    // Output 1 is Drums. The fault has to be set before the drop, since the drop is what tries to
    // open the port.
    test::midiService().setFault(platform::InProcessMidiService::Direction::Output, test::outputPort(1),
                                 platform::InProcessMidiService::Fault::Open);
    ASSERT_TRUE(drop(output, "MIDI/OUT/Drums/CH1/CC1")) << "a port that fails to open still takes the binding";
    EXPECT_EQ(output->deviceLabel(), "Drums");
    output->sendAt(12, platform::steadyNow());
    // Both outputs are checked because the selector was bound to each in turn.
    EXPECT_TRUE(test::sentWords(0).empty());
    EXPECT_TRUE(test::sentWords(1).empty());
    // Values that were not sent must not be remembered as sent, or the first real one could be
    // taken for a repeat and skipped.
    EXPECT_EQ(output->lastWordSent(), 0u);
}

// A press on the device label, a move and what follows: whether a drag of the binding starts.
struct DragCase {
    const char* name;
    // The move is given relative to the press point, which is (10, 10) in the label.
    int dx;
    int dy;
    // Sends a leave event after the move. Despite the name, the button is up by then if
    // releaseFirst is also set.
    bool leaveWithButtonHeld;
    bool releaseFirst;
    bool drags;
};

class SelectorDragTest : public MidiSelectorTest, public testing::WithParamInterface<DragCase> {};

// A drag starts when the pointer is more than five pixels from the press in a straight line.
// Moving by (3, 4) is exactly 5 and does not count, while (4, 4) is about 5.66 and does. Leaving
// the label with the button held starts one at any distance, here after a single pixel. After a
// release, neither a long move nor leaving has any effect.
INSTANTIATE_TEST_SUITE_P(Moves, SelectorDragTest,
                         testing::Values(DragCase{"FivePixelsDoNotDrag", 5, 0, false, false, false},
                                         DragCase{"FivePixelsDiagonalDoNotDrag", 3, 4, false, false, false},
                                         DragCase{"SixPixelsDrag", 0, -6, false, false, true},
                                         DragCase{"DiagonalBeyondFiveDrags", 4, 4, false, false, true},
                                         DragCase{"LeavingWithButtonHeldDrags", 1, 0, true, false, true},
                                         DragCase{"MoveAfterReleaseDoesNotDrag", 20, 0, false, true, false},
                                         DragCase{"LeavingAfterReleaseDoesNotDrag", 1, 0, true, true, false}),
                         [](const testing::TestParamInfo<DragCase>& info) { return std::string(info.param.name); });

TEST_P(SelectorDragTest, StartsADragOnlyAsDesigned)
{
    const DragCase c = GetParam();
    auto* selector = new RecordingSelector(m_frame.get(), system(), wxID_ANY);
    ASSERT_TRUE(drop(selector, "MIDI/IN/Pads/CH1/CC7"));
    selector->mouse(wxEVT_LEFT_DOWN, 10, 10);
    // The release comes before the move, so the selector must have forgotten the press by the time
    // the pointer travels.
    if (c.releaseFirst)
        selector->mouse(wxEVT_LEFT_UP, 10, 10);
    selector->mouse(wxEVT_MOTION, 10 + c.dx, 10 + c.dy);
    if (c.leaveWithButtonHeld)
        selector->mouse(wxEVT_LEAVE_WINDOW, 10 + c.dx, 10 + c.dy);
    if (!c.drags) {
        EXPECT_TRUE(selector->drags.empty()) << "a drag started";
        return;
    }
    // Exactly one also matters where the pointer leaves the label: the one-pixel move before it
    // must not have started a drag of its own.
    ASSERT_EQ(selector->drags.size(), 1u) << "expected exactly one drag";
    EXPECT_EQ(selector->drags[0], "MIDI/IN/Pads/CH1/CC7");
    EXPECT_TRUE(selector->draggingDuringDrag);
    // The state is set around the dragText() call: true inside it, as recorded, and false again
    // once it has returned.
    EXPECT_FALSE(selector->isDragging()) << "the drag state outlived the drag";
}

TEST_F(MidiSelectorTest, ReturnedDragNeedsANewPressToDragAgain)
{
    auto* selector = new RecordingSelector(m_frame.get(), system(), wxID_ANY);
    ASSERT_TRUE(drop(selector, "MIDI/IN/Pads/CH1/CC7"));
    selector->mouse(wxEVT_LEFT_DOWN, 10, 10);
    // Twenty pixels from the press, well past the limit, so this starts the first drag.
    selector->mouse(wxEVT_MOTION, 30, 10);
    // The drag loop swallowed the release; the mouse comes back over the label.
    selector->mouse(wxEVT_MOTION, 40, 10);
    // Leaving is the other way to start a drag, so it is tried as well before the count is
    // checked.
    selector->mouse(wxEVT_LEAVE_WINDOW, 40, 10);
    EXPECT_EQ(selector->drags.size(), 1u) << "a second drag started without a new press";
    // A fresh press arms the selector again, and the same move as before now gives a second drag.
    selector->mouse(wxEVT_LEFT_DOWN, 10, 10);
    selector->mouse(wxEVT_MOTION, 30, 10);
    EXPECT_EQ(selector->drags.size(), 2u) << "a new press did not drag again";
}

TEST_F(MidiSelectorTest, SelectorWithoutChannelStartsNoDrag)
{
    auto* selector = new RecordingSelector(m_frame.get(), system(), wxID_ANY);
    for (const char* path : {"", "MIDI/IN/Pads"}) {
        // The result is ignored, because what matters here is only that the selector ends up
        // without a channel.
        drop(selector, path);
        // Each binding gets both ways of starting a drag, a move past the limit and leaving with
        // the button held.
        selector->mouse(wxEVT_LEFT_DOWN, 10, 10);
        selector->mouse(wxEVT_MOTION, 30, 10);
        selector->mouse(wxEVT_LEAVE_WINDOW, 30, 10);
        EXPECT_TRUE(selector->drags.empty()) << "binding \"" << path << "\" started a drag";
    }
}

TEST_F(MidiSelectorTest, ChannelOnlyBindingDragsTheEmptyPath)
{
    auto* selector = new RecordingSelector(m_frame.get(), system(), wxID_ANY);
    ASSERT_TRUE(drop(selector, "MIDI/IN/Pads/CH3"));
    selector->mouse(wxEVT_LEFT_DOWN, 10, 10);
    // The pointer leaves at the very point of the press, with no move before it, so leaving alone
    // is enough to start the drag.
    selector->mouse(wxEVT_LEAVE_WINDOW, 10, 10);
    // A channel is enough to start a drag, but without a controller there is no full path to hand
    // over, so the text is empty. With a device alone, no drag starts at all.
    ASSERT_EQ(selector->drags.size(), 1u);
    EXPECT_EQ(selector->drags[0], "");
}

// Destroys an input selector while another thread delivers its controller's values without pause;
// the sanitizer runs show any call that reaches the destroyed selector or its value handler.
TEST_F(MidiSelectorTest, DestroyedWhileValuesArriveGetsNoFurtherCall)
{
    auto* selector = new MidiSelectorInput(m_frame.get(), system(), wxID_ANY);
    // Atomic because the handler may run on the player's thread while this one reads the count. It
    // is declared outside the selector's lifetime, so a late call would be counted and not write
    // to a dead variable.
    std::atomic<int> handled{0};
    selector->setValueHandler([&handled](double, int) { handled.fetch_add(1); });
    ASSERT_TRUE(drop(selector, "MIDI/IN/Pads/CH1/CC7"));
    system().input(0)->open(); // deliveries go on after the selector lets go of the port
    {
        // The inner scope ends the player's life before the port is closed below.
        test::ValuePlayer player(0, 1, 7);
        ASSERT_TRUE(player.waitForDeliveries(200)) << "no values were delivered";
        // Shows that the handler was connected, so an unchanged count after the destruction means
        // something.
        EXPECT_GT(handled.load(), 0) << "no values were forwarded";
        // For a child window Destroy() deletes the object at once, so from the next line on the
        // selector is gone.
        selector->Destroy();
        // Read after Destroy() has returned, so values forwarded up to that moment are allowed and
        // any later one makes the counts differ.
        const int handledAtDestruction = handled.load();
        // Waits for 200 more deliveries, counted from now, to give a stray call plenty of chances
        // to happen before the counts are compared.
        EXPECT_TRUE(player.waitForDeliveries(player.delivered() + 200))
            << "the port stopped delivering after the selector was destroyed";
        EXPECT_EQ(handled.load(), handledAtDestruction) << "a value reached the destroyed selector's handler";
    }
    // Gives back the reference the test took. The selector released its own when it was destroyed.
    system().input(0)->close();
}

} // namespace
} // namespace rondel
