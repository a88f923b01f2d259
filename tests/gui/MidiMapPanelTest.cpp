// The MIDI map panels: the Devices branches built from device and controller notices, the
// activity display, device marking, the drag payload, and a panel destroyed while values arrive.

#include "tests/gui/MapPanelFixture.h"

#include <wx/textctrl.h>
#include <wx/tooltip.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace rondel {
namespace {

using test::injectControlChange;
using test::processEventsUntil;
using test::processPendingEvents;

// The tests name ports by index, and with the default ports input 0 is Pad, input 1 is Keys and
// output 0 is Synth. A controller item appears only after its port is open and a value has come
// in, so the input tests call openPad() before touch().
class MidiMapPanelTest : public test::MapPanelFixture {
  protected:
    wxTreeCtrl& inputTree() { return m_input->tree(); }
    wxTreeCtrl& outputTree() { return m_output->tree(); }
    wxTreeItemId padItem() { return childLabelled(inputTree(), m_input->devicesBranch(), "Pad"); }

    // touch: one Control Change on the opened Pad, then waits until its controller item exists.
    wxTreeItemId touch(int channel, int controller)
    {
        // EXPECT is used here because a fatal ASSERT can only stand in a function that returns
        // void, and this one returns an item.
        EXPECT_TRUE(injectControlChange(0, channel, controller, 64)) << "the Pad port must be open";
        // The key names the port by its index, not its label, so it matches the same 0 that the
        // value was injected on.
        const ItemKey key = itemkey::controller(0, channel, controller);
        // Injecting the value does not build the item itself. The panel does that when the GUI
        // thread handles the notice, so events must run before the item can be looked up.
        EXPECT_TRUE(processEventsUntil([&] { return m_input->itemOf(key).IsOk(); }))
            << "no item for channel " << channel << ", controller " << controller;
        // After a timeout this is an invalid id, which is why callers that go on to use the item
        // check IsOk() first.
        return m_input->itemOf(key);
    }

    // A fatal failure here leaves only this helper, and the calling test goes on. The check in
    // touch() then reports that the port is not open.
    void openPad() { ASSERT_TRUE(inputDevice(0)->open()); }
    void TearDown() override
    {
        // Gives back the open reference taken by openPad(). The count is tested first because some
        // tests never open Pad, and the destruction test has already closed it. Checking
        // inputCount() first keeps inputDevice(0) from being asked for when there are no inputs.
        if (system().inputCount() > 0 && inputDevice(0)->openCount() > 0)
            inputDevice(0)->close();
        MapPanelFixture::TearDown();
    }
};

TEST_F(MidiMapPanelTest, BranchesAndDeviceItemsOfBothPanels)
{
    startPanels();
    EXPECT_EQ(inputTree().GetItemText(inputTree().GetRootItem()), "MIDI Input");
    EXPECT_EQ(outputTree().GetItemText(outputTree().GetRootItem()), "MIDI Output");
    EXPECT_EQ(labels(inputTree(), inputTree().GetRootItem()), (std::vector<std::string>{"Devices", "Controllers"}));
    EXPECT_EQ(labels(outputTree(), outputTree().GetRootItem()), (std::vector<std::string>{"Devices", "Controllers"}));
    EXPECT_EQ(labels(inputTree(), m_input->devicesBranch()), (std::vector<std::string>{"Pad", "Keys"}));
    EXPECT_EQ(labels(outputTree(), m_output->devicesBranch()), (std::vector<std::string>{"Synth"}));
    EXPECT_EQ(m_input->GetId(), 10011);
    EXPECT_EQ(m_output->GetId(), 10012);
    EXPECT_EQ(inputTree().GetId(), 10013);
    EXPECT_EQ(outputTree().GetId(), 10014);
    EXPECT_TRUE(inputTree().HasFlag(wxTR_EDIT_LABELS)) << "input labels are editable in place";
    EXPECT_FALSE(outputTree().HasFlag(wxTR_EDIT_LABELS)) << "output labels are not";

    // Nothing has marked a device as active at this point, so both items must have the grey that
    // MarkActiveDevice() later turns to black.
    for (const auto& item : children(inputTree(), m_input->devicesBranch()))
        EXPECT_EQ(inputTree().GetItemTextColour(item), wxColour(192, 192, 192))
            << inputTree().GetItemText(item) << " is not enabled and shows light grey";
}

TEST_F(MidiMapPanelTest, FirstControlChangeAddsAVisibleBoldControllerUntilASecondAfterTheLastValue)
{
    startPanels();
    openPad();
    // Taken before the controller item exists, so that the later comparison shows whether adding
    // and scrolling to the item moved the selection.
    const wxTreeItemId selected = inputTree().GetSelection();
    const wxTreeItemId controller = touch(5, 7);
    ASSERT_TRUE(controller.IsOk());

    const wxTreeItemId channel = inputTree().GetItemParent(controller);
    EXPECT_EQ(inputTree().GetItemText(channel), "CH 05");
    EXPECT_EQ(inputTree().GetItemParent(channel), padItem());
    EXPECT_EQ(inputTree().GetItemText(controller), "CC 007");
    const MidiTreeData* data = MidiTreeData::of(inputTree(), controller);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->channelNumber, 5);
    EXPECT_EQ(data->controllerNumber, 7);
    EXPECT_EQ(data->device, inputDevice(0));
    EXPECT_TRUE(inputTree().IsVisible(controller)) << "the new controller is scrolled into view";
    EXPECT_EQ(inputTree().GetSelection(), selected) << "the new controller is not selected";

