#include "app/FrameGeometry.h"
#include "mapping/MidiButton.h"
#include "mapping/WindowIds.h"
#include "midi/MidiDevice.h"
#include "tests/gui/FrameTestSupport.h"

#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/radiobut.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace rondel {
namespace {

using test::FrameTest;

// The accessors look their control up by id at each call and keep no pointer, so after a restart
// they address the frame that is open then.
class FrameSettingsTest : public FrameTest {
  protected:
    // Values go in as text, which lets a test store what a typed write could not, such as "3x" for
    // a number or "maybe" for a flag.
    void write(const wxString& key, const wxString& value) { config().Write(key, value); }
    void resetConfigTo(std::initializer_list<std::pair<const char*, wxString>> values)
    {
        // Clearing comes first, so a key that is not listed is absent and does not keep a value
        // from an earlier case.
        test::resetConfig();
        for (const auto& [key, value] : values)
            write(key, value);
    }

    wxCheckListBox* outputs() const { return find<wxCheckListBox>(RondelFrame::IdOutputList); }
    wxChoice* inputs() const { return find<wxChoice>(RondelFrame::IdInputChoice); }
    MidiButton* beat() const { return find<MidiButton>(RondelFrame::IdBeat); }
    MidiButton* theOne() const { return find<MidiButton>(RondelFrame::IdTheOne); }
    // False means only that the Input radio is off; it does not tell output mode from following
    // the transport.
    bool inputMode() const { return find<wxRadioButton>(RondelFrame::IdInputRadio)->GetValue(); }

