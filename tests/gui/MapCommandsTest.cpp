// The map commands, run through the same code as the context menu (BuildMapMenu for the entries,
// OnMapCommand for a chosen entry) with their modal dialogs answered by wxTEST_DIALOG.

#include "mapping/MapCommands.h"
#include "mapping/ControllerMap.h"
#include "tests/gui/MapPanelFixture.h"

#include <wx/choicdlg.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

#include <wx/testing.h>

#include <optional>

namespace rondel::test {

// MapDialogHook: test failures for unexpected or missing dialogs, and an unexpected dialog is
// cancelled instead of being shown.
class MapDialogHook : public wxTestingModalHook {
  public:
    using wxTestingModalHook::wxTestingModalHook;

  protected:
    // From a modal hook, wxID_NONE means "show the dialog as usual", which would block the test
    // run waiting for a user. Other results, the ids chosen by the expectations, pass through
    // unchanged.
    int Enter(wxDialog* dialog) override
    {
        const int result = wxTestingModalHook::Enter(dialog);
        return result == wxID_NONE ? wxID_CANCEL : result;
    }
    // ADD_FAILURE records the failure without leaving the function, so the test goes on and its
    // later checks still report.
    void ReportFailure(const wxString& message) override { ADD_FAILURE() << message.utf8_string(); }
};

} // namespace rondel::test

#undef wxTEST_DIALOG_HOOK_CLASS
// wxTEST_DIALOG names its hook class through this macro at the place of use, so redefining it
// after wx/testing.h still takes effect below. The name is fully qualified because the macro
// expands inside other namespaces.
#define wxTEST_DIALOG_HOOK_CLASS rondel::test::MapDialogHook

namespace rondel {
namespace {

using test::MapDialogHook;

// SeenDialog: what a dialog showed.
struct SeenDialog {
    wxString caption;
    wxString message;
    // Filled by TextEntry: the text the dialog offered before the answer replaced it.
    wxString value;
    wxArrayString choices;
    // Filled by Choice. The start value of -1 differs from index 0, so a check for 0 shows that
    // the dialog really had its first entry selected.
    int selection = -1;
    // Filled by Confirm. An answer writes just the fields its dialog kind has, so an object used
    // for several dialogs keeps the other fields from before.
    long style = 0;
};

// Collects the labels depth first and joins them with line breaks, a label ahead of those nested
// in it. A prompt the dialog has split over several labels therefore reads as one text, and a
// window without labels gives an empty one.
wxString staticTexts(wxWindow* window)
{
    wxString text;
    for (wxWindow* child : window->GetChildren()) {
        if (auto* label = dynamic_cast<wxStaticText*>(child))
            text += (text.empty() ? "" : "\n") + label->GetLabel();
        const wxString inner = staticTexts(child);
        if (!inner.empty())
            text += (text.empty() ? "" : "\n") + inner;
    }
    return text;
}

// Depth-first search that returns the first list box below window, or nullptr when there is none;
// window itself is not tested.
wxListBox* findListBox(wxWindow* window)
{
    for (wxWindow* child : window->GetChildren()) {
        if (auto* list = dynamic_cast<wxListBox*>(child))
            return list;
        if (wxListBox* inner = findListBox(child))
            return inner;
    }
    return nullptr;
}

// TextEntry: answers a text entry dialog with a text (none: keeps the initial value) and a button.
class TextEntry : public wxExpectModalBase<wxTextEntryDialog, TextEntry> {
  public:
    explicit TextEntry(std::optional<wxString> answer, int button = wxID_OK, SeenDialog* seen = nullptr)
        : m_answer(std::move(answer))
        , m_button(button)
        , m_seen(seen)
    {
    }

  protected:
    int OnInvoked(wxTextEntryDialog* dialog) const override
    {
        // Read before SetValue below, so value holds what the dialog proposed and not the test's
        // answer.
        if (m_seen) {
            m_seen->caption = dialog->GetTitle();
            m_seen->message = staticTexts(dialog);
            m_seen->value = dialog->GetValue();
        }
        // No answer keeps the proposed text, which is how a test accepts a default name; an answer
        // of an empty string would clear the field instead.
        if (m_answer)
            dialog->SetValue(*m_answer);
        return m_button;
    }