    // Sweeps are given a time instead of reading the clock, so the test can place them exactly
    // around the one-second limit without waiting. This first one comes at an age of zero seconds.
    const double first = data->lastActivity;
    m_input->SweepActivity(first);
    EXPECT_TRUE(inputTree().IsBold(controller)) << "bold at the first sweep after a value";

    // The second value has to restart the second that the item stays bold. The same data pointer
    // is read again afterwards, since the value updates the item's data in place.
    ASSERT_TRUE(injectControlChange(0, 5, 7, 65));
    processPendingEvents();
    const double last = data->lastActivity;
    ASSERT_GE(last, first);
    EXPECT_EQ(m_input->activityList().size(), 1u) << "an item is listed once however many values it received";
    // The two sweeps sit one millisecond on either side of the limit, counted from the last value:
    // 0.999 s keeps the item bold, while 1.001 s ends it and takes the item off the activity list.
    m_input->SweepActivity(last + 0.999);
    EXPECT_TRUE(inputTree().IsBold(controller)) << "still bold less than a second after the last value";
    m_input->SweepActivity(last + 1.001);
    EXPECT_FALSE(inputTree().IsBold(controller)) << "not bold a second after the last value";
    EXPECT_TRUE(m_input->activityList().empty());
}

TEST_F(MidiMapPanelTest, APortThatComesShowsUpAndOneThatGoesIsShownAbsentUntilItReturns)
{
    startPanels({"Pad", "Keys"}, {"Synth"});
    // The first argument picks the direction, true for an input port and false for an output port.
    test::addMidiPort(true, "Drums");
    test::addMidiPort(false, "Sampler");
    // The new ports reach the trees in two steps: refresh() makes the system look at the ports
    // again, and the panels add their items when the queued notices are handled. Reading the
    // labels before both are done would show the old list.
    system().refresh();
    processPendingEvents();
    EXPECT_EQ(labels(inputTree(), m_input->devicesBranch()), (std::vector<std::string>{"Pad", "Keys", "Drums"}));
    EXPECT_EQ(labels(outputTree(), m_output->devicesBranch()), (std::vector<std::string>{"Synth", "Sampler"}));

    // Index 0 is Pad among the inputs and Synth among the outputs, so one call to refresh() covers
    // a loss in each direction.
    test::setMidiPortPresent(true, 0, false);
    test::setMidiPortPresent(false, 0, false);
    system().refresh();
    processPendingEvents();
    // An absent port keeps its item and its place in the branch, and only the label changes.
    // Removing the item would also lose the channels and controllers below it.
    EXPECT_EQ(labels(inputTree(), m_input->devicesBranch()),
              (std::vector<std::string>{"Pad (absent)", "Keys", "Drums"}));
    EXPECT_EQ(labels(outputTree(), m_output->devicesBranch()), (std::vector<std::string>{"Synth (absent)", "Sampler"}));
    // Fetched by position because the label is now "Pad (absent)", which padItem() does not ask
    // for.
    const MidiTreeData* pad = MidiTreeData::of(inputTree(), children(inputTree(), m_input->devicesBranch())[0]);
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->device, inputDevice(0)) << "the absent port's item lost its device";

    test::setMidiPortPresent(true, 0, true);
    test::setMidiPortPresent(false, 0, true);
    system().refresh();
    processPendingEvents();
    // The returned port takes over its old item: the suffix goes, the order stays, and no second
    // Pad or Synth is added.
    EXPECT_EQ(labels(inputTree(), m_input->devicesBranch()), (std::vector<std::string>{"Pad", "Keys", "Drums"}));
    EXPECT_EQ(labels(outputTree(), m_output->devicesBranch()), (std::vector<std::string>{"Synth", "Sampler"}));
}

