// The MIDI-bindable controls: binding by drop, the tooltip, the "Delete MIDI Map" menu, how each
// control follows its controller's values, claims, and destruction while values arrive.

#include "app/RondelApp.h"
#include "mapping/MidiButton.h"
#include "mapping/MidiCheckBox.h"
#include "mapping/MidiSlider.h"
#include "mapping/MidiToggleButton.h"
#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"
#include "tests/gui/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <wx/tooltip.h>

#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace rondel {
namespace {

using platform::InProcessMidiService;

// This path and the next name the same port and channel and differ in the controller number alone,
// so a test that moves a control from one to the other shows filtering by controller, not by port.
const wxString PadPath = "MIDI/IN/Pads/CH1/CC7";
const wxString OtherPadPath = "MIDI/IN/Pads/CH1/CC8";

// A bindable control as the tests see it: the window and its binding interface.
struct Bindable {
    // Owned by its parent window, not by this struct; it dangles once the control or its frame is
    // destroyed.
    wxWindow* window;
    MidiControlDropTargetInterface* target;
};

// ControlKind: how to build one kind of control, and the event it raises when a value moves it
// (wxEVT_NULL for the check box, which ignores values).
struct ControlKind {
    const char* name;
    // Creates the control with the given window as parent, which then owns it. It runs once per
    // test, so no control is shared between tests.
    std::function<Bindable(wxWindow*)> make;
    wxEventType reaction;
};

// appMidi: the application's MidiSystem, which the controls of the table bind through.
MidiSystem& appMidi()
{
    // The lambdas of the table call this when a control is made, not when the table is filled, so
    // the table can be built for test registration before the application object exists.
    return wxGetApp().midiSystem();
}

// Returns the same object twice, converted to each of its two bases, so Control must derive from
// both wxWindow and MidiControlDropTargetInterface.
template <class Control> Bindable bindable(Control* control)
{
    return {control, control};
}

// The table is a function-local static, built on first use, because the suite instantiations below
// need it whatever the order of static initialisation. The reference stays valid until the program
// ends.
const std::vector<ControlKind>& controlKinds()
{
    static const std::vector<ControlKind> kinds = {
        {"MidiButton", [](wxWindow* p) { return bindable(new MidiButton(p, appMidi(), wxID_ANY, "Tap")); },
         wxEVT_BUTTON},
        {"MidiCheckBox", [](wxWindow* p) { return bindable(new MidiCheckBox(p, appMidi(), "Immediate")); }, wxEVT_NULL},
        {"MidiSlider", [](wxWindow* p) { return bindable(new MidiSlider(p, appMidi(), wxID_ANY, 0)); },
         SliderValueEvent},
        {"MidiToggleButton", [](wxWindow* p) { return bindable(new MidiToggleButton(p, appMidi(), wxID_ANY, "Rec")); },
         wxEVT_TOGGLEBUTTON},
    };
    return kinds;
}

// Gives an empty string for a window without a tooltip, so a missing tooltip fails a comparison
// instead of dereferencing null.
wxString toolTipOf(const wxWindow* window)
{
    const wxToolTip* tip = window->GetToolTip();
    return tip ? tip->GetTip() : wxString();
}

// Hands the text straight to the control's drop target, without a real drag. A missing target is
// recorded as a failure and returns false, so a test that expects a refusal still fails for it.
bool drop(const Bindable& control, const wxString& text)
{
    auto* target = dynamic_cast<MidiControlDropTarget*>(control.window->GetDropTarget());
    EXPECT_NE(target, nullptr) << "the control has no MIDI drop target";
    return target != nullptr && target->OnDropText(0, 0, text);
}

// Raises the entry's command event on a freshly built menu, as if the user had picked it. The
// event is handled before SendEvent returns, so the caller can check the binding at once. The menu
// is not attached to a window, hence the unique_ptr.
void deleteMidiMap(const Bindable& control)
{
    const std::unique_ptr<wxMenu> menu = CreateMidiBindingMenu(control.target);
    menu->SendEvent(DeleteMidiMapId());
}

// Port 0 is "Pads" because SetUp lists that name first; "Knobs" is port 1.
bool padsOpen()
{
    return test::midiService().isInputOpen(test::inputPort(0));
}

// Counts the events of one type a window raises (bound after the window's own handlers, so
// called first; it lets the event go on).
class EventCounter {
  public:
    // With wxEVT_NULL nothing is bound and the count stays 0, which lets the tests for every kind
    // use a counter for the check box as well.
    EventCounter(wxWindow* window, wxEventType type)
        : m_window(window)
        , m_type(type)
    {
        if (type != wxEVT_NULL)
            m_window->Bind(wxEventTypeTag<wxCommandEvent>(type), &EventCounter::onEvent, this);
    }
    // Must undo exactly what the constructor did, under the same condition. The window has to
    // outlive the counter: here the counters are locals of a test body, while the controls belong
    // to the fixture's frame, which goes later.
    ~EventCounter()
    {
        if (m_type != wxEVT_NULL)
            m_window->Unbind(wxEventTypeTag<wxCommandEvent>(m_type), &EventCounter::onEvent, this);
    }
    int count() const { return static_cast<int>(m_ints.size()); }
    // The GetInt value of each counted event in order of arrival; for a toggle that is 1 for on
    // and 0 for off.
    const std::vector<int>& ints() const { return m_ints; }
    const std::vector<wxCommandEvent>& events() const { return m_events; }