  private:
    std::optional<wxString> m_answer;
    int m_button;
    // Not owned and may be null. The caller's object must live until the dialog has been answered;
    // OnInvoked is const but can still write through the pointer.
    SeenDialog* m_seen;
};

// Choice: answers a single-choice dialog with a selection and a button.
class Choice : public wxExpectModalBase<wxSingleChoiceDialog, Choice> {
  public:
    explicit Choice(int selection, int button = wxID_OK, SeenDialog* seen = nullptr)
        : m_selection(selection)
        , m_button(button)
        , m_seen(seen)
    {
    }

  protected:
    int OnInvoked(wxSingleChoiceDialog* dialog) const override
    {
        if (m_seen) {
            m_seen->caption = dialog->GetTitle();
            m_seen->message = staticTexts(dialog);
            // Taken before SetSelection below, so it is the entry the dialog had preselected.
            m_seen->selection = dialog->GetSelection();
            if (wxListBox* list = findListBox(dialog))
                m_seen->choices = list->GetStrings();
        }
        // Set even when the button is Cancel, so a cancelled dialog carries a changed selection
        // and the test can show that the command ignores it.
        dialog->SetSelection(m_selection);
        return m_button;
    }

  private:
    int m_selection;
    int m_button;
    SeenDialog* m_seen;
};

// Confirm: answers a message dialog with a button.
class Confirm : public wxExpectModalBase<wxMessageDialog, Confirm> {
  public:
    explicit Confirm(int button, SeenDialog* seen = nullptr)
        : m_button(button)
        , m_seen(seen)
    {
    }

  protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        if (m_seen) {
            m_seen->caption = dialog->GetCaption();
            m_seen->message = dialog->GetMessage();
            // Keeps the style flags, from which a test can tell which buttons the message has and
            // which of them is the default.
            m_seen->style = dialog->GetMessageDialogStyle();
        }
        return m_button;
    }

  private:
    int m_button;
    SeenDialog* m_seen;
};

// Lives outside the fixture because countBell receives no argument through which it could reach a
// test object; SetUp sets it back to 0 for the next test.
int g_bells = 0;
void countBell()
{
    ++g_bells;
}

// Converts to std::string so that lists compare directly with literal vectors and a failure prints
// readable text.
std::vector<std::string> strings(const wxArrayString& texts)
{
    std::vector<std::string> result;
    for (const wxString& text : texts)
        result.push_back(text.utf8_string());
    return result;
}

// A separator becomes "-", so an expected list also fixes where the separators stand.
std::vector<std::string> entryLabels(const std::vector<MapMenuEntry>& entries)
{
    std::vector<std::string> texts;
    for (const MapMenuEntry& entry : entries)
        texts.push_back(entry.id == wxID_SEPARATOR ? "-" : entry.label.utf8_string());
    return texts;
}

// Runs commands on the input panel without showing a popup menu. menu() builds the entries for an
// item and leaves that menu open; run() then sends an entry's id to the command handler. The id
// alone does not say which item is meant, since the panel remembers it from the menu, so menu() or
// command() has to come before run().
class MapCommandsTest : public test::MapPanelFixture {
  protected:
    void SetUp() override
    {
        // The settings are cleared before the panels are built, as the input panel is handed the
        // config on construction.
        test::resetConfig();
        startPanels();
        g_bells = 0;
        // The bell that was installed is kept so TearDown can put it back; otherwise later tests
        // in the process would go on counting here.
        m_previousBell = SetMapBell(&countBell);
    }

    void TearDown() override
    {
        // Needs the panel, so it has to run before the base TearDown destroys the frame that owns
        // it.
        EndMapMenu(*m_input);
        SetMapBell(m_previousBell);
        // A device counts its opens, and a test may leave it open through touch() or "Enable".
        // Closing repeats until close() returns false, and it happens before the base class
        // replaces the ports.
        for (unsigned i = 0; i < system().inputCount(); ++i)
            while (inputDevice(i)->close()) {
            }
        MapPanelFixture::TearDown();
    }