// Counts the activity notices the input panel handles (bound after the panel's own handler, so
// called first; it lets the notice go on).
class NoticeCounter {
  public:
    explicit NoticeCounter(wxWindow* panel)
        : m_panel(panel)
    {
        m_panel->Bind(ControllerActivityEvent, &NoticeCounter::onNotice, this);
    }
    // Unbinding needs the same event, method and object as the Bind call. The panel must still
    // exist at this point, so a counter has to go before the panel it watches.
    ~NoticeCounter() { m_panel->Unbind(ControllerActivityEvent, &NoticeCounter::onNotice, this); }
    int count() const { return m_count; }

  private:
    void onNotice(wxCommandEvent& event)
    {
        ++m_count;
        // Without Skip() the notice would end here and the panel's own handler would not run, so
        // the counter would change the behaviour it is measuring.
        event.Skip();
    }
    wxWindow* m_panel;
    int m_count = 0;
};

// Controllers sending far faster than the GUI thread handles notices: each has at most one notice
// waiting, so the event queue and the activity list stay as small as the tree, and a value after
// the notice was handled queues the next one.
TEST_F(MidiMapPanelTest, ValuesFasterThanTheGuiLeaveOneNoticePerController)
{
    startPanels();
    openPad();
    const wxTreeItemId first = touch(5, 7);
    const wxTreeItemId second = touch(5, 8);
    ASSERT_TRUE(first.IsOk() && second.IsOk());
    // Handles whatever touch() left in the queue before the counter is attached, so the count
    // starts with no old notices waiting.
    processPendingEvents();
    NoticeCounter notices(m_input);

    constexpr int Values = 5000;
    // The loop runs on the GUI thread and handles no events, so every notice queued by these 10000
    // values is still waiting when it ends. The remainder keeps each value within 0 to 127.
    for (int i = 0; i < Values; ++i) {
        ASSERT_TRUE(injectControlChange(0, 5, 7, i % 128));
        ASSERT_TRUE(injectControlChange(0, 5, 8, i % 128));
    }
    processPendingEvents();
    EXPECT_EQ(notices.count(), 2) << Values << " values on each of two controllers queued " << notices.count()
                                  << " activity notices; one per controller may wait";
    EXPECT_EQ(m_input->activityList().size(), 2u) << "the activity list names each active item once";

    const MidiTreeData* data = MidiTreeData::of(inputTree(), first);
    ASSERT_NE(data, nullptr);
    // Remembered so that the check below can tell that the later value did not set the activity
    // time back.
    const double before = data->lastActivity;
    ASSERT_TRUE(injectControlChange(0, 5, 7, 1));
    processPendingEvents();
    EXPECT_EQ(notices.count(), 3) << "a value after the notice was handled must queue the next notice";
    EXPECT_GE(data->lastActivity, before);
    // The sweep is timed from the first controller's latest value. The second controller's last
    // value is slightly older, from the loop above, so half a second leaves room for that gap
    // within the one-second limit.
    m_input->SweepActivity(data->lastActivity + 0.5);
    EXPECT_TRUE(inputTree().IsBold(first) && inputTree().IsBold(second)) << "both controllers show as active";
}

TEST_F(MidiMapPanelTest, ItemsSortByLabel)
{
    startPanels();
    openPad();
    // The touches come in the reverse of the sorted order, so a tree that simply appended its
    // items would fail both checks.
    touch(16, 20);
    touch(16, 3);
    touch(2, 1);
    ASSERT_TRUE(padItem().IsOk());
    EXPECT_EQ(labels(inputTree(), padItem()), (std::vector<std::string>{"CH 02", "CH 16"}))
        << "a channel touched later but lower sorts first";
    // The zeros in the labels make text order equal number order: "CC 003" sorts before "CC 020",
    // whereas "CC 3" would sort after "CC 20".
    const wxTreeItemId channel16 = childLabelled(inputTree(), padItem(), "CH 16");
    EXPECT_EQ(labels(inputTree(), channel16), (std::vector<std::string>{"CC 003", "CC 020"}))
        << "two controllers of one channel share its item, sorted";
}