  private:
    // Without Skip the event would stop here and the control's own handler would not run, so a
    // toggle, for instance, would never take its new state and the counter would change what it
    // measures.
    void onEvent(wxCommandEvent& event)
    {
        m_ints.push_back(event.GetInt());
        m_events.push_back(event);
        event.Skip();
    }
    wxWindow* m_window;
    wxEventType m_type;
    std::vector<int> m_ints;
    std::vector<wxCommandEvent> m_events;
};

// The frame is a member and so exists before SetUp runs. It is destroyed after the test body, and
// the controls made in the body go with it.
class BindableControlsTest : public testing::Test {
  protected:
    // Gives each test fresh ports. The order of the names fixes the indices used throughout:
    // inputs 0 and 1, output 0.
    void SetUp() override { test::resetMidi({"Pads", "Knobs"}, {"Synth"}); }

    MidiSystem& system() { return wxGetApp().midiSystem(); }

    // press: one Control Change on the Pads input, then the queued events are handled.
    void send(int controller, int value)
    {
        // The arguments are port index, channel, controller and value, so this matches PadPath for
        // controller 7. Delivery needs an open port, which is why tests that unbind a control open
        // the port themselves first. A failed ASSERT here leaves this helper but not the calling
        // test.
        ASSERT_TRUE(test::injectControlChange(0, 1, controller, value)) << "the Pads port did not deliver";
        test::processPendingEvents();
    }

    test::TestFrame m_frame;
};

// Every kind of bindable control.
class EveryControlTest : public BindableControlsTest, public testing::WithParamInterface<ControlKind> {
  protected:
    // Each call makes a new control as a child of the fixture's frame.
    Bindable make() { return GetParam().make(m_frame.get()); }
};

// The generator puts the kind's name in the test name instead of an index. Names must therefore be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Controls, EveryControlTest, testing::ValuesIn(controlKinds()),
                         [](const testing::TestParamInfo<ControlKind>& info) { return std::string(info.param.name); });

TEST_P(EveryControlTest, DroppedInputPathBindsOpensThePortAndShowsThePathAsToolTip)
{
    const Bindable control = make();
    EXPECT_TRUE(drop(control, PadPath));
    EXPECT_EQ(control.target->bindingPath(), PadPath);
    EXPECT_EQ(toolTipOf(control.window), PadPath);
    EXPECT_TRUE(padsOpen()) << "binding to a controller opens its port";
}

