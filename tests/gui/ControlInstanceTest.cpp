// A looper row as the user sees it: its widgets and layout, its defaults, its settings under a
// prefix, its menu, and the wiring of its widgets to the engine.

#include "rows/ControlInstance.h"

#include "app/RondelApp.h"
#include "loop/AutoMode.h"
#include "mapping/MidiSlider.h"
#include "mapping/MidiToggleButton.h"
#include "midi/MidiSystem.h"
#include "rows/LoopDropTarget.h"
#include "rows/RowStateView.h"
#include "rows/SignalControl.h"
#include "tests/gui/GuiTestSupport.h"
#include "widgets/MidiSelector.h"

#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/spinctrl.h>
#include <wx/tooltip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rondel {
namespace {

using Item = ControlInstance::Item;

// Keys are appended directly, as in "GUI/CTRL/3/BeatCount", so the closing slash is needed.
const wxString prefix = "GUI/CTRL/3/";

class ControlInstanceTest : public testing::Test {
  protected:
    // MIDI and the configuration are reset before the row is made, so it is built against fresh
    // ports and no test sees the settings of another.
    void SetUp() override
    {
        test::resetMidi({"Pads"}, {"Synth"});
        test::resetConfig();
        row = addRow();
    }

    // addRow: a new row in a frame of its own, so that each row goes with its widgets.
    ControlInstance* addRow()
    {
        frames.push_back(std::make_unique<test::TestFrame>());
        wxFrame* frame = frames.back()->get();
        // The row is a sizer, and SetSizer passes it to the frame, which deletes it. The returned
        // pointer is valid as long as the frame stays in the list, so it must not be deleted by
        // the caller.
        auto* created = new ControlInstance(frame, wxGetApp().midiSystem());
        frame->SetSizer(created);
        frame->Layout();
        return created;
    }

    wxConfigBase& config() { return *wxGetApp().config(); }

    // checked: the items of the row menu that carry a check mark, by their row position.
    std::vector<Item> checked(ControlInstance* of)
    {
        // The menu is built anew for each call and thus shows the row's state at that moment.
        const std::unique_ptr<wxMenu> menu = of->createMenu();
        std::vector<Item> items;
        // Walks the enumerators by number up to TakeCount4, so the result follows their order:
        // interpolation, automatic mode, take count. SoftTakeover is checked on a new row yet is
        // not among the results, so it stands after TakeCount4; moving it forward would change the
        // expected lists.
        for (std::size_t i = 0; i <= static_cast<std::size_t>(Item::TakeCount4); ++i) {
            const wxMenuItem* item = menu->FindItem(of->itemId(static_cast<Item>(i)));
            if (item != nullptr && item->IsChecked())
                items.push_back(static_cast<Item>(i));
        }
        return items;
    }

    // Sends the menu command through the left display, without opening a menu. It acts on the
    // fixture's first row, so a test that uses another row has to send its own event.
    void choose(Item item)
    {
        wxCommandEvent event(wxEVT_MENU, row->itemId(item));
        row->leftDisplay()->GetEventHandler()->ProcessEvent(event);
    }

