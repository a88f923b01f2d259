#include "mapping/MapCommands.h"

#include "looper/SettingsKeys.h"
#include "mapping/ControllerMap.h"
#include "mapping/MidiTreeData.h"
#include "mapping/PanelMidi.h"
#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"

#include <wx/choicdlg.h>
#include <wx/config.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <utility>

namespace rondel {

namespace {

MapBell g_bell = &wxBell;

constexpr long TextEntryStyle = wxOK | wxCANCEL | wxCENTRE;
// Cancel is the default button, so pressing Enter by reflex does not delete anything.
constexpr long ConfirmStyle = wxOK | wxCANCEL | wxCENTRE | wxCANCEL_DEFAULT;
constexpr int MidiChannels = 16;

// In a list of menu commands, the place of a separator.
constexpr MapCommand Separator = MapCommand::Count;

// Where a right-clicked item sits, which decides its menu.
enum class ItemPlace { ControllersBranch, Controller, InputDevice, Channel, Control, DevicesItem, Other };

// Classifies an item by its distance from the branches, not by its label or data. The
// direct-parent and grandparent tests come first; only what they leave over is settled by walking
// up to the root.
ItemPlace placeOf(const wxTreeCtrl& tree, const wxTreeItemId& controllersBranch, const wxTreeItemId& devicesBranch,
                  const wxTreeItemId& inputDevicesBranch, const wxTreeItemId& item)
{
    if (!item.IsOk())
        return ItemPlace::Other;
    if (controllersBranch.IsOk() && item == controllersBranch)
        return ItemPlace::ControllersBranch;
    const wxTreeItemId parent = tree.GetItemParent(item);
    if (!parent.IsOk())
        return ItemPlace::Other;
    if (parent == controllersBranch)
        return ItemPlace::Controller;
    // Tested before the walk upward, so an input port gets its own menu even when its branch lies
    // below devicesBranch.
    if (inputDevicesBranch.IsOk() && parent == inputDevicesBranch)
        return ItemPlace::InputDevice;
    if (tree.GetItemParent(parent) == controllersBranch)
        return ItemPlace::Channel;
    // One and two levels below controllersBranch are already handled, so meeting it here means the
    // item is at least three levels down.
    for (auto above = parent; above.IsOk(); above = tree.GetItemParent(above)) {
        if (above == controllersBranch)
            return ItemPlace::Control;
        // DevicesItem is returned only for an item that has data; BuildMapMenu dereferences the
        // data on the strength of this.
        if (above == devicesBranch)
            return MidiTreeData::of(tree, item) ? ItemPlace::DevicesItem : ItemPlace::Other;
    }
    return ItemPlace::Other;
}

// Visits direct children only. A return inside the visitor ends the work on that child, not the
// enumeration, and the visitor must not add or delete children of parent.
template <class Visit> void forEachChild(const wxTreeCtrl& tree, const wxTreeItemId& parent, Visit&& visit)
{
    wxTreeItemIdValue cookie;
    for (auto child = tree.GetFirstChild(parent, cookie); child.IsOk(); child = tree.GetNextChild(parent, cookie))
        visit(child);
}

// Finds the Channels that could take the clicked controller: first the Controllers that use the
// same device object, then their Channels with the same live channel number. The matching Channels
// go into the panel's learn targets, and entry i of the result belongs to target i.
std::vector<MapMenuEntry> learnEntries(wxTreeCtrl& tree, const wxTreeItemId& controllersBranch, PanelMidi& panel,
                                       const MidiTreeData& clicked)
{
    auto& targets = panel.learnTargets();
    targets.clear();
    // Without this test a missing device would compare equal to that of every unassigned
    // Controller.
    if (!clicked.device)
        return {};
    forEachChild(tree, controllersBranch, [&](const wxTreeItemId& controller) {
        const MidiTreeData* data = MidiTreeData::of(tree, controller);
        if (!data || data->device != clicked.device)
            return;
        forEachChild(tree, controller, [&](const wxTreeItemId& channel) {
            const MidiTreeData* channelData = MidiTreeData::of(tree, channel);
            if (channelData && channelData->channelNumber == clicked.channelNumber)
                targets.push_back(channel);
        });
    });
    if (targets.empty())
        return {};
    // Trimmed before the ids are reserved, so that targets, entries and ids agree in number;
    // EndMapMenu releases as many ids as there are targets. With 150 matches, 100 remain of each.
    if (targets.size() > static_cast<std::size_t>(MaxLearnEntries))
        targets.resize(MaxLearnEntries);

    const int count = static_cast<int>(targets.size());
    // Reserves count consecutive ids. With three targets and a first id F, the entries get F, F +
    // 1 and F + 2, and OnMapCommand subtracts F to find the target.
    panel.learnFirstId() = wxWindow::NewControlId(count);
    std::vector<MapMenuEntry> entries;
    for (int i = 0; i < count; ++i) {
        const wxTreeItemId& channel = targets[static_cast<std::size_t>(i)];
        entries.push_back({panel.learnFirstId() + i,
                           wxString::Format(_("Add to %s/%s..."), tree.GetItemText(tree.GetItemParent(channel)),
                                            ChannelName(tree.GetItemText(channel)))});
    }
    return entries;
}

// askText: a modal text entry on the tree; false unless confirmed with OK.
bool askText(wxTreeCtrl& tree, const wxString& message, const wxString& caption, const wxString& initial,
             wxString& text)
{
    wxTextEntryDialog dialog(&tree, message, caption, initial, TextEntryStyle);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    // Assigned only after OK, and after the dialog has taken initial, so a caller may pass the
    // same string for both, as PromptUniqueName does.
    text = dialog.GetValue();
    return true;
}

bool confirm(wxTreeCtrl& tree, const wxString& message, const wxString& caption)
{
    wxMessageDialog dialog(&tree, message, caption, ConfirmStyle);
    return dialog.ShowModal() == wxID_OK;
}

// choose: a modal single choice with the first entry selected; false unless confirmed with OK.
bool choose(wxTreeCtrl& tree, const wxString& message, const wxString& caption, const wxArrayString& choices,
            int& selection)
{
    wxSingleChoiceDialog dialog(&tree, message, caption, choices);
    dialog.SetSelection(0);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    selection = dialog.GetSelection();
    // A negative selection means that no row was chosen and counts as a cancel.
    return selection >= 0;
}

// deleteMenuItem: deletes the menu item with everything below it; the panel forgets it.
void deleteMenuItem(PanelMidi& panel)
{
    // A copy is needed because menuItem() refers to the panel's own field, which the next line
    // clears. Clearing before the deletion means the panel never holds the id of a deleted item,
    // and OnMapCommand does nothing until a menu is built again.
    const wxTreeItemId item = panel.menuItem();
    panel.menuItem() = wxTreeItemId();
    panel.tree().Delete(item);
}

// Passing an unset item makes PromptUniqueName append a new Controller instead of renaming one.
void addController(PanelMidi& panel)
{
    PromptUniqueName(panel.menuControllersBranch(), wxTreeItemId(), panel.tree(), wxString(), _("Add Controller"),
                     _("Enter the controllers name"), _("That contoller already exists"));
}

// The item itself is passed along, so confirming its unchanged name is accepted and not reported
// as a duplicate.
void renameController(PanelMidi& panel)
{
    wxTreeCtrl& tree = panel.tree();
    const wxTreeItemId item = panel.menuItem();
    PromptUniqueName(tree.GetItemParent(item), item, tree, tree.GetItemText(item), _("Rename Controller"),
                     _("Enter the new controller name"), _("That contoller already exists"));
}

void deleteController(PanelMidi& panel)
{
    wxTreeCtrl& tree = panel.tree();
    if (confirm(tree, wxString::Format(_("Delete Controller %s?"), tree.GetItemText(panel.menuItem())),
                _("Delete Controller")))
        deleteMenuItem(panel);
}

// Assigns a device to the Controller, or none. Whether inputs or outputs are offered depends on
// which Controllers branch the item is under, as its data does not say.
void setDevice(PanelMidi& panel)
{
    wxTreeCtrl& tree = panel.tree();
    const wxTreeItemId item = panel.menuItem();
    MidiTreeData* data = MidiTreeData::of(tree, item);
    if (!data)
        return;
    bool input = false;
    bool found = false;
    // Climbs until one of the two branches is met. input stays false for the output branch, so
    // found is needed to tell that case from an item under neither.
    for (auto above = tree.GetItemParent(item); above.IsOk() && !found; above = tree.GetItemParent(above)) {
        if (panel.inputControllersBranch().IsOk() && above == panel.inputControllersBranch())
            input = found = true;
        else if (panel.outputControllersBranch().IsOk() && above == panel.outputControllersBranch())
            found = true;
    }
    if (!found)
        return;

    wxArrayString choices;
    choices.Add(_("<Unassigned>"));
    // The rows come from the tree but the device is fetched from the MidiSystem by position, so
    // the device branch must list its items in the system's port order.
    forEachChild(tree, input ? panel.inputDevicesBranch() : panel.outputDevicesBranch(),
                 [&](const wxTreeItemId& device) { choices.Add(tree.GetItemText(device)); });
    int selection = 0;
    if (!choose(tree, _("Choose MIDI device"), _("Choose MIDI device"), choices, selection))
        return;
    // Drops the path of an absent device; otherwise choosing "<Unassigned>" would still save the
    // old path.
    data->storedDevicePath.clear();
    if (selection == 0) {
        data->device.reset();
        return;
    }
    MidiSystem& system = panel.midiSystem();
    // Row 0 is "<Unassigned>", so row 2 stands for port 1. An index beyond the system's count
    // leaves data->device as it was.
    const auto index = static_cast<unsigned>(selection - 1);
    if (input && index < system.inputCount())
        data->device = system.input(index);
    else if (!input && index < system.outputCount())
        data->device = system.output(index);
}

void addChannel(PanelMidi& panel)
{
    wxTreeCtrl& tree = panel.tree();
    const wxTreeItemId item = panel.menuItem();
    // The recursive count includes Controls: a Controller with two Channels and three Controls in
    // all gets "CH 5 (0)" as its next label.
    const auto below = tree.GetChildrenCount(item, true);
    // The number in parentheses after the last space is part of the label's format, which
    // ChannelName and renameChannel rely on.
    const wxTreeItemId channel =
        tree.AppendItem(item, wxString::Format("CH %zu (0)", below), -1, -1, new MidiTreeData(0, nullptr));
    tree.SortChildren(item);
    tree.EnsureVisible(channel);
}

void setChannel(PanelMidi& panel)
{
    wxTreeCtrl& tree = panel.tree();
    const wxTreeItemId item = panel.menuItem();
    MidiTreeData* data = MidiTreeData::of(tree, item);
    if (!data)
        return;
    wxArrayString choices;
    choices.Add(_("0 (Unassigned)"));
    // Row 0 is the unassigned entry, so the selected row is the channel number itself and needs no
    // conversion.
    for (int channel = 1; channel <= MidiChannels; ++channel)
        choices.Add(wxString::Format("%d", channel));
    int selection = 0;
    if (!choose(tree, _("Choose MIDI channel"), _("Set MIDI Channel"), choices, selection))
        return;
    const MidiTreeData* controller = MidiTreeData::of(tree, tree.GetItemParent(item));
    // Takes the Controller's device as it is at this moment.
    data->device = controller ? controller->device : nullptr;
    data->channelNumber = selection;
    // The save writes the stored number, so it has to change together with the live one.
    data->storedChannelNumber = selection;
    tree.SetItemText(item, tree.GetItemText(item).BeforeFirst('(') + wxString::Format("(%d)", selection));
}

void renameChannel(PanelMidi& panel)
{
    wxTreeCtrl& tree = panel.tree();
    const wxTreeItemId item = panel.menuItem();
    const wxString label = tree.GetItemText(item);
    wxString name;
    if (!askText(tree, _("Rename Channel"), _("Rename Channel"), ChannelName(label), name))
        return;
    // Only the name was edited; the part after the last space is put back. "CH 0 (3)" renamed to
    // "Pads" becomes "Pads (3)".
    tree.SetItemText(item, name + " " + label.AfterLast(' '));
    tree.SortChildren(tree.GetItemParent(item));
}

void deleteChannel(PanelMidi& panel)
{
    wxTreeCtrl& tree = panel.tree();
    if (confirm(tree, wxString::Format(_("Delete Channel %s?"), ChannelName(tree.GetItemText(panel.menuItem()))),
                _("Delete Channel?")))
        deleteMenuItem(panel);
}

void renameControl(PanelMidi& panel)
{
    wxTreeCtrl& tree = panel.tree();
    const wxTreeItemId item = panel.menuItem();
    wxString name;
    if (!askText(tree, _("Rename Control"), _("Rename Control"), tree.GetItemText(item), name))
        return;
    tree.SetItemText(item, name);
    tree.SortChildren(tree.GetItemParent(item));
}

void deleteControl(PanelMidi& panel)
{
    wxTreeCtrl& tree = panel.tree();
    if (confirm(tree, wxString::Format(_("Delete Control %s?"), tree.GetItemText(panel.menuItem())),
                _("Delete Control?")))
        deleteMenuItem(panel);
}

// Records the choice under the device's name. When the panel has no settings, nothing is written
// and the device's state applies without being remembered.
void writeActive(const PanelMidi& panel, const MidiDevice& device, bool active)
{
    if (wxConfigBase* config = panel.settings())
        config->Write(settingskey::inputActive(wxString::FromUTF8(device.name())), active);
}

// Opens the port first; if that reports failure, both the setting and the colour keep their old
// values.
void enableDevice(PanelMidi& panel)
{
    const MidiTreeData* data = MidiTreeData::of(panel.tree(), panel.menuItem());
    if (!data || !data->device || !data->device->open())
        return;
    writeActive(panel, *data->device, true);
    panel.tree().SetItemTextColour(panel.menuItem(), PanelMidi::EnabledColour);
}

// The counterpart of enableDevice: the setting and the colour change only after close() reports
// success.
void disableDevice(PanelMidi& panel)
{
    const MidiTreeData* data = MidiTreeData::of(panel.tree(), panel.menuItem());
    if (!data || !data->device || !data->device->close())
        return;
    writeActive(panel, *data->device, false);
    panel.tree().SetItemTextColour(panel.menuItem(), PanelMidi::DisabledColour);
}

// feedbackTo: the output that carries the feedback of the menu item's input port: the one of the
// same name, or one the user picks.
void feedbackTo(PanelMidi& panel)
{
    const MidiTreeData* data = MidiTreeData::of(panel.tree(), panel.menuItem());
    if (!data || !data->device)
        return;
    const std::string input = data->device->name();
    MidiSystem& system = panel.midiSystem();
    wxArrayString choices;
    choices.Add(wxString::Format(_("The output of the same name (%s)"), wxString::FromUTF8(input)));
    // The names are collected together with the rows, so the chosen row still finds its name if
    // the list of ports changes while the dialog is open.
    std::vector<std::string> outputs;
    for (unsigned i = 0; i < system.outputCount(); ++i) {
        outputs.push_back(system.output(i)->name());
        choices.Add(wxString::FromUTF8(outputs.back()));
    }
    int selection = 0;
    const wxString caption = _("Feedback to");
    const wxString message =
        wxString::Format(_("Where the controllers of %s show their states:"), wxString::FromUTF8(input));
    if (!choose(panel.tree(), message, caption, choices, selection))
        return;
    // Row 0 is the same-name choice and passes an empty output name; row 2 takes outputs[1].
    const std::string output = selection == 0 ? std::string() : outputs[static_cast<std::size_t>(selection - 1)];
    system.feedbackRoutes().setRoute(input, output);
}

// Adds the clicked controller as a named Control below the chosen Channel. target must be a valid
// index into the learn targets, which OnMapCommand checks before calling.
void learn(PanelMidi& panel, std::size_t target)
{
    wxTreeCtrl& tree = panel.tree();
    const MidiTreeData* clicked = MidiTreeData::of(tree, panel.menuItem());
    const wxTreeItemId channel = panel.learnTargets()[target];
    if (!clicked || !MidiTreeData::of(tree, channel))
        return;
    wxString name;
    if (!askText(tree, _("Enter Control Name"), _("Enter Control Name"), _("New Control"), name))
        return;
    // Channel, device and controller number come from the clicked item; learnEntries offered this
    // Channel because its number and its Controller's device match them.
    auto* data = new MidiTreeData(clicked->channelNumber, clicked->device);
    data->controllerNumber = clicked->controllerNumber;
    tree.AppendItem(channel, name, -1, -1, data);
    tree.SortChildren(channel);
}

// MapCommandEntry: a fixed command, the label of its menu entry and what it does.
struct MapCommandEntry {
    // Read only by inCommandOrder; lookups go by position in the table.
    MapCommand command;
    const char* label; // untranslated; passed through the translation lookup when the menu is built
    void (*handler)(PanelMidi&);
};

// The fixed commands, in MapCommand order.
constexpr std::array<MapCommandEntry, MapCommandCount> Commands = {{
    {MapCommand::AddController, wxTRANSLATE("Add Controller..."), &addController},
    {MapCommand::AddChannel, wxTRANSLATE("Add Channel..."), &addChannel},
    {MapCommand::SetDevice, wxTRANSLATE("Set MIDI Device..."), &setDevice},
    {MapCommand::RenameController, wxTRANSLATE("Rename..."), &renameController},
    {MapCommand::DeleteController, wxTRANSLATE("Delete..."), &deleteController},
    {MapCommand::Disable, wxTRANSLATE("Disable"), &disableDevice},
    {MapCommand::Enable, wxTRANSLATE("Enable"), &enableDevice},
    {MapCommand::SetChannel, wxTRANSLATE("Set MIDI Channel..."), &setChannel},
    {MapCommand::RenameChannel, wxTRANSLATE("Rename..."), &renameChannel},
    {MapCommand::DeleteChannel, wxTRANSLATE("Delete..."), &deleteChannel},
    {MapCommand::RenameControl, wxTRANSLATE("Rename..."), &renameControl},
    {MapCommand::DeleteControl, wxTRANSLATE("Delete..."), &deleteControl},
    {MapCommand::FeedbackTo, wxTRANSLATE("Feedback to..."), &feedbackTo},
}};

// Evaluated at compile time for the assertion below. A forgotten entry is caught too: it leaves
// the last element zero-filled, and command 0 does not match that place.
constexpr bool inCommandOrder()
{
    for (std::size_t i = 0; i < Commands.size(); ++i) {
        if (static_cast<std::size_t>(Commands[i].command) != i)
            return false;
    }
    return true;
}
static_assert(inCommandOrder(), "each command's entry sits at its MapCommand's place");

// Indexes without a range check, so command must not be Count, which is also the value of
// Separator. Both callers test for it first.
const MapCommandEntry& entryOf(MapCommand command)
{
    return Commands[static_cast<std::size_t>(command)];
}

std::vector<MapMenuEntry> fixedEntries(const PanelMidi& panel, std::initializer_list<MapCommand> commands)
{
    std::vector<MapMenuEntry> entries;
    for (const MapCommand command : commands) {
        if (command == Separator)
            entries.push_back({wxID_SEPARATOR, wxString()});
        else
            entries.push_back({panel.commandId(command), wxGetTranslation(entryOf(command).label)});
    }
    return entries;
}

} // namespace

std::vector<MapMenuEntry> BuildMapMenu(wxTreeCtrl& tree, const wxTreeItemId& controllersBranch, PanelMidi& panel,
                                       const wxTreeItemId& devicesBranch, const wxTreeItemId& item)
{
    // Must come first: learnEntries clears the targets, and their number is needed to release the
    // previous menu's ids.
    EndMapMenu(panel);
    // Stored even when the menu turns out empty, replacing the item of the menu before.
    panel.menuItem() = item;
    panel.menuControllersBranch() = controllersBranch;
    panel.menuDevicesBranch() = devicesBranch;
    const MidiTreeData* data = MidiTreeData::of(tree, item);

    using enum MapCommand;
    switch (placeOf(tree, controllersBranch, devicesBranch, panel.inputDevicesBranch(), item)) {
    case ItemPlace::ControllersBranch:
        return fixedEntries(panel, {AddController});
    case ItemPlace::Controller:
        return fixedEntries(panel, {AddChannel, SetDevice, Separator, RenameController, DeleteController});
    case ItemPlace::InputDevice:
        if (!data || !data->device)
            return {};
        // Offers just one of the two commands, chosen by whether the port is open when the menu is
        // built.
        return fixedEntries(panel, {data->device->openCount() > 0 ? Disable : Enable, Separator, FeedbackTo});
    case ItemPlace::Channel:
        return fixedEntries(panel, {SetChannel, RenameChannel, DeleteChannel});
    case ItemPlace::Control:
        return fixedEntries(panel, {RenameControl, DeleteControl});
    case ItemPlace::DevicesItem:
        return learnEntries(tree, controllersBranch, panel, *data);
    case ItemPlace::Other:
        break;
    }
    return {};
}

// May be called repeatedly: once the first id is wxID_NONE, there is nothing left to release.
void EndMapMenu(PanelMidi& panel)
{
    // The number of targets is the size of the id block, so the release has to happen before the
    // clear below.
    if (panel.learnFirstId() != wxID_NONE)
        wxWindow::UnreserveControlId(panel.learnFirstId(), static_cast<int>(panel.learnTargets().size()));
    panel.learnTargets().clear();
    panel.learnFirstId() = wxID_NONE;
}

void ShowMapMenu(wxTreeCtrl& tree, const wxTreeItemId& controllersBranch, PanelMidi& panel,
                 const wxTreeItemId& devicesBranch, const wxTreeItemId& item)
{
    const std::vector<MapMenuEntry> entries = BuildMapMenu(tree, controllersBranch, panel, devicesBranch, item);
    if (!entries.empty()) {
        wxMenu menu;
        for (const MapMenuEntry& entry : entries) {
            if (entry.id == wxID_SEPARATOR)
                menu.AppendSeparator();
            else
                menu.Append(entry.id, entry.label);
        }
        // Bound to the menu itself, so the handler lasts no longer than this popup and can hold
        // the panel by reference.
        menu.Bind(wxEVT_MENU, [&panel](wxCommandEvent& event) { OnMapCommand(panel, event); });
        tree.PopupMenu(&menu);
    }
    // Runs after the popup has returned because learn still reads the targets while its command is
    // handled. It also runs when no menu was shown.
    EndMapMenu(panel);
}

void OnMapCommand(PanelMidi& panel, wxCommandEvent& event)
{
    const wxWindowID id = event.GetId();
    if (!panel.menuItem().IsOk())
        return;
    // commandOf returns Count for an id that is not one of the fixed commands; such an id is then
    // tried as a learn entry.
    const MapCommand command = panel.commandOf(id);
    if (command != MapCommand::Count) {
        entryOf(command).handler(panel);
        return;
    }
    const wxWindowID first = panel.learnFirstId();
    // The offset from the first id has to fall within the current targets. With three targets,
    // offsets 0 to 2 run learn and anything else is ignored.
    if (first != wxID_NONE && id >= first && id - first < MaxLearnEntries &&
        static_cast<std::size_t>(id - first) < panel.learnTargets().size())
        learn(panel, static_cast<std::size_t>(id - first));
}

void PromptUniqueName(const wxTreeItemId& parent, const wxTreeItemId& item, wxTreeCtrl& tree, const wxString& initial,
                      const wxString& caption, const wxString& message, const wxString& error)
{
    wxString name;
    if (!askText(tree, message, caption, initial, name))
        return;
    for (;;) {
        wxTreeItemId taken;
        wxTreeItemIdValue cookie;
        // Stops at the first child with exactly this name. The comparison is case-sensitive, so
        // "Pad" and "pad" can stand side by side.
        for (auto child = tree.GetFirstChild(parent, cookie); child.IsOk() && !taken.IsOk();
             child = tree.GetNextChild(parent, cookie))
            if (tree.GetItemText(child) == name)
                taken = child;

        if (!taken.IsOk()) {
            wxTreeItemId changed = item;
            if (changed.IsOk())
                tree.SetItemText(changed, name);
            else
                changed = tree.AppendItem(parent, name, -1, -1, new MidiTreeData(0, nullptr));
            // The id stays valid through the sort, so the item can be scrolled into view at its
            // new place.
            tree.SortChildren(parent);
            tree.EnsureVisible(changed);
            return;
        }
        // Holds only for a rename, since taken is set here and an unset item cannot equal it.
        if (taken == item)
            return;
        g_bell();
        // The refused name is offered again for editing, and the loop then checks the new answer
        // from the start.
        if (!askText(tree, error, caption, name, name))
            return;
    }
}

// The bell must not be null, as PromptUniqueName calls it without a test. The setting is shared by
// all panels.
MapBell SetMapBell(MapBell bell)
{
    return std::exchange(g_bell, bell);
}

} // namespace rondel