// The second path is on another port on purpose: the move then shows as Pads closing and Knobs
// opening, which two controllers of one port could not show.
TEST_P(EveryControlTest, SecondDropMovesTheBindingAndKeepsOneOpenReference)
{
    const Bindable control = make();
    ASSERT_TRUE(drop(control, PadPath));
    ASSERT_TRUE(drop(control, "MIDI/IN/Knobs/CH2/CC1"));
    EXPECT_EQ(control.target->bindingPath(), "MIDI/IN/Knobs/CH2/CC1");
    EXPECT_EQ(toolTipOf(control.window), "MIDI/IN/Knobs/CH2/CC1");
    EXPECT_FALSE(padsOpen()) << "the old port's open reference was not released";
    EXPECT_TRUE(test::midiService().isInputOpen(test::inputPort(1)));
}

TEST_P(EveryControlTest, DeleteMidiMapUnbindsShowsHowToBindAndReleasesThePort)
{
    const Bindable control = make();
    EventCounter reactions(control.window, GetParam().reaction);
    ASSERT_TRUE(drop(control, PadPath));
    system().input(0)->open(); // keeps the port delivering after the control lets go
    // At this point the port has two open references, the control's and the test's.
    deleteMidiMap(control);
    EXPECT_EQ(control.target->bindingPath(), "");
    EXPECT_FALSE(control.target->binding().device) << "the device reference stayed";
    EXPECT_EQ(toolTipOf(control.window), UnboundControlHint()) << "the unbound control does not say how to bind it";
    EXPECT_EQ(system().input(0)->openCount(), 1u) << "the control's open reference was not released";
    // The value is 127 because a button ignores zero; silence after a zero would prove nothing for
    // it.
    send(7, 127);
    EXPECT_EQ(reactions.count(), 0) << "an unbound control still reacted to its old controller";
    // Gives back the test's own reference, the one still counted above.
    system().input(0)->close();
}

TEST_P(EveryControlTest, DeleteMidiMapOnUnboundControlLeavesItUnbound)
{
    const Bindable control = make();
    EXPECT_EQ(toolTipOf(control.window), UnboundControlHint()) << "a new control does not say how to bind it";
    // The comparison above would also pass if the hint and the tooltip were both empty, so part of
    // the wording is required too.
    EXPECT_TRUE(toolTipOf(control.window).Contains("MIDI Input"));
    deleteMidiMap(control);
    EXPECT_EQ(control.target->bindingPath(), "");
    EXPECT_EQ(toolTipOf(control.window), UnboundControlHint());
}

TEST_P(EveryControlTest, BindingMenuHasTheOneDeleteEntry)
{
    const Bindable control = make();
    const std::unique_ptr<wxMenu> menu = CreateMidiBindingMenu(control.target);
    // An ASSERT, since the item at position 0 is dereferenced next.
    ASSERT_EQ(menu->GetMenuItemCount(), 1u);
    const wxMenuItem* item = menu->FindItemByPosition(0);
    EXPECT_EQ(item->GetId(), DeleteMidiMapId());
    // GetItemLabelText drops mnemonic marks and accelerators, so adding a shortcut to the entry
    // would not break this check.
    EXPECT_EQ(item->GetItemLabelText(), "Delete MIDI Map");
}

// What a drop of some text does to a control bound to PadPath.
struct DropCase {
    const char* name;
    // UTF-8 text, converted to wxString just before the drop.
    std::string text;
    bool accepted;      // what the drop reports
    wxString pathAfter; // the binding path afterwards
    wxString toolTip;   // the tooltip afterwards ("" = the unbound control's hint)
};