    // Keeps the frames, and with them the rows and widgets, until the test ends.
    std::vector<std::unique_ptr<test::TestFrame>> frames;
    ControlInstance* row = nullptr;
};

TEST_F(ControlInstanceTest, LaysOutItsWidgetsInTheRowOrder)
{
    ASSERT_EQ(row->GetItemCount(), 8u);
    const auto line = [&](std::size_t index) {
        std::vector<wxWindow*> windows;
        for (wxSizerItem* item : row->GetItem(index)->GetSizer()->GetChildren())
            windows.push_back(item->GetWindow());
        return windows;
    };
    EXPECT_EQ(line(0), (std::vector<wxWindow*>{row->input1Selector(), row->input2Selector()}));
    EXPECT_EQ(line(1), (std::vector<wxWindow*>{row->stateView()})) << "a row without a number shows its state alone";
    EXPECT_EQ(row->GetItem(2)->GetWindow(), row->leftDisplay());
    EXPECT_EQ(line(3), (std::vector<wxWindow*>{row->recToggle(), row->dropToggle(), row->swapToggle(),
                                               row->clearToggle(), row->muteToggle()}))
        << "Swap stands before Clear";
    EXPECT_EQ(line(4), (std::vector<wxWindow*>{row->beatsControl(), row->outputMinSlider(), row->outputMaxSlider()}));
    EXPECT_EQ(line(5), (std::vector<wxWindow*>{row->mixChoice(), row->mixSlider()}));
    EXPECT_EQ(row->GetItem(6)->GetWindow(), row->rightDisplay());
    EXPECT_EQ(row->GetItem(7)->GetWindow(), row->outputSelector());
    EXPECT_EQ(row->GetItem(2)->GetProportion(), 1);
    EXPECT_EQ(row->GetItem(6)->GetProportion(), 1);
    EXPECT_EQ(row->leftDisplay()->GetParent(), row->parent()) << "the widgets are children of the parent window";
    EXPECT_NE(dynamic_cast<LoopDropTarget*>(row->leftDisplay()->GetDropTarget()), nullptr);
}

// Each control's tooltip says what it does and its value, then how to bind it; a changed value
// shows at the next refresh.
TEST_F(ControlInstanceTest, EveryControlsTooltipSaysWhatItDoesItsValueAndHowToBindIt)
{
    const auto tip = [](const wxWindow* window) {
        const wxToolTip* toolTip = window->GetToolTip();
        return toolTip ? toolTip->GetTip() : wxString("(no tooltip)");
    };
    const wxString hint = "Drag a controller here from MIDI Input to play this with it";
    struct TipCase {
        const char* name;
        const wxWindow* window;
        std::vector<wxString> parts;
    };
    const std::vector<TipCase> cases = {
        {"Min", row->outputMinSlider(), {"Min: the lowest value the row sends, 0 of 1000", hint}},
        {"Max", row->outputMaxSlider(), {"Max: the highest value the row sends, 1000 of 1000 (CC value 127)", hint}},
        {"Mix", row->mixSlider(), {"Mix: ", "(Prv)", "0 of 1000", hint}},
        {"Rec", row->recToggle(), {"Rec: ", "4 passes", hint}},
        {"Drop", row->dropToggle(), {"Drop: ", hint}},
        {"Swap", row->swapToggle(), {"Swap: ", hint}},
        {"Clear", row->clearToggle(), {"Clear: ", hint}},
        {"Mute", row->muteToggle(), {"Mute: ", hint}},
        {"the loop length", row->beatsControl(), {"Loop length of the next recording: 4 beats"}},
        {"the output mode",
         row->mixChoice(),
         {"Output mode: Prv", "\nPrv: the recorded take (A)",
          "\nInvPrv: ", "\nAdd: ", "\nSub: ", "\nMul: ", "\nInvOut: the played loop upside down"}},
    };
    for (const TipCase& c : cases) {
        for (const wxString& part : c.parts)
            EXPECT_TRUE(tip(c.window).Contains(part))
                << c.name << "'s tooltip lacks \"" << part << "\": " << tip(c.window);
    }

    row->outputMinSlider()->SetValue(500);
    // The loop length as the user sets it: the box's value, and its event to the row.
    row->beatsControl()->SetValue(1);
    wxSpinEvent lengthChanged(wxEVT_SPINCTRL, row->beatsControl()->GetId());
    lengthChanged.SetEventObject(row->beatsControl());
    lengthChanged.SetPosition(1);
    row->beatsControl()->GetEventHandler()->ProcessEvent(lengthChanged);
    row->refreshDisplays();
    EXPECT_TRUE(
        tip(row->outputMinSlider()).StartsWith("Min: the lowest value the row sends, 500 of 1000 (CC value 63)"))
        << tip(row->outputMinSlider());
    EXPECT_TRUE(tip(row->beatsControl()).Contains("1 beat")) << tip(row->beatsControl());
    ASSERT_TRUE(row->outputMinSlider()->SetBinding("MIDI/IN/Pads/CH1/CC7"));
    EXPECT_TRUE(tip(row->outputMinSlider()).EndsWith("\nMIDI/IN/Pads/CH1/CC7"))
        << "the binding follows the description";
    EXPECT_TRUE(tip(row->outputMinSlider()).StartsWith("Min: ")) << tip(row->outputMinSlider());
}

TEST_F(ControlInstanceTest, StartsUnboundWithTheDefaultSettings)
{
    ControlInstance* fresh = addRow();
    // Nothing is stored under this prefix after the reset, so each value checked below is the
    // default used for a missing key.
    fresh->loadSettings(config(), "GUI/CTRL/7/");

    EXPECT_EQ(fresh->input1Selector()->bindingPath(), "");
    EXPECT_EQ(fresh->outputSelector()->bindingPath(), "");
    EXPECT_EQ(fresh->recToggle()->bindingPath(), "");
    EXPECT_EQ(fresh->beatsControl()->GetValue(), 4);
    EXPECT_EQ(fresh->engine().recordPosition().beatCount, 4u);
    EXPECT_EQ(fresh->engine().autoMode(), AutoMode::None);
    EXPECT_EQ(fresh->engine().interpolation(), 0);
    EXPECT_EQ(fresh->engine().takeCount(), 4u);
    EXPECT_EQ(fresh->outputMinSlider()->targetValue(), 0);
    EXPECT_EQ(fresh->outputMaxSlider()->targetValue(), 1000);
    EXPECT_EQ(fresh->mixSlider()->targetValue(), 0);
    EXPECT_EQ(fresh->mixChoice()->GetSelection(), 0);
    const wxArrayString items = fresh->mixChoice()->GetStrings();
    EXPECT_EQ(std::vector<wxString>(items.begin(), items.end()),
              (std::vector<wxString>{"Prv", "InvPrv", "Add", "Sub", "Mul", "InvOut"}));
    EXPECT_EQ(fresh->recToggle()->GetLabel(), "Rec");
    EXPECT_EQ(fresh->engine().recordCurve(), std::vector<float>(1024, 0.0f));
}

TEST_F(ControlInstanceTest, StoredNumbersOutsideTheirRangeAreHeldToIt)
{
    struct Case {
        const char* key;
        long stored;
        long loaded;
    };
    // Counts are held to the nearest end, 1 to 4 and 1 to 64, except that a negative take count
    // loads as 4 while 0 loads as 1. An unknown automatic mode is not held to the nearest one: 5
    // falls back to 0.
    const std::vector<Case> cases{
        {"RecordCount", 7, 4},    {"RecordCount", 0, 1},   {"RecordCount", -2, 4}, {"RecordCount", 2, 2},
        {"BeatCount", 99, 64},    {"BeatCount", 0, 1},     {"AutoMode", 5, 0},     {"AutoMode", 2, 2},
        {"Interpolation", -1, 0}, {"Interpolation", 1, 1},
    };
    for (const Case& c : cases) {
        // All cases use one prefix, so the key of the case before must be removed first.
        test::resetConfig();
        config().Write(prefix + c.key, c.stored);
        ControlInstance* loaded = addRow();
        loaded->loadSettings(config(), prefix);
        const wxString key = c.key;
        long value = 0;
        if (key == "RecordCount")
            value = loaded->engine().takeCount();
        else if (key == "BeatCount")
            value = loaded->beatsControl()->GetValue();
        else if (key == "AutoMode")
            value = static_cast<long>(loaded->engine().autoMode());
        else
            value = loaded->engine().interpolation();
        EXPECT_EQ(value, c.loaded) << c.key << " stored as " << c.stored;
    }
}

TEST_F(ControlInstanceTest, AStoredBeatCountSetsTheRecordSideOnly)
{
    config().Write(prefix + "BeatCount", 8L);
    row->loadSettings(config(), prefix);
    EXPECT_EQ(row->beatsControl()->GetValue(), 8);
    // Half a second per beat makes a loop of 4 beats 2 s long, so this tick falls within the first
    // loop.
    row->tick(1.0, 0.5);
    EXPECT_EQ(row->engine().recordPosition().beatCount, 8u);
    EXPECT_EQ(row->engine().outputPosition().beatCount, 4u) << "the output side keeps 4 beats until a Drop or Swap";
}

TEST_F(ControlInstanceTest, SavingAndLoadingAPrefixReproducesBindingsAndSettings)
{
    ASSERT_TRUE(row->input1Selector()->SetBinding("MIDI/IN/Pads/CH1/CC7"));
    ASSERT_TRUE(row->outputSelector()->SetBinding("MIDI/OUT/Synth/CH2/CC20"));
    ASSERT_TRUE(row->recToggle()->SetBinding("MIDI/IN/Pads/CH1/CC64"));
    ASSERT_TRUE(row->mixSlider()->SetBinding("MIDI/IN/Pads/CH3/CC1"));
    row->beatsControl()->SetValue(12);
    wxSpinEvent spun(wxEVT_SPINCTRL, row->beatsControl()->GetId());
    spun.SetPosition(12);
    row->beatsControl()->GetEventHandler()->ProcessEvent(spun);
    choose(Item::AutoSwap);
    choose(Item::InterpolationLinearLower);
    choose(Item::TakeCount3);
    row->saveSettings(config(), prefix);
    EXPECT_EQ(config().Read(prefix + "MIDI/Input2", "missing"), "") << "an unbound control is saved empty";

    ControlInstance* loaded = addRow();
    loaded->loadSettings(config(), prefix);
    EXPECT_EQ(loaded->input1Selector()->bindingPath(), "MIDI/IN/Pads/CH1/CC7");
    EXPECT_EQ(loaded->input2Selector()->bindingPath(), "");
    EXPECT_EQ(loaded->outputSelector()->bindingPath(), "MIDI/OUT/Synth/CH2/CC20");
    EXPECT_EQ(loaded->recToggle()->bindingPath(), "MIDI/IN/Pads/CH1/CC64");
    EXPECT_EQ(loaded->mixSlider()->bindingPath(), "MIDI/IN/Pads/CH3/CC1");
    EXPECT_EQ(loaded->dropToggle()->bindingPath(), "");
    EXPECT_EQ(loaded->beatsControl()->GetValue(), 12);
    EXPECT_EQ(loaded->engine().recordPosition().beatCount, 12u);
    EXPECT_EQ(loaded->engine().autoMode(), AutoMode::AutoSwap);
    EXPECT_EQ(loaded->engine().interpolation(), 2);
    EXPECT_EQ(loaded->engine().takeCount(), 3u);
}

TEST_F(ControlInstanceTest, TheMenuChecksTheCurrentChoices)
{
    // One mark per group; choosing another entry moves the group's mark and leaves the other
    // groups as they are.
    EXPECT_EQ(checked(row), (std::vector<Item>{Item::InterpolationNone, Item::AutoNone, Item::TakeCount4}));
    choose(Item::AutoSwap);
    choose(Item::InterpolationLinear);
    choose(Item::TakeCount2);
    EXPECT_EQ(checked(row), (std::vector<Item>{Item::InterpolationLinear, Item::AutoSwap, Item::TakeCount2}));
    EXPECT_EQ(row->engine().takeCount(), 2u);
}

// Soft takeover is on for a new row; the menu turns it off for the row's three sliders, and the
// row's settings keep it.
TEST_F(ControlInstanceTest, SoftTakeoverIsOnUntilTheMenuTurnsItOffAndIsStoredWithTheRow)
{
    // The temporary menu lives until the end of the return statement, so the item found in it can
    // still be asked there.
    const auto menuChecked = [](ControlInstance* of) {
        return of->createMenu()->FindItem(of->itemId(Item::SoftTakeover))->IsChecked();
    };
    EXPECT_TRUE(menuChecked(row));
    for (MidiSlider* slider : {row->outputMinSlider(), row->outputMaxSlider(), row->mixSlider()})
        EXPECT_TRUE(slider->softTakeover());
    choose(Item::SoftTakeover);
    EXPECT_FALSE(menuChecked(row));
    for (MidiSlider* slider : {row->outputMinSlider(), row->outputMaxSlider(), row->mixSlider()})
        EXPECT_FALSE(slider->softTakeover()) << "the menu item reaches every slider of the row";
    row->saveSettings(config(), prefix);

    ControlInstance* loaded = addRow();
    loaded->loadSettings(config(), prefix);
    EXPECT_FALSE(loaded->mixSlider()->softTakeover());
    EXPECT_FALSE(loaded->outputMinSlider()->softTakeover());
    EXPECT_FALSE(menuChecked(loaded));

    // Removes the stored "off", so the load below finds no key and has to use the default.
    test::resetConfig();
    ControlInstance* fresh = addRow();
    fresh->loadSettings(config(), prefix);
    EXPECT_TRUE(fresh->mixSlider()->softTakeover()) << "settings without the key keep it on";
}

// Undo and Redo of the row menu: enabled with a state to go to, carried out at the played loop's
// wrap.
TEST_F(ControlInstanceTest, TheMenuUndoesALoadedLoopAtTheWrapAndRedoesIt)
{
    const auto enabled = [&](Item item) { return row->createMenu()->FindItem(row->itemId(item))->IsEnabled(); };
    EXPECT_FALSE(enabled(Item::Undo));
    EXPECT_FALSE(enabled(Item::Redo));
    // One point at the middle of the loop. Its value holds across the wrap to the next loop, so
    // the curve reads 0.5 at index 0 as well.
    row->engine().buffer().take(0).load({{0.5, 0.5f}});
    // Tells the engine about the take filled directly above; this is the call after which the
    // curve is checked and Undo is found enabled.
    row->engine().loadedLoop();
    EXPECT_EQ(row->engine().recordCurve()[0], 0.5f);
    EXPECT_TRUE(enabled(Item::Undo));

    choose(Item::Undo);
    // With 4 beats of 0.5 s the loop wraps every 2 s. 1.0 is still in the first loop; the tick at
    // 2.1 is the first one past the wrap and carries the undo out.
    row->tick(1.0, 0.5);
    EXPECT_EQ(row->engine().recordCurve()[0], 0.5f) << "the undo waits for the played loop's wrap";
    row->tick(2.1, 0.5);
    EXPECT_EQ(row->engine().recordCurve()[0], 0.0f);
    EXPECT_FALSE(enabled(Item::Undo));
    EXPECT_TRUE(enabled(Item::Redo));

    choose(Item::Redo);
    // Moves to the end of the second loop, so that the tick at 4.1 crosses the next wrap at 4.0
    // and brings the redo.
    row->tick(3.9, 0.5);
    row->tick(4.1, 0.5);
    EXPECT_EQ(row->engine().recordCurve()[0], 0.5f);
}

// The row's toggles show their states on the controller's own output until the menu turns the
// row's feedback off, which the row's settings keep.
TEST_F(ControlInstanceTest, TogglesShowTheirStatesOnTheControllerUntilTheMenuTurnsFeedbackOff)
{
    // Input and output have the same name here, which gives the controller an output of its own to
    // show states on; the ports from SetUp do not match.
    test::resetMidi({"Pads"}, {"Pads"});
    ControlInstance* lit = addRow();
    const unsigned pads = test::outputPort(0);
    ASSERT_TRUE(lit->recToggle()->SetBinding("MIDI/IN/Pads/CH1/CC64"));
    // Packs a MIDI message with the status in the low byte: 0xB0 is a Control Change on channel 1,
    // then controller 64, then the value. For 127 the word is 0x7F40B0.
    const auto cc64 = [](std::uint32_t value) { return 0xB0u | (64u << 8) | (value << 16); };
    EXPECT_EQ(test::midiService().sentWords(pads), (std::vector<std::uint32_t>{cc64(0)})) << "the state on binding";

    lit->recToggle()->PostToggleState(true);
    // Each state is handled before the next is posted, so both must appear in the sent words.
    test::processPendingEvents();
    lit->recToggle()->PostToggleState(false);
    test::processPendingEvents();
    EXPECT_EQ(test::midiService().sentWords(pads), (std::vector<std::uint32_t>{cc64(0), cc64(127), cc64(0)}));

    const auto menuChecked = [](ControlInstance* of) {
        return of->createMenu()->FindItem(of->itemId(Item::Feedback))->IsChecked();
    };
    EXPECT_TRUE(menuChecked(lit));
    // The helper for menu choices acts on the fixture's own row, so the event for this row is made
    // here.
    wxCommandEvent off(wxEVT_MENU, lit->itemId(Item::Feedback));
    lit->leftDisplay()->GetEventHandler()->ProcessEvent(off);
    EXPECT_FALSE(menuChecked(lit));
    // Drops the three words sent so far; an empty list afterwards then means that nothing new was
    // sent.
    test::midiService().clearSent(pads);
    lit->recToggle()->PostToggleState(true);
    test::processPendingEvents();
    EXPECT_TRUE(test::midiService().sentWords(pads).empty()) << "the row's feedback is off";

    lit->saveSettings(config(), prefix);
    ControlInstance* loaded = addRow();
    loaded->loadSettings(config(), prefix);
    EXPECT_FALSE(menuChecked(loaded));
    EXPECT_FALSE(loaded->recToggle()->feedback().enabled());
    EXPECT_FALSE(loaded->muteToggle()->feedback().enabled());
}

TEST_F(ControlInstanceTest, SaveLoopIsEnabledOnlyWithARecordedTake)
{
    const auto saveEnabled = [&] { return row->createMenu()->FindItem(row->itemId(Item::SaveLoop))->IsEnabled(); };
    EXPECT_FALSE(saveEnabled());
    // Filling the take is enough here: the menu reads the buffer when it is built, and the engine
    // needs no notice.
    row->engine().buffer().take(0).load({{0.25, 0.5f}});
    EXPECT_TRUE(saveEnabled());
}

TEST_F(ControlInstanceTest, ChoosingAnInterpolationRendersTheRecordCurveAtOnce)
{
    // No tick and no notice to the engine follow, so it must be the menu choice that renders the
    // curve.
    row->engine().buffer().take(0).load({{0.25, 0.2f}, {0.75, 0.8f}});
    choose(Item::InterpolationLinear);
    const std::vector<float> curve = row->engine().recordCurve();
    EXPECT_NEAR(curve[0], 0.5f, 1e-6) << "the linear wrap segment from 0.8 down to 0.2 passes 0.5 at the start";
    // Index 511 of 1023 is position 0.4995, between the two points: 0.2 + 0.6 * 0.2495 / 0.5 gives
    // about 0.4994.
    EXPECT_NEAR(curve[511], 0.2f + 0.6f * (511.0f / 1023 - 0.25f) / 0.5f, 1e-5);
}

TEST_F(ControlInstanceTest, PressingRecClaimsTheBoundInputsUntilReleased)
{
    ASSERT_TRUE(row->input2Selector()->SetBinding("MIDI/IN/Pads/CH1/CC7"));
    MidiSystem& midi = wxGetApp().midiSystem();
    row->recToggle()->PostToggleState(true);
    ASSERT_TRUE(test::processEventsUntil([&] { return row->recToggle()->toggleState(); }));
    // The claims are made by the row's housekeeping, which the display tick runs.
    row->refreshDisplays();
    EXPECT_TRUE(midi.isClaimed("MIDI/IN/Pads/CH1/CC7"));

    row->recToggle()->PostToggleState(false);
    ASSERT_TRUE(test::processEventsUntil([&] { return !row->recToggle()->toggleState(); }));
    row->refreshDisplays();
    EXPECT_FALSE(midi.isClaimed("MIDI/IN/Pads/CH1/CC7"));
}

TEST_F(ControlInstanceTest, MixChoiceAndBeatsReachTheEngine)
{
    row->mixChoice()->SetSelection(3);
    // SetSelection raises no event in wx, so the choice is sent by hand. Index 3 is "Sub" in the
    // list of modes.
    wxCommandEvent choice(wxEVT_CHOICE, row->mixChoice()->GetId());
    choice.SetInt(3);
    row->mixChoice()->GetEventHandler()->ProcessEvent(choice);
    EXPECT_EQ(row->engine().mixMode(), 3);

    row->beatsControl()->SetValue(6);
    wxSpinEvent spin(wxEVT_SPINCTRL, row->beatsControl()->GetId());
    // The spin event carries the new count as its position, in agreement with the value set on the
    // control.
    spin.SetPosition(6);
    row->beatsControl()->GetEventHandler()->ProcessEvent(spin);
    EXPECT_EQ(row->engine().recordPosition().beatCount, 6u);
}

TEST_F(ControlInstanceTest, ARecordedInputIsDrawnInRedOnTheLeftDisplay)
{
    ASSERT_TRUE(row->input1Selector()->SetBinding("MIDI/IN/Pads/CH1/CC7"));
    // The display must be on screen before it is painted, as its pixels are read below.
    ASSERT_TRUE(test::processEventsUntil([&] { return row->leftDisplay()->IsShownOnScreen(); }));
    row->leftDisplay()->Refresh();
    row->leftDisplay()->Update();
    // Ticks 500 loops on (a loop is 2 s): far from the real time of the injected value, which is
    // then recorded at the latest tick's position whenever in the run this test comes.
    row->tick(1001.9, 0.5);
    row->recToggle()->PostToggleState(true);
    ASSERT_TRUE(test::processEventsUntil([&] { return row->recToggle()->toggleState(); }));
    // The tick before was at 1001.9 and the loop wraps at 1002, so this is the first tick after
    // the wrap, where the recording has begun.
    row->tick(1002.1, 0.5);
    ASSERT_TRUE(row->engine().recording());
    ASSERT_TRUE(test::injectControlChange(0, 1, 7, 127));
    // The value was recorded at 1002.1, position 0.05, and this tick moves on to 0.45. The quarter
    // of the width that is sampled below lies between them, where the recorded value is held.
    row->tick(1002.9, 0.5);
    test::processPendingEvents();
    row->refreshDisplays();

    const wxImage image = test::windowImage(row->leftDisplay());
    const int x = image.GetWidth() / 4;
    // Samples the row just below the top edge, where full scale is drawn: the injected 127 counts
    // as 1.0.
    EXPECT_EQ(wxColour(image.GetRed(x, 1), image.GetGreen(x, 1), image.GetBlue(x, 1)), wxColour(255, 0, 0))
        << "the latest value, 1.0, is outlined in red at the top";
}

TEST_F(ControlInstanceTest, ADroppedLoopNameGoesToTheRowsHandler)
{
    wxString dropped;
    row->setLoopDropHandler([&](ControlInstance& target, const wxString& name) {
        EXPECT_EQ(&target, row);
        dropped = name;
    });
    auto* target = dynamic_cast<LoopDropTarget*>(row->leftDisplay()->GetDropTarget());
    ASSERT_NE(target, nullptr);
    // The drop point is arbitrary; the handler is given the row and the name but no position.
    EXPECT_TRUE(target->OnDropText(3, 4, "groove"));
    EXPECT_EQ(dropped, "groove");
}

} // namespace
} // namespace rondel