TEST_F(MidiMapPanelTest, OutputDeviceShowsEveryChannelAndController)
{
    startPanels();
    const wxTreeItemId synth = childLabelled(outputTree(), m_output->devicesBranch(), "Synth");
    ASSERT_TRUE(synth.IsOk());
    // No value has been sent or received, yet the output items are expected in full: 16 channels
    // of 128 controllers, 2048 controller items for one device. Input items, by contrast, appear
    // as values arrive.
    const auto channels = children(outputTree(), synth);
    // Fatal, because the loop below indexes the list without checking its size again.
    ASSERT_EQ(channels.size(), 16u);
    for (int c = 1; c <= 16; ++c) {
        // Channel numbers start at 1 and the list at 0, so channel 16 is at index 15. Controller
        // numbers start at 0 and need no shift.
        const wxTreeItemId channel = channels[static_cast<std::size_t>(c - 1)];
        EXPECT_EQ(outputTree().GetItemText(channel), wxString::Format("CH %02d", c));
        const auto controllers = children(outputTree(), channel);
        ASSERT_EQ(controllers.size(), 128u) << "channel " << c;
        for (int n = 0; n < 128; ++n) {
            const wxTreeItemId item = controllers[static_cast<std::size_t>(n)];
            const MidiTreeData* data = MidiTreeData::of(outputTree(), item);
            ASSERT_NE(data, nullptr);
            ASSERT_EQ(outputTree().GetItemText(item), wxString::Format("CC %03d", n)) << "channel " << c;
            ASSERT_EQ(data->channelNumber, c);
            ASSERT_EQ(data->controllerNumber, n);
            ASSERT_EQ(data->device, outputDevice(0));
        }
    }
}

TEST_F(MidiMapPanelTest, DragCarriesTheControllerPathWithoutLeadingZeros)
{
    startPanels();
    openPad();
    const wxTreeItemId controller = touch(5, 7);
    // The payload is built from the numbers in the item's data, not from the labels: "CH 05" and
    // "CC 007" give CH5 and CC7.
    EXPECT_EQ(PanelMidi::DragPayload(MidiTreeData::of(inputTree(), controller)), "MIDI/IN/Pad/CH5/CC7");

    const wxTreeItemId synth = childLabelled(outputTree(), m_output->devicesBranch(), "Synth");
    const wxTreeItemId channel16 = childLabelled(outputTree(), synth, "CH 16");
    const wxTreeItemId cc0 = childLabelled(outputTree(), channel16, "CC 000");
    EXPECT_EQ(PanelMidi::DragPayload(MidiTreeData::of(outputTree(), cc0)), "MIDI/OUT/Synth/CH16/CC0");

    // This data belongs to no tree item, which shows that the payload depends on the device,
    // channel and controller alone. Input 1 is Keys.
    const MidiTreeData control = [&] {
        MidiTreeData data(3, inputDevice(1));
        data.controllerNumber = 64;
        return data;
    }();
    EXPECT_EQ(PanelMidi::DragPayload(&control), "MIDI/IN/Keys/CH3/CC64") << "a Control with a controller drags";
}

TEST_F(MidiMapPanelTest, ItemsWithoutAControllerStartNoDrag)
{
    startPanels();
    struct Case {
        const char* what;
        int channel;
        int controller;
        bool device;
    };
    // Channel 0 and controller -1 stand for "none". A payload needs a device, a channel from 1 to
    // 16 and a controller, and each case breaks at least one of these. The last has all three, but
    // its channel is one past the end.
    const Case cases[] = {
        {"a device item", 0, -1, true},
        {"a channel item", 5, -1, true},
        {"a Controller", 0, -1, true},
        {"a Control without a controller number", 5, -1, true},
        {"a Control without a channel", 0, 7, true},
        {"a Control without a device", 5, 7, false},
        {"an item on channel 17", 17, 7, true},
    };
    for (const Case& c : cases) {
        // The device flag chooses between Pad and a null device, so the missing-device case
        // differs from a draggable item in that one respect.
        MidiTreeData data(c.channel, c.device ? inputDevice(0) : nullptr);
        data.controllerNumber = c.controller;
        EXPECT_TRUE(PanelMidi::DragPayload(&data).empty()) << c.what << " must not start a drag";
    }
    EXPECT_TRUE(PanelMidi::DragPayload(nullptr).empty()) << "an item without data must not start a drag";
}