// The cases fall into three groups. Text that is no MIDI input path leaves the old binding alone,
// and of these just the output path is refused. An input path with a bad part is refused and also
// clears the binding. A path that stops before the controller is accepted and shown in the
// tooltip, yet bindingPath is empty. Channels run from 1 to 16 and controllers to 127, so CH0,
// CH17 and CC128 lie just outside and CH16/CC127 is the upper corner.
const std::vector<DropCase>& dropCases()
{
    static const std::vector<DropCase> cases = {
        {"OutputPathIsRefused", "MIDI/OUT/Synth/CH1/CC7", false, PadPath, PadPath},
        {"PlainTextIsIgnored", "my loop", true, PadPath, PadPath},
        {"EmptyTextIsIgnored", "", true, PadPath, PadPath},
        {"LowerCaseMidiIsPlainText", "midi/IN/Pads/CH1/CC7", true, PadPath, PadPath},
        {"ChannelZeroUnbinds", "MIDI/IN/Pads/CH0/CC7", false, "", ""},
        {"ChannelSeventeenUnbinds", "MIDI/IN/Pads/CH17/CC7", false, "", ""},
        {"Controller128Unbinds", "MIDI/IN/Pads/CH1/CC128", false, "", ""},
        {"LettersAfterCcUnbind", "MIDI/IN/Pads/CH1/CC7x", false, "", ""},
        {"UnknownPortUnbinds", "MIDI/IN/Nowhere/CH1/CC7", false, "", ""},
        {"HugePathUnbinds", "MIDI/IN/" + std::string(200000, 'x') + "/CH1/CC7", false, "", ""},
        {"DeviceOnlyPathIsTakenWithoutController", "MIDI/IN/Pads", true, "", "MIDI/IN/Pads"},
        {"ChannelOnlyPathIsTakenWithoutController", "MIDI/IN/Pads/CH3", true, "", "MIDI/IN/Pads/CH3"},
        {"OtherControllerRebinds", "MIDI/IN/Pads/CH16/CC127", true, "MIDI/IN/Pads/CH16/CC127",
         "MIDI/IN/Pads/CH16/CC127"},
    };
    return cases;
}

class DropTextTest : public BindableControlsTest,
                     public testing::WithParamInterface<std::tuple<ControlKind, DropCase>> {};

// Runs each of the 4 kinds against each of the 13 texts, 52 tests in all.
INSTANTIATE_TEST_SUITE_P(Texts, DropTextTest,
                         testing::Combine(testing::ValuesIn(controlKinds()), testing::ValuesIn(dropCases())),
                         [](const testing::TestParamInfo<std::tuple<ControlKind, DropCase>>& info) {
                             // Joins both names, as in MidiSlider_ChannelZeroUnbinds, to keep the
                             // names of the combined tests unique.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST_P(DropTextTest, LeavesTheDesignedBindingAndToolTip)
{
    const auto& [kind, dropCase] = GetParam();
    const Bindable control = kind.make(m_frame.get());
    // Starts from a bound control, so that a binding left alone and a binding cleared end in
    // different states.
    ASSERT_TRUE(drop(control, PadPath));
    EXPECT_EQ(drop(control, wxString::FromUTF8(dropCase.text)), dropCase.accepted);
    EXPECT_EQ(control.target->bindingPath(), dropCase.pathAfter);
    EXPECT_EQ(toolTipOf(control.window), dropCase.toolTip.empty() ? UnboundControlHint() : dropCase.toolTip);
    // For "MIDI/IN/Pads/CH3" the tooltip names the port but pathAfter is empty, so the port must
    // be closed. For the kept and the rebound paths it must be open.
    EXPECT_EQ(padsOpen(), !dropCase.pathAfter.empty() && dropCase.pathAfter.StartsWith("MIDI/IN/Pads/"))
        << "only a controller binding holds the port open";
}

// The kinds that react to values.
std::vector<ControlKind> reactingKinds()
{
    // Filters the full table, so a kind added there with a reaction joins these tests by itself;
    // at present the check box alone drops out.
    std::vector<ControlKind> kinds;
    for (const ControlKind& kind : controlKinds())
        if (kind.reaction != wxEVT_NULL)
            kinds.push_back(kind);
    return kinds;
}

// A suite of its own, so its tests run for the reacting kinds only. The tests written for
// EveryControlTest stay with that suite and are not repeated here.
class ReactingControlTest : public EveryControlTest {};

INSTANTIATE_TEST_SUITE_P(Controls, ReactingControlTest, testing::ValuesIn(reactingKinds()),
                         [](const testing::TestParamInfo<ControlKind>& info) { return std::string(info.param.name); });

TEST_P(ReactingControlTest, ClaimedPathIsIgnoredUntilReleased)
{
    const Bindable control = make();
    EventCounter reactions(control.window, GetParam().reaction);
    ASSERT_TRUE(drop(control, PadPath));
    system().claim(PadPath.utf8_string());
    // The control is still bound and holds the port open, so the value is delivered and it is the
    // claim that keeps it from the control.
    send(7, 127);
    EXPECT_EQ(reactions.count(), 0) << "a value of a claimed controller reached the control";
    system().release(PadPath.utf8_string());
    send(7, 127);
    EXPECT_EQ(reactions.count(), 1) << "after the release the control should react again";
}

TEST_P(ReactingControlTest, ReboundControlNoLongerHearsItsOldController)
{
    const Bindable control = make();
    EventCounter reactions(control.window, GetParam().reaction);
    ASSERT_TRUE(drop(control, PadPath));
    ASSERT_TRUE(drop(control, OtherPadPath));
    system().input(0)->open(); // the port stays open whatever the control holds
    // Both controllers arrive through the same open port, so the silence here comes from matching
    // the controller number and not from a closed port.
    send(7, 127);
    EXPECT_EQ(reactions.count(), 0) << "the old controller still reaches the control";
    send(8, 127);
    EXPECT_EQ(reactions.count(), 1) << "the new controller does not reach the control";
    system().input(0)->close();
}

TEST_P(ReactingControlTest, ValuesArriveAsEventsOfTheControlOnTheGuiThread)
{
    const Bindable control = make();
    std::vector<std::thread::id> threads;
    // The handler notes the thread it runs on. It is bound to the control itself and checks that
    // the id and the event object are the control's, as owners rely on to tell controls apart.
    control.window->Bind(wxEventTypeTag<wxCommandEvent>(GetParam().reaction), [&](wxCommandEvent& event) {
        threads.push_back(std::this_thread::get_id());
        EXPECT_EQ(event.GetId(), control.window->GetId());
        EXPECT_EQ(event.GetEventObject(), control.window);
        event.Skip();
    });
    ASSERT_TRUE(drop(control, PadPath));
    test::postControlChange(0, 1, 7, 127); // delivered on the service's callback thread
    // Waits for the delivery to finish without handling any GUI event. If the list is still empty
    // then, the control has done no more than queue its event.
    test::midiService().waitForPosted();
    EXPECT_TRUE(threads.empty()) << "the control reacted on the MIDI thread";
    EXPECT_TRUE(test::processEventsUntil([&] { return !threads.empty(); })) << "no event reached the GUI thread";
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0], std::this_thread::get_id());
}