    // storedLayout: the layout saved by a frame whose Tempo pane the user docked on the right.
    wxString storedLayoutWithTempoOnTheRight()
    {
        RondelFrame* frame = openFrame();
        // Right() only changes the pane's description; Update() applies it to the window. The
        // close then stores the layout, so the key is read last.
        frame->auiManager().GetPane("Pane2").Right();
        frame->auiManager().Update();
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
        // do not compile in a function that returns a wxString.
        EXPECT_TRUE(closeFrame());
        return readString("GUI/AUI");
    }
};

TEST_F(FrameSettingsTest, EmptyStoreStartsWithTheBuiltLayoutInOutputMode)
{
    RondelFrame* frame = openFrame({"In A", "In B"}, {"Out A", "Out B"});
    EXPECT_FALSE(frame->IsMaximized());
    EXPECT_EQ(config().ReadLong("GUI/AUI_VERSION", 0), 4);
    EXPECT_EQ(frame->auiManager().GetPane("Pane2").dock_direction, wxAUI_DOCK_LEFT);
    EXPECT_EQ(inputs()->GetSelection(), 0) << "the first input device is the clock input";
    for (unsigned i = 0; i < outputs()->GetCount(); ++i)
        EXPECT_FALSE(outputs()->IsChecked(i)) << "output " << i << " must not be a destination";
    EXPECT_FALSE(inputMode());
    EXPECT_EQ(frame->clockSource(), nullptr);
    EXPECT_TRUE(beat()->IsEnabled());
    EXPECT_FALSE(inputs()->IsEnabled());
}

TEST_F(FrameSettingsTest, LayoutIsRestoredOnlyUnderItsVersion)
{
    const wxString layout = storedLayoutWithTempoOnTheRight();
    ASSERT_TRUE(layout.StartsWith("layout2|"));

    struct VersionCase {
        const char* version;
        int expectedSide;
    };
    for (const VersionCase c : {VersionCase{"4", wxAUI_DOCK_RIGHT}, VersionCase{"3", wxAUI_DOCK_RIGHT},
                                VersionCase{"2", wxAUI_DOCK_LEFT}, VersionCase{"three", wxAUI_DOCK_LEFT}}) {
        resetConfigTo({{"GUI/AUI_VERSION", c.version}, {"GUI/AUI", layout}});
        RondelFrame* frame = openFrame();
        EXPECT_EQ(frame->auiManager().GetPane("Pane2").dock_direction, c.expectedSide) << "version " << c.version;
        EXPECT_EQ(readString("GUI/AUI_VERSION"), "4") << "version " << c.version;
        ASSERT_TRUE(closeFrame());
        if (c.expectedSide == wxAUI_DOCK_LEFT) {
            EXPECT_NE(readString("GUI/AUI"), layout)
                << "version " << c.version << ": the close stores the layout in use";
        }
    }
}

// A layout of version 3 held the MIDI map panes at their old height: it is loaded with them raised
// to the first window's height. A layout of this version keeps the height the user gave them.
TEST_F(FrameSettingsTest, LowerMapPanesOfTheLayoutBeforeAreRaisedAndTheUsersOwnHeightIsKept)
{
    const auto mapDock = [](RondelFrame& frame) {
        const wxAuiDockInfo* dock = frame.auiManager().dockOf("Pane3");
        return dock ? dock->size : -1;
    };
    RondelFrame* first = openFrame();
    const int firstHeight = mapDock(*first);
    ASSERT_GT(firstHeight, 250) << "the first window's MIDI panes; the test needs a screen of 1600 x 1000";
    ASSERT_TRUE(closeFrame());
    // layoutWith: the layout a frame saves with its MIDI panes at height and its Tempo pane docked
    // on the right.
    const auto layoutWith = [&](int height) {
        RondelFrame* frame = openFrame();
        frame->auiManager().GetPane("Pane2").Right();
        frame->auiManager().Update();
        frame->auiManager().dockOf("Pane3")->size = height;
        frame->auiManager().Update();
        EXPECT_TRUE(closeFrame());
        return readString("GUI/AUI");
    };
    struct HeightCase {
        const char* version;
        int stored;
        int expected;
    };
    for (const HeightCase c :
         {HeightCase{"3", 200, firstHeight}, HeightCase{"4", 200, 200},
          HeightCase{"3", firstHeight + 80, firstHeight + 80}, HeightCase{"4", firstHeight + 80, firstHeight + 80}}) {
        SCOPED_TRACE(std::string("version ") + c.version + ", stored " + std::to_string(c.stored) + " px");
        const wxString layout = layoutWith(c.stored);
        resetConfigTo({{"GUI/AUI_VERSION", c.version}, {"GUI/AUI", layout}});
        RondelFrame* frame = openFrame();
        EXPECT_EQ(frame->auiManager().GetPane("Pane2").dock_direction, wxAUI_DOCK_RIGHT) << "the layout was lost";
        EXPECT_EQ(mapDock(*frame), c.expected);
        ASSERT_TRUE(closeFrame());
    }
}

TEST_F(FrameSettingsTest, DamagedLayoutLeavesEveryPaneShown)
{
    for (const char* damaged : {"layout2|junk", "layout2|name=Pane1;state=0|", "nonsense"}) {
        resetConfigTo({{"GUI/AUI_VERSION", "4"}, {"GUI/AUI", damaged}});
        RondelFrame* frame = openFrame();
        const wxAuiPaneInfoArray& panes = frame->auiManager().GetAllPanes();
        for (size_t i = 0; i < panes.GetCount(); ++i)
            EXPECT_TRUE(panes[i].IsShown()) << panes[i].name << " hidden by layout " << damaged;
        EXPECT_EQ(frame->auiManager().GetPane("Pane3").dock_direction, wxAUI_DOCK_BOTTOM) << damaged;
        ASSERT_TRUE(closeFrame());
    }
}

TEST_F(FrameSettingsTest, ClockInputNamingAnAbsentDeviceFallsBackToTheFirstAndIsRewritten)
{
    // "Gone" matches neither device, so the choice falls to index 0, and the close stores that
    // device's name in place of the old one.
    write("MIDI/Clock/Input", "Gone");
    openFrame({"In A", "In B"}, {});
    EXPECT_EQ(inputs()->GetSelection(), 0);
    ASSERT_TRUE(closeFrame());
    EXPECT_EQ(readString("MIDI/Clock/Input"), "In A");
}

TEST_F(FrameSettingsTest, ClockInputIsLeftAloneWithoutInputDevices)
{
    // With no input device there is no name to store, so the close must leave the old one for a
    // time when the device is back.
    write("MIDI/Clock/Input", "Old");
    openFrame({}, {"Out A"});
    ASSERT_TRUE(closeFrame());
    EXPECT_EQ(readString("MIDI/Clock/Input"), "Old");
}

TEST_F(FrameSettingsTest, OutputsOfOneNameShareOneKeyAndTheLaterItemIsStored)
{
    // The key is built from the device name, so this one flag ticks both items.
    config().Write("MIDI/Clock/Twin", true);
    openFrame({}, {"Twin", "Twin"});
    EXPECT_TRUE(outputs()->IsChecked(0));
    EXPECT_TRUE(outputs()->IsChecked(1));
    EXPECT_EQ(system().output(0)->openCount(), 1u) << "a ticked output becomes a clock destination";

    // The first item stays ticked and the second does not. Both write to the same key, and the
    // false of the later item has to remain.
    outputs()->Check(1, false);
    ASSERT_TRUE(closeFrame());
    // The default is true, so a missing key would fail too.
    EXPECT_FALSE(config().ReadBool("MIDI/Clock/Twin", true));
}

TEST_F(FrameSettingsTest, InputModeIsRestoredWithTheNamedDeviceAsClockSource)
{
    write("MIDI/Clock/Input", "In B");
    config().Write("MIDI/Clock/IsInput", true);
    RondelFrame* frame = openFrame({"In A", "In B"}, {"Out A"});
    EXPECT_TRUE(inputMode());
    // ASSERT stops the test here, since the next line dereferences the pointer.
    ASSERT_NE(frame->clockSource(), nullptr);
    EXPECT_EQ(frame->clockSource()->name(), "In B");
    EXPECT_FALSE(outputs()->IsEnabled());

    ASSERT_TRUE(closeFrame());
    EXPECT_TRUE(config().ReadBool("MIDI/Clock/IsInput", false));
    EXPECT_EQ(readString("MIDI/Clock/Input"), "In B");
}

TEST_F(FrameSettingsTest, TempoSourceIsStoredByNameAndAnUnknownNameKeepsTheIsInputChoice)
{
    struct Case {
        const char* source; // stored "MIDI/Clock/Source" (nullptr: absent)
        const char* isInput;
        bool inputMode;
        const char* saved;
    };
    // The in-process MIDI service has no JACK transport: a stored transport choice starts the
    // internal clock, like a settings file from before the choice existed.
    for (const Case& c :
         {Case{nullptr, "1", true, "input"}, Case{nullptr, "0", false, "output"}, Case{"input", "0", true, "input"},
          Case{"output", "1", false, "output"}, Case{"jack-transport", "1", false, "output"},
          Case{"tape", "1", true, "input"}, Case{"", "0", false, "output"}, Case{"link", "1", false, "link"}}) {
        const std::string what = std::string("Source ") + (c.source ? c.source : "absent") + ", IsInput " + c.isInput;
        resetConfigTo({{"MIDI/Clock/IsInput", c.isInput}, {"MIDI/Clock/Input", "In A"}});
        if (c.source)
            write("MIDI/Clock/Source", c.source);
        openFrame({"In A"}, {"Out A"});
        auto* transport = find<wxRadioButton>(RondelFrame::IdTransportRadio);
        ASSERT_NE(transport, nullptr);
        EXPECT_FALSE(transport->IsEnabled()) << what << ": no JACK transport to follow";
        EXPECT_FALSE(transport->GetValue()) << what;
        EXPECT_EQ(inputMode(), c.inputMode) << what;
        EXPECT_EQ(find<wxRadioButton>(RondelFrame::IdLinkRadio)->GetValue(), std::string(c.saved) == "link") << what;
        ASSERT_TRUE(closeFrame());
        EXPECT_EQ(readString("MIDI/Clock/Source"), c.saved) << what;
        EXPECT_EQ(config().ReadBool("MIDI/Clock/IsInput", !c.inputMode), c.inputMode) << what;
    }
}

TEST_F(FrameSettingsTest, ActiveInputDevicesAreOpened)
{
    // The device name is part of the key, so the flag opens In B alone and In A stays closed.
    config().Write("MIDI/IN/In B/Active", true);
    openFrame({"In A", "In B"}, {});
    EXPECT_EQ(system().input(0)->openCount(), 0u);
    EXPECT_EQ(system().input(1)->openCount(), 1u);
}

TEST_F(FrameSettingsTest, TempoButtonBindingsSurviveARestartAndUnboundIsStoredEmpty)
{
    write("GUI/MIDI/Beat", "MIDI/IN/Pad/CH1/CC7");
    openFrame({"Pad"}, {});
    EXPECT_EQ(beat()->bindingPath(), "MIDI/IN/Pad/CH1/CC7");
    EXPECT_EQ(theOne()->bindingPath(), "");
    ASSERT_TRUE(closeFrame());
    EXPECT_EQ(readString("GUI/MIDI/Beat"), "MIDI/IN/Pad/CH1/CC7");
    EXPECT_EQ(readString("GUI/MIDI/TheOne"), "") << "an unbound button stores an empty path";

    // The second start reads the empty path the first close stored, a different case from the
    // first start, where the key was absent.
    openFrame({"Pad"}, {});
    EXPECT_EQ(theOne()->bindingPath(), "") << "an empty path binds nothing";
}

TEST_F(FrameSettingsTest, MaximisingIsRememberedAndRestoringDoesNotForgetIt)
{
    // IsMaximized is virtual in wxWidgets, so the flag decides the answer and the test does not
    // depend on a window manager that really maximises.
    struct MaximisableFrame : RondelFrame {
        using RondelFrame::RondelFrame;
        bool IsMaximized() const override { return maximised; }
        bool maximised = false;
    };
    MaximisableFrame* frame = openFrame<MaximisableFrame>();
    EXPECT_FALSE(config().HasEntry("GUI/Maximise")) << "nothing is written before the window is maximised";

    // The flag is set before the event is sent, so a handler that asks IsMaximized during the
    // event gets the matching answer.
    frame->maximised = true;
    wxMaximizeEvent maximise(frame->GetId());
    maximise.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(maximise);
    EXPECT_TRUE(config().ReadBool("GUI/Maximise", false));

    frame->maximised = false;
    // The return to normal size is played as a plain size event with the flag off again. The
    // stored true has to outlast it.
    wxSizeEvent restore(wxSize(400, 300), frame->GetId());
    frame->GetEventHandler()->ProcessEvent(restore);
    EXPECT_TRUE(config().ReadBool("GUI/Maximise", false)) << "restoring writes nothing";
}

TEST_F(FrameSettingsTest, DamagedValuesTakeTheirDefaultsAndTheOtherKeysStillApply)
{
    write("GUI/Maximise", "yes");
    write("GUI/AUI_VERSION", "3x");
    write("GUI/AUI", "layout2|junk");
    write("MIDI/Clock/IsInput", "2");
    write("MIDI/Clock/Out A", "maybe");
    write("MIDI/Clock/Out B", "1");
    write("MIDI/Clock/Input", "In B");
    write("MIDI/IN/In A/Active", "-1");
    write("GUI/MIDI/Beat", "MIDI/OUT/Out A/CH1/CC7");
    write("GUI/MIDI/TheOne", "MIDI/IN/In A/CH99/CC7");

    RondelFrame* frame = openFrame({"In A", "In B"}, {"Out A", "Out B"});
    EXPECT_FALSE(inputMode()) << "a damaged mode is output mode";
    EXPECT_FALSE(outputs()->IsChecked(0)) << "a damaged destination flag is false";
    EXPECT_TRUE(outputs()->IsChecked(1)) << "a good destination flag still applies";
    EXPECT_EQ(inputs()->GetSelection(), 1) << "a good clock input still applies";
    EXPECT_EQ(system().input(0)->openCount(), 0u) << "a damaged Active flag is false";
    EXPECT_EQ(beat()->bindingPath(), "") << "an output path cannot bind BEAT";
    EXPECT_EQ(theOne()->bindingPath(), "") << "a malformed path binds nothing";
    EXPECT_EQ(readString("GUI/AUI_VERSION"), "4") << "a damaged version counts as another version";
    const wxAuiPaneInfoArray& panes = frame->auiManager().GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); ++i)
        EXPECT_TRUE(panes[i].IsShown()) << panes[i].name;
}