    wxTreeCtrl& tree() { return m_input->tree(); }
    wxTreeItemId branch() { return m_input->controllersBranch(); }
    wxTreeItemId add(const wxTreeItemId& parent, const wxString& label, int channel, int controller,
                     std::shared_ptr<MidiDevice> device)
    {
        return addItem(tree(), parent, label, channel, controller, std::move(device));
    }

    std::vector<MapMenuEntry> menu(const wxTreeItemId& item)
    {
        // Ends a menu left open by an earlier call, so that its learn targets and id block do not
        // carry over into the new one.
        EndMapMenu(*m_input);
        return BuildMapMenu(tree(), branch(), *m_input, m_input->devicesBranch(), item);
    }

    // command: the id of the entry labelled label in item's menu (the menu stays open).
    wxWindowID command(const wxTreeItemId& item, const wxString& label)
    {
        // Labels are compared in full, including the trailing dots. When none matches, the failure
        // is recorded and wxID_NONE is returned, so the calling test carries on.
        for (const MapMenuEntry& entry : menu(item))
            if (entry.label == label)
                return entry.id;
        ADD_FAILURE() << "no entry " << label.utf8_string() << " in the menu of "
                      << tree().GetItemText(item).utf8_string();
        return wxID_NONE;
    }

    // Calls the handler directly instead of queuing the event, so the dialogs open and are
    // answered before run() returns, inside the wxTEST_DIALOG around it.
    void run(wxWindowID id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        OnMapCommand(*m_input, event);
    }

    // touch: opens Pad, sends one Control Change and waits for its controller item.
    wxTreeItemId touch(int channel, int controller)
    {
        // Opens the device only when it is closed, so repeated touches do not raise its open
        // count.
        if (inputDevice(0)->openCount() == 0) {
            EXPECT_TRUE(inputDevice(0)->open());
        }
        EXPECT_TRUE(test::injectControlChange(0, channel, controller, 1));
        const ItemKey key = itemkey::controller(0, channel, controller);
        // The controller item appears through event handling some time after the message is
        // injected, so the wait ends as soon as the panel knows the key. On a timeout the returned
        // id is not IsOk().
        EXPECT_TRUE(test::processEventsUntil([&] { return m_input->itemOf(key).IsOk(); }));
        return m_input->itemOf(key);
    }