TEST_F(BindableControlsTest, ButtonClicksOnNonZeroValuesOnly)
{
    auto* button = new MidiButton(m_frame.get(), system(), wxID_ANY, "Tap");
    EventCounter clicks(button, wxEVT_BUTTON);
    ASSERT_TRUE(button->SetBinding(PadPath));
    // Three of the five values are non-zero, hence three clicks. The 1 shows that the limit is
    // zero and not the middle of the range.
    for (const int value : {127, 0, 1, 0, 64})
        send(7, value);
    EXPECT_EQ(clicks.count(), 3) << "expected one click per non-zero value";
}

TEST_F(BindableControlsTest, CheckBoxIgnoresValuesAndAlwaysHasTheImmediateModeId)
{
    auto* box = new MidiCheckBox(m_frame.get(), system(), "Immediate");
    // The constructor is given no id, so the class itself has to set this one; a change there
    // breaks whatever looks the box up by it.
    EXPECT_EQ(box->GetId(), 10022);
    EventCounter checks(box, wxEVT_CHECKBOX);
    ASSERT_TRUE(box->SetBinding(PadPath));
    // send also asserts that the port delivered, so the unchanged box means the value was ignored
    // and not lost.
    send(7, 127);
    EXPECT_EQ(checks.count(), 0);
    EXPECT_FALSE(box->GetValue());
}