TEST_F(FrameSettingsTest, NamesAreStoredAndMatchedAsWritten)
{
    // wxConfig by default replaces $NAME in strings it reads with the environment variable. With
    // that in force the name would no longer match the device, and the selection would fall back
    // to 0.
    write("MIDI/Clock/Input", "$HOME port");
    openFrame({"In A", "$HOME port"}, {});
    EXPECT_EQ(inputs()->GetSelection(), 1) << "a stored name must not be read as an environment variable";
}

TEST_F(FrameSettingsTest, SendClockIsStoredAsZeroOrOneAndRestoredInOutputMode)
{
    openFrame({}, {"Out A"});
    auto* send = find<wxCheckBox>(RondelFrame::IdSendClock);
    // SetValue sends no event in wxWidgets, so the click that follows has to deliver it to the
    // frame's handler.
    send->SetValue(true);
    click(RondelFrame::IdSendClock, wxEVT_CHECKBOX, 1);
    ASSERT_TRUE(closeFrame());
    EXPECT_EQ(readString("MIDI/Clock/Send"), "1");

    // Sending is switched off by hand, so the check after the restart can pass only if the new
    // frame turns it on from the stored "1".
    system().internalClock().setSendEnabled(false);
    openFrame({}, {"Out A"});
    // Looked up again because the earlier pointer belongs to the closed frame.
    send = find<wxCheckBox>(RondelFrame::IdSendClock);
    EXPECT_TRUE(send->IsChecked()) << "the send-clock choice was lost at the restart";
    EXPECT_TRUE(system().internalClock().sendEnabled()) << "the restored choice does not send";
    EXPECT_FALSE(find<wxWindow>(RondelFrame::IdOutputRadio)->IsEnabled()) << "sending locks the tempo source";
    EXPECT_FALSE(find<wxWindow>(RondelFrame::IdOutputList)->IsEnabled());

    send->SetValue(false);
    click(RondelFrame::IdSendClock, wxEVT_CHECKBOX, 0);
    ASSERT_TRUE(closeFrame());
    EXPECT_EQ(readString("MIDI/Clock/Send"), "0");
}