TEST_F(MidiMapPanelTest, DeviceMarkedActiveBeforeItsItemExistsShowsBlack)
{
    startPanels({"Pad", "Keys"}, {}, false);
    // The mark comes before the queue is handled, so the panel has to keep the name and apply the
    // colour when it builds the Keys item.
    m_input->MarkActiveDevice("Keys");
    processPendingEvents();

    const wxTreeItemId keys = childLabelled(inputTree(), m_input->devicesBranch(), "Keys");
    ASSERT_TRUE(keys.IsOk());
    EXPECT_EQ(inputTree().GetItemTextColour(keys), *wxBLACK);
    EXPECT_EQ(inputTree().GetItemTextColour(padItem()), wxColour(192, 192, 192)) << "Pad was not marked";

    // Now the item exists, so the colour must change within the call. No events are handled before
    // the check.
    m_input->MarkActiveDevice("Pad");
    EXPECT_EQ(inputTree().GetItemTextColour(padItem()), *wxBLACK) << "marking an existing item";
}

// itemPath: an item's labels from below its branch down to it ("Synth/CH 02/CC 074"); "-" for none.
std::string itemPath(const wxTreeCtrl& tree, wxTreeItemId item)
{
    std::string path;
    for (; item.IsOk() && tree.GetItemParent(item).IsOk() && tree.GetItemParent(tree.GetItemParent(item)).IsOk();
         item = tree.GetItemParent(item))
        path = tree.GetItemText(item).utf8_string() + (path.empty() ? "" : "/" + path);
    return path.empty() ? "-" : path;
}

// typeKey: a key pressed in the tree at timeMs, as the toolkit delivers it; true when the tree
// took it (a digit), false when it goes on to the tree's own handling.
bool typeKey(wxTreeCtrl& tree, int keyCode, long timeMs)
{
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = keyCode;
    key.SetTimestamp(static_cast<long>(timeMs));
    key.SetEventObject(&tree);
    return tree.GetEventHandler()->ProcessEvent(key);
}

TEST_F(MidiMapPanelTest, DigitsTypedInATreeJumpToThatControllerOnTheChannelInView)
{
    startPanels({"Pad"}, {"Synth", "Drums"});
    wxTreeCtrl& output = outputTree();
    const wxTreeItemId synth = childLabelled(output, m_output->devicesBranch(), "Synth");
    const wxTreeItemId channel2 = childLabelled(output, synth, "CH 02");
    ASSERT_TRUE(channel2.IsOk());
    output.SelectItem(channel2);

    EXPECT_TRUE(typeKey(output, '7', 1000)) << "a digit is the jump's, not the tree's type-ahead";
    EXPECT_EQ(itemPath(output, output.GetSelection()), "Synth/CH 02/CC 007");
    EXPECT_TRUE(typeKey(output, WXK_NUMPAD4, 1300));
    EXPECT_EQ(itemPath(output, output.GetSelection()), "Synth/CH 02/CC 074") << "7 then 4 typed together is 74";
    EXPECT_TRUE(output.IsVisible(output.GetSelection())) << "the controller is scrolled into view";
    EXPECT_TRUE(typeKey(output, '5', 2400));
    EXPECT_EQ(itemPath(output, output.GetSelection()), "Synth/CH 02/CC 005") << "after a pause 5 is a new number";
    EXPECT_FALSE(typeKey(output, WXK_DOWN, 2500)) << "other keys go on to the tree";
    EXPECT_FALSE(typeKey(output, 'c', 2600)) << "letters keep the tree's own type-ahead";

    openPad();
    touch(5, 7);
    touch(5, 20);
    touch(2, 20);
    touch(2, 30);
    wxTreeCtrl& input = inputTree();
    input.SelectItem(m_input->itemOf(itemkey::controller(0, 5, 7)));
    typeKey(input, '2', 5000);
    typeKey(input, '0', 5100);
    EXPECT_EQ(itemPath(input, input.GetSelection()), "Pad/CH 05/CC 020") << "the channel in view comes first";
    typeKey(input, '3', 7000);
    typeKey(input, '0', 7100);
    EXPECT_EQ(itemPath(input, input.GetSelection()), "Pad/CH 02/CC 030") << "then the device's other channels";
    typeKey(input, '9', 9000);
    EXPECT_EQ(itemPath(input, input.GetSelection()), "Pad/CH 02/CC 030")
        << "a controller the port never sent leaves the selection";
}