// Follows three values: 127 turns the toggle on, 0 raises no event, and the next 127 turns it off.
// That leaves two events with the ints 1 and 0.
TEST_F(BindableControlsTest, ToggleFlipsOnEveryPress)
{
    auto* toggle = new MidiToggleButton(m_frame.get(), system(), wxID_ANY, "Rec");
    EventCounter toggles(toggle, wxEVT_TOGGLEBUTTON);
    ASSERT_TRUE(toggle->SetBinding(PadPath));
    send(7, 127);
    EXPECT_TRUE(toggle->toggleState());
    EXPECT_TRUE(toggle->GetValue());
    EXPECT_EQ(toggle->GetBackgroundColour(), wxColour(255, 0, 0)) << "a toggle that is on shows red";
    send(7, 0);
    EXPECT_TRUE(toggle->toggleState()) << "a release must not flip the toggle";
    send(7, 127);
    EXPECT_FALSE(toggle->toggleState());
    EXPECT_FALSE(toggle->GetValue());
    EXPECT_NE(toggle->GetBackgroundColour(), wxColour(255, 0, 0));
    EXPECT_EQ(toggles.ints(), (std::vector<int>{1, 0})) << "press, release, press gives on, then off";
}

TEST_F(BindableControlsTest, ToggleStateChangesAtOnceOnTheMidiThread)
{
    auto* toggle = new MidiToggleButton(m_frame.get(), system(), wxID_ANY, "Rec");
    ASSERT_TRUE(toggle->SetBinding(PadPath));
    // Injects without handling events, to look at the moment between the two steps: the state flag
    // has changed during the delivery, while the window still waits for the queued event.
    ASSERT_TRUE(test::injectControlChange(0, 1, 7, 127));
    EXPECT_TRUE(toggle->toggleState()) << "toggleState waits for the GUI thread";
    EXPECT_FALSE(toggle->GetValue()) << "the window changed before the GUI thread handled the event";
    test::processPendingEvents();
    EXPECT_TRUE(toggle->GetValue());
}

TEST_F(BindableControlsTest, PostToggleStateFromAnotherThreadTogglesOnTheGuiThread)
{
    auto* toggle = new MidiToggleButton(m_frame.get(), system(), wxID_ANY, "Rec");
    std::vector<std::pair<int, std::thread::id>> received;
    toggle->Bind(wxEVT_TOGGLEBUTTON, [&](wxCommandEvent& event) {
        received.emplace_back(event.GetInt(), std::this_thread::get_id());
        event.Skip();
    });
    std::thread poster([toggle] { toggle->PostToggleState(true); });
    // The join makes sure that the event is queued before the state is checked, so the check
    // cannot pass merely because the thread was slow.
    poster.join();
    EXPECT_FALSE(toggle->toggleState()) << "PostToggleState must leave toggleState to the event's handler";
    ASSERT_TRUE(test::processEventsUntil([&] { return !received.empty(); })) << "no toggle event arrived";
    EXPECT_EQ(received[0].first, 1);
    EXPECT_EQ(received[0].second, std::this_thread::get_id());
    // The test's handler runs before the control's own, but the wait ends after the whole event
    // has been handled, so the state is already taken here.
    EXPECT_TRUE(toggle->toggleState());
    EXPECT_EQ(toggle->GetBackgroundColour(), wxColour(255, 0, 0));

    std::thread([toggle] { toggle->PostToggleState(false); }).join();
    // The list still holds the first event, so the second one makes two.
    ASSERT_TRUE(test::processEventsUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[1].first, 0);
    EXPECT_FALSE(toggle->toggleState());
}

TEST_F(BindableControlsTest, ClickedToggleLetsOwnersSeeTheNewStateInTheEventFirst)
{
    auto* toggle = new MidiToggleButton(m_frame.get(), system(), wxID_ANY, "Rec");
    // Starts at the opposite of the expected result, as does the -1 below, so a handler that never
    // ran cannot pass.
    bool stateSeenByOwner = true;
    int intSeenByOwner = -1;
    toggle->Bind(wxEVT_TOGGLEBUTTON, [&](wxCommandEvent& event) {
        stateSeenByOwner = toggle->toggleState();
        intSeenByOwner = event.GetInt();
        event.Skip();
    });
    // What the toolkit raises after a mouse click that pressed the button.
    toggle->wxToggleButton::SetValue(true);
    // SetValue raises no event in wx, so the click's event is made by hand with the id, int and
    // object of a real one. ProcessEvent then runs the handlers before it returns.
    wxCommandEvent click(wxEVT_TOGGLEBUTTON, toggle->GetId());
    click.SetInt(1);
    click.SetEventObject(toggle);
    toggle->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(intSeenByOwner, 1);
    EXPECT_FALSE(stateSeenByOwner) << "the owner's handler should run before the button's own";
    EXPECT_TRUE(toggle->toggleState()) << "the button's own handler did not take the clicked state";
    EXPECT_EQ(toggle->GetBackgroundColour(), wxColour(255, 0, 0));
}