TEST_F(FrameSettingsTest, ImmediateModeIsKeptAndADamagedValueLeavesItOff)
{
    openFrame();
    auto* immediate = find<wxCheckBox>(windowid::ImmediateMode);
    EXPECT_FALSE(immediate->IsChecked()) << "Immediate Mode is on without a stored choice";
    immediate->SetValue(true);
    ASSERT_TRUE(closeFrame());
    EXPECT_EQ(readString("GUI/ImmediateMode"), "1");
    openFrame();
    EXPECT_TRUE(find<wxCheckBox>(windowid::ImmediateMode)->IsChecked()) << "Immediate Mode was lost at the restart";
    ASSERT_TRUE(closeFrame());

    resetConfigTo({{"GUI/ImmediateMode", "yes"}});
    openFrame();
    EXPECT_FALSE(find<wxCheckBox>(windowid::ImmediateMode)->IsChecked()) << "a damaged value turned it on";
    ASSERT_TRUE(closeFrame());
}

TEST_F(FrameSettingsTest, SendClockIsNotRestoredInInputModeNorFromADamagedValue)
{
    // The first pair has a good Send value but input mode; the second has output mode but a Send
    // value that is no flag. Each has one reason not to send.
    for (const auto& [isInput, sendValue] : {std::pair<const char*, const char*>{"1", "1"}, {"0", "yes"}}) {
        resetConfigTo({{"MIDI/Clock/IsInput", isInput}, {"MIDI/Clock/Send", sendValue}});
        system().internalClock().setSendEnabled(false);
        openFrame({"In A"}, {"Out A"});
        EXPECT_FALSE(find<wxCheckBox>(RondelFrame::IdSendClock)->IsChecked())
            << "IsInput " << isInput << ", Send " << sendValue;
        EXPECT_FALSE(system().internalClock().sendEnabled()) << "IsInput " << isInput << ", Send " << sendValue;
        ASSERT_TRUE(closeFrame());
    }
}