TEST_F(MidiMapPanelTest, TheOutputControllerFieldFindsTheControllerAsItIsTyped)
{
    startPanels({}, {"Synth", "Drums"});
    wxTreeCtrl& tree = outputTree();
    wxTextCtrl* field = m_output->controllerField();
    ASSERT_NE(field, nullptr);
    struct FieldCase {
        const char* text;
        const char* selected; // the item selected afterwards
        bool red;             // the field says it names no controller
        const char* tip;      // a part of the field's tooltip
    };
    const std::vector<FieldCase> cases{
        {"74", "Synth/CH 01/CC 074", false, "drag it onto a row's output"},
        {"ch 3 cc 10", "Synth/CH 03/CC 010", false, "Found"},
        {"99", "Synth/CH 03/CC 099", false, "Found"},
        {"200", "Synth/CH 03/CC 099", true, "0 to 127"},
        {"ch 17 cc 1", "Synth/CH 03/CC 099", true, "1 to 16"},
        {"volume", "Synth/CH 03/CC 099", true, "Type a controller number"},
        {"", "Synth/CH 03/CC 099", false, "Find an output controller"},
    };
    const wxColour normal = field->GetBackgroundColour();
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        field->SetValue(c.text);
        EXPECT_EQ(itemPath(tree, tree.GetSelection()), c.selected);
        EXPECT_EQ(field->GetBackgroundColour() != normal, c.red);
        ASSERT_NE(field->GetToolTip(), nullptr);
        EXPECT_TRUE(field->GetToolTip()->GetTip().Contains(c.tip)) << field->GetToolTip()->GetTip();
    }
    tree.SelectItem(childLabelled(tree, m_output->devicesBranch(), "Drums"));
    field->SetValue("7");
    EXPECT_EQ(itemPath(tree, tree.GetSelection()), "Drums/CH 01/CC 007") << "on the device selected";
}

TEST_F(MidiMapPanelTest, DestroyingAPanelWhileValuesArriveCrashesNothing)
{
    // Whether a notice is in flight at the moment of destruction depends on timing, so the race is
    // run three times, each with new panels.
    for (int round = 0; round < 3; ++round) {
        startPanels({"Pad"}, {});
        openPad();
        // Both variables are shared with the player thread, which holds them by reference. They
        // are declared before it and outlive its join().
        std::atomic<bool> stop = false;
        std::atomic<unsigned> delivered = 0;
        // 128 controllers, so new-controller and activity notices mix. Faster than any MIDI cable
        // (10000 messages a second), yet slow enough for the GUI thread to keep up with, so
        // handling the queued events ends.
        std::thread player([&] {
            // Each channel gets a run of 32 controllers before the next one, and the pattern
            // repeats after 128 messages. For example, i = 37 gives channel 1 + 37 / 32 = 2 and
            // controller 37 % 32 = 5.
            for (unsigned i = 0; !stop.load(); ++i) {
                if (injectControlChange(0, static_cast<int>(1 + (i / 32) % 4), static_cast<int>(i % 32),
                                        static_cast<int>(i % 100)))
                    delivered.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        // With 100 of the 128 controllers active, the panel is well into its work, and the frame
        // is destroyed while values are still coming.
        ASSERT_TRUE(processEventsUntil([&] { return m_input->activityList().size() >= 100; }))
            << "the panel must be building controller items";

        // Destroys the panels along with their frame. m_input must not be used after this until
        // startPanels() sets it again in the next round.
        m_frame.reset();
        // Read after the destruction, so the 500 further messages counted below were all delivered
        // with no panel left to take them.
        const unsigned afterDestruction = delivered.load();
        ASSERT_TRUE(processEventsUntil([&] { return delivered.load() > afterDestruction + 500; }))
            << "values must keep arriving after the panel is gone";
        stop = true;
        // The thread is joined before the queue is drained, so nothing new can be queued and this
        // last pass meets any notice left over from the destroyed panel.
        player.join();
        processPendingEvents();
        // Balances openPad() in this round. Without it the open count would grow with each round.
        inputDevice(0)->close();
    }
}

} // namespace
} // namespace rondel