struct SliderCase {
    int min;
    int max;
    int value;
    // min + value * (max - min) / 127 with the fraction dropped: 1 in 0..1000 gives 7.87, so 7; 64
    // gives 503.9, so 503; 64 in 100..200 gives 100 + 50.4, so 150.
    int expected;
};

class SliderScalingTest : public BindableControlsTest, public testing::WithParamInterface<SliderCase> {};

INSTANTIATE_TEST_SUITE_P(Values, SliderScalingTest,
                         testing::Values(SliderCase{0, 1000, 1, 7}, SliderCase{0, 1000, 64, 503},
                                         SliderCase{0, 1000, 127, 1000}, SliderCase{0, 1000, 0, 0},
                                         SliderCase{100, 200, 127, 200}, SliderCase{100, 200, 64, 150}));

TEST_P(SliderScalingTest, MovesToTheScaledValueWithoutSliderEvents)
{
    const SliderCase c = GetParam();
    auto* slider = new MidiSlider(m_frame.get(), system(), wxID_ANY, 500);
    slider->SetRange(c.min, c.max);
    // For value 0 the slider starts at max, otherwise at min. A slider that ignored the value
    // would therefore stay at the wrong end and fail.
    slider->SetValue(c.value == 0 ? c.max : c.min); // away from where the value will put it
    slider->setSoftTakeover(false);                 // so that the value moves it at once
    // wxEVT_SLIDER stands for a move by the user. A move by MIDI raises SliderValueEvent instead,
    // so owners can tell the two apart.
    EventCounter userEvents(slider, wxEVT_SLIDER);
    ASSERT_TRUE(slider->SetBinding(PadPath));
    send(7, c.value);
    EXPECT_EQ(slider->GetValue(), c.expected) << "value " << c.value << " in " << c.min << ".." << c.max;
    EXPECT_EQ(slider->targetValue(), c.expected);
    EXPECT_EQ(userEvents.count(), 0) << "moving by MIDI must not raise slider events";
}

TEST_F(BindableControlsTest, SliderTakesTheLatestOfQueuedValues)
{
    auto* slider = new MidiSlider(m_frame.get(), system(), wxID_ANY, 0);
    ASSERT_TRUE(slider->SetBinding(PadPath));
    // All three values are injected before any event is handled, so the slider has to end at the
    // last one, 64 * 1000 / 127 = 503, and not at the largest or the first.
    for (const int value : {127, 1, 64})
        ASSERT_TRUE(test::injectControlChange(0, 1, 7, value));
    test::processPendingEvents();
    EXPECT_EQ(slider->GetValue(), 503);
}

// A controller faster than the GUI thread leaves one move waiting in the event queue, not one per
// value; the thumb goes to the latest value, and a value after the move queues the next one.
TEST_F(BindableControlsTest, SliderQueuesOneMoveHoweverManyValuesArrive)
{
    auto* slider = new MidiSlider(m_frame.get(), system(), wxID_ANY, 0);
    EventCounter moves(slider, SliderValueEvent);
    ASSERT_TRUE(slider->SetBinding(PadPath));
    constexpr int Values = 5000;
    // The values run 0 to 127 over and over. The first one, 0, equals the slider's own position,
    // so soft takeover does not hold the later ones back. No event is handled inside the loop.
    for (int i = 0; i < Values; ++i)
        ASSERT_TRUE(test::injectControlChange(0, 1, 7, i % 128));
    // The loop ends on 4999 % 128 = 7, which would put the thumb at 55. The extra 64 gives 503, so
    // a move that used a stale value is noticed.
    ASSERT_TRUE(test::injectControlChange(0, 1, 7, 64));
    test::processPendingEvents();
    EXPECT_EQ(moves.count(), 1) << Values + 1 << " values queued " << moves.count() << " move events";
    EXPECT_EQ(slider->GetValue(), 503) << "the thumb shows the latest value (64)";

    // Checks that handling a move allows the next one to be queued; if that were not reset, the
    // slider would stop following after its first move.
    ASSERT_TRUE(test::injectControlChange(0, 1, 7, 127));
    test::processPendingEvents();
    EXPECT_EQ(moves.count(), 2) << "a value after the move was handled must move the thumb again";
    EXPECT_EQ(slider->GetValue(), 1000);
}