    MapBell m_previousBell = nullptr;
};

TEST_F(MapCommandsTest, MenuEntriesDependOnWhereTheItemSits)
{
    // The controller number tells the levels apart in these maps: -1 for a Controller or a
    // Channel, a real number such as 74 for a Control.
    const auto controller = add(branch(), "Box", 0, -1, inputDevice(0));
    const auto channel = add(controller, "Lead (5)", 5, -1, inputDevice(0));
    const auto control = add(channel, "Cut", 5, 74, inputDevice(0));
    const auto pad = childLabelled(tree(), m_input->devicesBranch(), "Pad");

    struct Case {
        const char* what;
        wxTreeItemId item;
        std::vector<std::string> entries;
    };
    // Pad has not been opened in this test, hence "Enable". The last two rows expect no entries,
    // so items outside the map and its devices get no menu.
    const Case cases[] = {
        {"the Controllers branch", branch(), {"Add Controller..."}},
        {"a Controller", controller, {"Add Channel...", "Set MIDI Device...", "-", "Rename...", "Delete..."}},
        {"a Channel", channel, {"Set MIDI Channel...", "Rename...", "Delete..."}},
        {"a Control", control, {"Rename...", "Delete..."}},
        {"a closed input device", pad, {"Enable", "-", "Feedback to..."}},
        {"the Devices branch", m_input->devicesBranch(), {}},
        {"the hidden root", tree().GetRootItem(), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(entryLabels(menu(c.item)), c.entries) << c.what;
}

TEST_F(MapCommandsTest, DuplicateControllerNameRingsAndAsksAgainUntilCancelled)
{
    add(branch(), "Pad", 0, -1, nullptr);
    SeenDialog first;
    SeenDialog retry;
    // One id serves both runs below, because the menu stays open and the panel still refers to the
    // branch.
    const wxWindowID id = command(branch(), "Add Controller...");
    // The first two answers are refused and ring the bell twice; the third dialog is cancelled,
    // which ends the asking.
    wxTEST_DIALOG(run(id), TextEntry("Pad", wxID_OK, &first), TextEntry("Pad", wxID_OK),
                  TextEntry(std::nullopt, wxID_CANCEL, &retry));

    EXPECT_EQ(first.message, "Enter the controllers name");
    EXPECT_EQ(first.caption, "Add Controller");
    EXPECT_EQ(first.value, "");
    EXPECT_EQ(g_bells, 2) << "every refused name rings the bell";
    EXPECT_EQ(retry.message, "That contoller already exists") << "the error stays the message of every retry";
    EXPECT_EQ(retry.caption, "Add Controller");
    EXPECT_EQ(retry.value, "Pad") << "the rejected name is filled in";
    EXPECT_EQ(labels(tree(), branch()), (std::vector<std::string>{"Pad"})) << "Cancel adds nothing";

    wxTEST_DIALOG(run(id), TextEntry("Pad"), TextEntry("Drums"));
    EXPECT_EQ(mapText(tree(), branch()), "Drums[0/0,-1];Pad[0/0,-1];") << "a unique name is added, sorted";
}

TEST_F(MapCommandsTest, RenamingAControllerToItsOwnNameChangesNothing)
{
    // The check for duplicates has to leave out the item being renamed: "Box" exists, but it is
    // this very item, so no bell rings and no second dialog opens.
    const auto box = add(branch(), "Box", 0, -1, nullptr);
    add(branch(), "Pad", 0, -1, nullptr);
    SeenDialog seen;
    wxTEST_DIALOG(run(command(box, "Rename...")), TextEntry("Box", wxID_OK, &seen));
    EXPECT_EQ(g_bells, 0);
    EXPECT_EQ(seen.message, "Enter the new controller name");
    EXPECT_EQ(seen.caption, "Rename Controller");
    EXPECT_EQ(seen.value, "Box");
    EXPECT_EQ(labels(tree(), branch()), (std::vector<std::string>{"Box", "Pad"}));

    // "Zoo" belongs after "Pad", so the new order shows that a rename sorts the branch again.
    wxTEST_DIALOG(run(command(box, "Rename...")), TextEntry("Zoo"));
    EXPECT_EQ(labels(tree(), branch()), (std::vector<std::string>{"Pad", "Zoo"})) << "renamed and sorted";
}

TEST_F(MapCommandsTest, AddChannelIsNumberedByEverythingBelowTheController)
{
    const auto box = add(branch(), "Box", 0, -1, inputDevice(0));
    const auto channel = add(box, "Lead (5)", 5, -1, inputDevice(0));
    add(channel, "Cut", 5, 74, inputDevice(0));
    add(channel, "Res", 5, 71, inputDevice(0));
    {
        // A hook without expectations turns any dialog into a failure. The braces limit it to this
        // one command.
        MapDialogHook noDialog(__FILE__, __LINE__, "AddChannel");
        run(command(box, "Add Channel..."));
    }
    // Lead, Cut and Res are three items below Box, so the new Channel is called "CH 3"; counting
    // Channels alone would give 1. The "(0)" is its unassigned MIDI channel, and it has no ",dev"
    // because adding a Channel does not copy the device.
    EXPECT_EQ(mapText(tree(), box), "CH 3 (0)[0/0,-1];Lead (5)[5/5,-1,dev]{Cut[5/5,74,dev];Res[5/5,71,dev];};");
}

TEST_F(MapCommandsTest, SetChannelCopiesTheControllersDeviceEvenWhenUnassigned)
{
    const auto box = add(branch(), "Box", 0, -1, inputDevice(0));
    // Starts without a device although Box has one, so a ",dev" in the result can only come from
    // the command.
    const auto channel = add(box, "CH 0 (0)", 0, -1, nullptr);
    SeenDialog seen;
    wxTEST_DIALOG(run(command(channel, "Set MIDI Channel...")), Choice(0, wxID_OK, &seen));
    EXPECT_EQ(seen.caption, "Set MIDI Channel");
    EXPECT_EQ(seen.message, "Choose MIDI channel");
    EXPECT_EQ(seen.selection, 0);
    // One unassigned entry plus the 16 MIDI channels, so an index equals its channel number:
    // Choice(3) selects channel 3.
    ASSERT_EQ(seen.choices.size(), 17u);
    EXPECT_EQ(seen.choices[0], "0 (Unassigned)");
    EXPECT_EQ(seen.choices[1], "1");
    EXPECT_EQ(seen.choices[16], "16");
    EXPECT_EQ(mapText(tree(), box), "CH 0 (0)[0/0,-1,dev];");

    wxTEST_DIALOG(run(command(channel, "Set MIDI Channel...")), Choice(3));
    // The name "CH 0" stays; just the number in brackets follows the new channel.
    EXPECT_EQ(mapText(tree(), box), "CH 0 (3)[3/3,-1,dev];");
    wxTEST_DIALOG(run(command(channel, "Set MIDI Channel...")), Choice(12, wxID_CANCEL));
    EXPECT_EQ(mapText(tree(), box), "CH 0 (3)[3/3,-1,dev];") << "Cancel changes nothing";
}

TEST_F(MapCommandsTest, RenamingAChannelKeepsItsNumberAndRenamingAControlSorts)
{
    const auto box = add(branch(), "Box", 0, -1, nullptr);
    const auto lead = add(box, "Lead (5)", 5, -1, nullptr);
    add(box, "Keys (2)", 2, -1, nullptr);
    const auto cut = add(lead, "Cut", 5, 74, nullptr);
    add(lead, "Res", 5, 71, nullptr);
    SeenDialog seen;
    wxTEST_DIALOG(run(command(lead, "Rename...")), TextEntry("Bass line", wxID_OK, &seen));
    // The label "Lead (5)" is taken apart for the dialog and the number is put back afterwards, so
    // the user edits the name alone.
    EXPECT_EQ(seen.value, "Lead") << "the dialog offers the name without the number";
    EXPECT_EQ(seen.caption, "Rename Channel");
    EXPECT_EQ(labels(tree(), box), (std::vector<std::string>{"Bass line (5)", "Keys (2)"}));

    // Cut stood before Res; as "Z" it has to move behind it, which shows the sorting.
    wxTEST_DIALOG(run(command(cut, "Rename...")), TextEntry("Z", wxID_OK, &seen));
    EXPECT_EQ(seen.value, "Cut");
    EXPECT_EQ(seen.caption, "Rename Control");
    EXPECT_EQ(labels(tree(), lead), (std::vector<std::string>{"Res", "Z"}));
}

TEST_F(MapCommandsTest, DeleteAsksWithCancelAsTheDefault)
{
    struct Case {
        const char* what;
        // How many levels the target lies below a Controller. It is also the number of items left
        // after the deletion: removing the Channel (1) leaves Box, removing the Control (2) leaves
        // Box and Lead.
        int depth;
        const char* message;
        const char* caption;
    };
    const Case cases[] = {
        {"Controller", 0, "Delete Controller Box?", "Delete Controller"},
        {"Channel", 1, "Delete Channel Lead?", "Delete Channel?"},
        {"Control", 2, "Delete Control Cut?", "Delete Control?"},
    };
    for (const Case& c : cases) {
        // The previous case has deleted part of the map, so it is built anew and the remaining
        // counts start from the same three items.
        tree().DeleteChildren(branch());
        const wxTreeItemId box = add(branch(), "Box", 0, -1, nullptr);
        const wxTreeItemId channel = add(box, "Lead (5)", 5, -1, nullptr);
        const wxTreeItemId control = add(channel, "Cut", 5, 74, nullptr);
        const wxTreeItemId target = c.depth == 0 ? box : c.depth == 1 ? channel : control;
        const std::string before = mapText(tree(), branch());

        SeenDialog seen;
        wxTEST_DIALOG(run(command(target, "Delete...")), Confirm(wxID_CANCEL, &seen));
        EXPECT_EQ(seen.message, c.message) << c.what;
        EXPECT_EQ(seen.caption, c.caption) << c.what;
        EXPECT_TRUE(seen.style & wxCANCEL_DEFAULT) << c.what << ": Cancel must be the default button";
        EXPECT_TRUE((seen.style & wxOK) && (seen.style & wxCANCEL)) << c.what;
        EXPECT_EQ(mapText(tree(), branch()), before) << c.what << ": Cancel keeps the item";

        wxTEST_DIALOG(run(command(target, "Delete...")), Confirm(wxID_OK));
        // Counted recursively, so a child surviving its deleted parent would show up here.
        EXPECT_EQ(tree().GetChildrenCount(branch(), true), static_cast<std::size_t>(c.depth))
            << c.what << " and everything below it is deleted";
        // A remembered id of a deleted item would be stale for the next command, so the panel must
        // have dropped it.
        EXPECT_FALSE(m_input->menuItem().IsOk()) << "the deleted item is forgotten";
    }
}

TEST_F(MapCommandsTest, SetDeviceOffersTheDevicesOfTheSameMap)
{
    const auto box = add(branch(), "Box", 0, -1, nullptr);
    const auto channel = add(box, "Lead (5)", 5, -1, nullptr);
    SeenDialog seen;
    // Entry 0 is "<Unassigned>", so entry n stands for device n - 1: choosing 2 sets input 1,
    // "Keys".
    wxTEST_DIALOG(run(command(box, "Set MIDI Device...")), Choice(2, wxID_OK, &seen));
    EXPECT_EQ(seen.caption, "Choose MIDI device");
    EXPECT_EQ(seen.message, "Choose MIDI device");
    EXPECT_EQ(strings(seen.choices), (std::vector<std::string>{"<Unassigned>", "Pad", "Keys"}));
    EXPECT_EQ(MidiTreeData::of(tree(), box)->device, inputDevice(1));
    EXPECT_EQ(MidiTreeData::of(tree(), channel)->device, nullptr) << "only the Controller changes";

    wxTEST_DIALOG(run(command(box, "Set MIDI Device...")), Choice(0));
    EXPECT_EQ(MidiTreeData::of(tree(), box)->device, nullptr) << "<Unassigned> empties the device";

    // menu() and run() work on the input panel, so the output panel's menu is built and run by
    // hand here.
    wxTreeCtrl& output = m_output->tree();
    const auto synthBox = addItem(output, m_output->controllersBranch(), "Synth box", 0, -1, nullptr);
    const auto entries =
        BuildMapMenu(output, m_output->controllersBranch(), *m_output, m_output->devicesBranch(), synthBox);
    ASSERT_EQ(entryLabels(entries)[1], "Set MIDI Device...");
    const auto runOnOutput = [&] {
        wxCommandEvent event(wxEVT_MENU, entries[1].id);
        OnMapCommand(*m_output, event);
    };
    wxTEST_DIALOG(runOnOutput(), Choice(1, wxID_OK, &seen));
    EXPECT_EQ(strings(seen.choices), (std::vector<std::string>{"<Unassigned>", "Synth"}));
    EXPECT_EQ(MidiTreeData::of(output, synthBox)->device, outputDevice(0));
    // TearDown ends the input panel's menu only, so this one is ended here.
    EndMapMenu(*m_output);
}

// "Feedback to..." on an input device routes the lights of its controllers to the output chosen,
// or back to the output of the same name.
TEST_F(MapCommandsTest, FeedbackToRoutesAnInputsFeedbackToTheChosenOutput)
{
    const auto pad = childLabelled(tree(), m_input->devicesBranch(), "Pad");
    SeenDialog seen;
    wxTEST_DIALOG(run(command(pad, "Feedback to...")), Choice(1, wxID_OK, &seen));
    EXPECT_EQ(seen.caption, "Feedback to");
    EXPECT_EQ(strings(seen.choices), (std::vector<std::string>{"The output of the same name (Pad)", "Synth"}));
    // The route is stored by name, while outputFor resolves that name to the device object; both
    // sides are checked.
    EXPECT_EQ(system().feedbackRoutes().route("Pad"), "Synth");
    EXPECT_EQ(system().feedbackRoutes().outputFor("Pad"), outputDevice(0));

    wxTEST_DIALOG(run(command(pad, "Feedback to...")), Choice(1, wxID_CANCEL));
    EXPECT_EQ(system().feedbackRoutes().route("Pad"), "Synth") << "Cancel changes nothing";
    wxTEST_DIALOG(run(command(pad, "Feedback to...")), Choice(0));
    EXPECT_EQ(system().feedbackRoutes().route("Pad"), "") << "back to the output of the same name";
    // With the route cleared, "Pad" is looked up among the outputs, and the fixture set up only
    // "Synth".
    EXPECT_FALSE(system().feedbackRoutes().outputFor("Pad")) << "there is no output named Pad";
}

TEST_F(MapCommandsTest, LearnAddsATouchedControllerAsANamedControl)
{
    const auto box = add(branch(), "Box", 0, -1, nullptr);
    // The order of the setup matters: Box gets its device first, because setting the MIDI channel
    // further down copies the Controller's device to the Channel, and learning needs both to match
    // the touched controller.
    wxTEST_DIALOG(run(command(box, "Set MIDI Device...")), Choice(1));
    {
        MapDialogHook noDialog(__FILE__, __LINE__, "AddChannel");
        run(command(box, "Add Channel..."));
    }
    // Nothing lies below Box yet, so the first Channel is numbered 0.
    const auto channel = childLabelled(tree(), box, "CH 0 (0)");
    wxTEST_DIALOG(run(command(channel, "Set MIDI Channel...")), Choice(5));
    wxTEST_DIALOG(run(command(channel, "Rename...")), TextEntry("Lead"));

    const wxTreeItemId knob = touch(5, 7);
    ASSERT_TRUE(knob.IsOk());
    const auto entries = menu(knob);
    ASSERT_EQ(entryLabels(entries), (std::vector<std::string>{"Add to Box/Lead..."}));
    ASSERT_EQ(m_input->learnTargets().size(), 1u);

    SeenDialog seen;
    // No text is given, so OK accepts the proposed "New Control".
    wxTEST_DIALOG(run(entries[0].id), TextEntry(std::nullopt, wxID_OK, &seen));
    EXPECT_EQ(seen.caption, "Enter Control Name");
    EXPECT_EQ(seen.message, "Enter Control Name");
    EXPECT_EQ(seen.value, "New Control");
    // Targets and ids belong to the open menu, so they can be checked for release only after it
    // has ended.
    EndMapMenu(*m_input);
    EXPECT_TRUE(m_input->learnTargets().empty());
    EXPECT_EQ(m_input->learnFirstId(), wxID_NONE) << "the id block is released with the menu";

    EXPECT_EQ(mapText(tree(), box), "Lead (5)[5/5,-1,dev]{New Control[5/5,7,dev];};");
    wxConfigBase& config = *wxGetApp().config();
    SaveControllerMap(config, "MIDI/Controllers/Input/", branch(), *m_input);
    // The saved path uses "Lead" without its channel number, and the entry's value is the
    // controller number. The default of 0 differs from 7, so a missing entry fails.
    EXPECT_EQ(config.Read("MIDI/Controllers/Input/Box/Channel/Lead/Control/New Control", 0L), 7L);
}

TEST_F(MapCommandsTest, LearnOffersNoMenuWhenNoChannelMatches)
{
    // Two near misses: Box is on the touched device but has channel 5, Other has channel 6 but is
    // on Keys. Neither a matching device nor a matching channel is enough by itself.
    const auto onPad = add(branch(), "Box", 0, -1, inputDevice(0));
    add(onPad, "Lead (5)", 5, -1, inputDevice(0));
    const auto onKeys = add(branch(), "Other", 0, -1, inputDevice(1));
    add(onKeys, "Six (6)", 6, -1, inputDevice(1));

    const wxTreeItemId knob = touch(6, 1);
    EXPECT_TRUE(menu(knob).empty()) << "channel 6 of Pad matches no Channel of a Controller on Pad";
    EXPECT_TRUE(m_input->learnTargets().empty());
    EXPECT_EQ(m_input->learnFirstId(), wxID_NONE);
}

TEST_F(MapCommandsTest, LearnMenuOffersAtMostAHundredChannels)
{
    const auto box = add(branch(), "Box", 0, -1, inputDevice(0));
    // All 101 Channels match the touched controller, one more than the menu offers; C100 is the
    // one left out.
    for (int i = 0; i < 101; ++i)
        add(box, wxString::Format("C%03d (5)", i), 5, -1, inputDevice(0));
    const wxTreeItemId knob = touch(5, 9);
    const auto entries = menu(knob);
    ASSERT_EQ(entries.size(), 100u);
    // The handler gets back nothing but an id, and consecutive ids let it be turned into an index:
    // first id + 99 is the last entry.
    for (std::size_t i = 0; i < entries.size(); ++i)
        ASSERT_EQ(entries[i].id, m_input->learnFirstId() + static_cast<int>(i)) << "the ids are one block";
    EXPECT_EQ(entries.back().label, "Add to Box/C099...");

    {
        MapDialogHook noDialog(__FILE__, __LINE__, "beyond the block");
        // The first id past the block, which has no learn target. It must be ignored without a
        // dialog.
        run(m_input->learnFirstId() + 100);
    }
    // The count is recursive, so a Control learned by mistake would raise it to 102.
    EXPECT_EQ(tree().GetChildrenCount(box, true), 101u) << "an id beyond the entries does nothing";
}

TEST_F(MapCommandsTest, EnableAndDisableWriteTheSettingAndTheColour)
{
    wxConfigBase& config = *wxGetApp().config();
    const auto pad = childLabelled(tree(), m_input->devicesBranch(), "Pad");
    run(command(pad, "Enable"));
    EXPECT_EQ(inputDevice(0)->openCount(), 1u);
    // The default is the opposite of the expected value, here and after "Disable", so a missing
    // entry cannot pass for a stored one.
    EXPECT_TRUE(config.ReadBool("MIDI/IN/Pad/Active", false));
    EXPECT_EQ(tree().GetItemTextColour(pad), *wxBLACK);

    run(command(pad, "Disable"));
    EXPECT_EQ(inputDevice(0)->openCount(), 0u);
    // Disabling stores false; it does not remove the entry.
    EXPECT_TRUE(config.HasEntry("MIDI/IN/Pad/Active"));
    EXPECT_FALSE(config.ReadBool("MIDI/IN/Pad/Active", true));
    EXPECT_EQ(tree().GetItemTextColour(pad), wxColour(192, 192, 192));

    using Port = platform::InProcessMidiService;
    // Makes opening the second input, "Keys", fail, so that "Enable" runs into an error from the
    // port.
    test::midiService().setFault(Port::Direction::Input, test::inputPort(1), Port::Fault::Open);
    const auto keys = childLabelled(tree(), m_input->devicesBranch(), "Keys");
    run(command(keys, "Enable"));
    // The setting may be written only after a successful open, so here no entry exists and the
    // item keeps the grey of a closed device.
    EXPECT_FALSE(config.HasEntry("MIDI/IN/Keys/Active")) << "a port that fails to open is not marked enabled";
    EXPECT_EQ(tree().GetItemTextColour(keys), wxColour(192, 192, 192));
}

} // namespace
} // namespace rondel