TEST_F(FrameSettingsTest, WindowPlaceAndSizeSurviveARestart)
{
    RondelFrame* frame = openFrame();
    const wxRect chosen(40, 30, 900, 600); // inside the smallest test display
    frame->SetSize(chosen);
    // The window system may apply a new size later, so events are handled until the frame reports
    // it. The ASSERT then keeps a display that refused the size from looking like a storage fault.
    test::processEventsUntil([&] { return frame->GetRect() == chosen; });
    ASSERT_EQ(frame->GetRect(), chosen) << "the test display did not take the size";
    ASSERT_TRUE(closeFrame());
    EXPECT_EQ(config().ReadLong("GUI/Left", 0), 40);
    EXPECT_EQ(config().ReadLong("GUI/Top", 0), 30);
    EXPECT_EQ(config().ReadLong("GUI/Width", 0), 900);
    EXPECT_EQ(config().ReadLong("GUI/Height", 0), 600);

    // Opened on the store the first frame left behind, without a reset, so the rectangle has to
    // come from those four keys.
    frame = openFrame();
    EXPECT_EQ(frame->GetRect(), chosen);
}

// The name only labels the failure messages; the rectangle is what gets stored before the start.
struct StoredPlace {
    const char* name;
    wxRect stored;
};

TEST_F(FrameSettingsTest, AStoredPlaceOffTheScreenOrTooLargeIsBroughtBackOntoIt)
{
    const wxRect area = wxDisplay(0u).GetClientArea();
    // The first two places have an ordinary size and only need moving, while the third also has to
    // shrink. All are measured from the actual work area, so they hold on any test display.
    const std::vector<StoredPlace> places = {
        {"far right and below", wxRect(area.GetRight() + 500, area.GetBottom() + 500, 800, 600)},
        {"left of and above", wxRect(-3000, -2000, 800, 600)},
        {"larger than the screen", wxRect(0, 0, area.width + 900, area.height + 700)},
    };
    for (const StoredPlace& place : places) {
        test::resetConfig();
        FrameGeometry::write(config(), place.stored);
        RondelFrame* frame = openFrame();
        EXPECT_TRUE(area.Contains(frame->GetRect()))
            << place.name << ": the window stands at (" << frame->GetRect().x << ", " << frame->GetRect().y << ") "
            << frame->GetRect().width << " x " << frame->GetRect().height;
        // Each side is limited separately. On a work area of 1280 x 720 the third place is stored
        // as 2180 x 1420 and opens at 1280 x 720, while 800 x 600 stays as it is.
        EXPECT_EQ(frame->GetSize(),
                  wxSize(std::min(place.stored.width, area.width), std::min(place.stored.height, area.height)))
            << place.name;
        ASSERT_TRUE(closeFrame());
    }
}

TEST_F(FrameSettingsTest, ADamagedStoredPlaceGivesTheFirstStartSize)
{
    const wxRect area = wxDisplay(0u).GetClientArea();
    // One value is no number, one is a number but no usable height, and one is a number far off
    // any screen.
    for (const auto& [key, value] :
         {std::pair<const char*, const char*>{"GUI/Width", "wide"}, {"GUI/Height", "0"}, {"GUI/Left", "999999999"}}) {
        test::resetConfig();
        // A good place is written first and then a single key is spoiled. That one key discards
        // the whole place: with only Left damaged, the good 500 x 400 is not used either.
        FrameGeometry::write(config(), wxRect(10, 10, 500, 400));
        write(key, value);
        RondelFrame* frame = openFrame();
        EXPECT_EQ(frame->GetSize(), FrameGeometry::firstSize(area)) << key << " = " << value;
        ASSERT_TRUE(closeFrame());
    }
}

} // namespace
} // namespace rondel