// Soft takeover: the knob leaves the slider where it is until it reaches the slider's value, while
// the tooltip tells where the knob is; set another way the slider waits for the knob again.
TEST_F(BindableControlsTest, SliderWaitsForItsKnobAndShowsWhereTheKnobIs)
{
    auto* slider = new MidiSlider(m_frame.get(), system(), wxID_ANY, 500);
    ASSERT_TRUE(slider->softTakeover()) << "soft takeover is on by default";
    ASSERT_TRUE(slider->SetBinding(PadPath));
    // The slider's 500 is 63.5 in controller steps, far from 10. The knob's own place is 10 * 1000
    // / 127 = 78.7, shown as 78.
    send(7, 10);
    EXPECT_EQ(slider->GetValue(), 500) << "a knob far from the slider moved it";
    EXPECT_EQ(slider->targetValue(), 500) << "the engine would read the knob's value";
    EXPECT_TRUE(slider->takeoverWaiting());
    EXPECT_TRUE(slider->GetToolTipText().Contains("78"))
        << "the tooltip should tell where the knob is (78): " << slider->GetToolTipText();
    send(7, 63); // within two steps of 63.5
    EXPECT_EQ(slider->GetValue(), 496);
    EXPECT_FALSE(slider->takeoverWaiting());
    EXPECT_EQ(slider->GetToolTipText(), PadPath) << "picked up, the tooltip shows the binding again";

    slider->SetValue(900); // a loaded setting
    // 900 lies at 114.3 controller steps. The 70 stays below it and the following 127 is above, so
    // the knob crosses the slider's place between two values without ever landing near it.
    send(7, 70);
    EXPECT_EQ(slider->GetValue(), 900) << "after a change by another way the knob must pick the slider up again";
    send(7, 127); // passed through 114.3
    EXPECT_EQ(slider->GetValue(), 1000);

    slider->setSoftTakeover(false);
    send(7, 0);
    EXPECT_EQ(slider->GetValue(), 0) << "with soft takeover off the slider jumps to the knob";
}

TEST_F(BindableControlsTest, SliderSetValueAlsoSetsTargetValue)
{
    // The target is set by the constructor too, so it can be read before any value or move has
    // arrived.
    auto* slider = new MidiSlider(m_frame.get(), system(), wxID_ANY, 250);
    EXPECT_EQ(slider->targetValue(), 250);
    slider->SetValue(800);
    EXPECT_EQ(slider->targetValue(), 800);
}

// Destroys a control of each kind while another thread delivers its controller's values without
// pause. AddressSanitizer and ThreadSanitizer runs show any call that reaches the destroyed control.
TEST_P(EveryControlTest, DestroyedWhileValuesArriveGetsNoFurtherCall)
{
    Bindable control = make();
    ASSERT_TRUE(drop(control, PadPath));
    system().input(0)->open(); // deliveries go on after the control lets go of the port
    {
        // Sends values for port 0, channel 1, controller 7, which is PadPath. The block ends the
        // player before the queued events are handled and the port is closed.
        test::ValuePlayer player(0, 1, 7);
        // Waiting first makes the destruction fall into a running stream of values instead of
        // before its start.
        ASSERT_TRUE(player.waitForDeliveries(200)) << "no values were delivered";
        // Destroy deletes a child window at once, so both pointers in control are dangling from
        // here on and must not be used.
        control.window->Destroy();
        EXPECT_TRUE(player.waitForDeliveries(player.delivered() + 200))
            << "the port stopped delivering after the control was destroyed";
    }
    // Handles whatever the deliveries left in the queue; none of it may reach the deleted control.
    test::processPendingEvents();
    system().input(0)->close();
}

} // namespace
} // namespace rondel
