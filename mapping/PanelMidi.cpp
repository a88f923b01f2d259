#include "mapping/PanelMidi.h"

#include "mapping/MapCommands.h"
#include "midi/ControllerAddress.h"
#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"
#include "timing/TimeBase.h"

#include <wx/dataobj.h>
#include <wx/dnd.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/wupdlock.h>

#include <algorithm>

namespace rondel {

// The int of these events is an ItemKey, except for DevicePresenceEvent, which carries the bare
// device index.
wxDEFINE_EVENT(InputDeviceAddedEvent, wxCommandEvent);
wxDEFINE_EVENT(NewControllerEvent, wxCommandEvent);
wxDEFINE_EVENT(ControllerActivityEvent, wxCommandEvent);
wxDEFINE_EVENT(OutputDeviceAddedEvent, wxCommandEvent);
wxDEFINE_EVENT(DevicePresenceEvent, wxCommandEvent);

const wxColour PanelMidi::EnabledColour(0, 0, 0);
const wxColour PanelMidi::DisabledColour(192, 192, 192);

namespace {

// How long an item stays bold after its last value.
constexpr double ActivitySeconds = 1.0;
constexpr int ChannelCount = 16;
constexpr int ControllerCount = 128;

// Looks at direct children only and returns the first match in tree order. Without a match the
// returned item is invalid, which callers test with IsOk.
wxTreeItemId findChild(const wxTreeCtrl& tree, const wxTreeItemId& parent, auto&& matches)
{
    wxTreeItemIdValue cookie;
    for (auto child = tree.GetFirstChild(parent, cookie); child.IsOk(); child = tree.GetNextChild(parent, cookie))
        if (matches(child))
            return child;
    return {};
}

// findBelow: the first item below parent, depth first in tree order, that matches.
wxTreeItemId findBelow(const wxTreeCtrl& tree, const wxTreeItemId& parent, auto&& matches)
{
    wxTreeItemIdValue cookie;
    for (auto child = tree.GetFirstChild(parent, cookie); child.IsOk(); child = tree.GetNextChild(parent, cookie)) {
        if (matches(child))
            return child;
        if (const wxTreeItemId below = findBelow(tree, child, matches); below.IsOk())
            return below;
    }
    return {};
}

// digitOf: the digit a key types (the main keys or the keypad's), -1 for any other key or a key
// with a modifier.
int digitOf(const wxKeyEvent& key)
{
    if (key.HasAnyModifiers())
        return -1;
    const int code = key.GetKeyCode();
    if (code >= '0' && code <= '9')
        return code - '0';
    if (code >= WXK_NUMPAD0 && code <= WXK_NUMPAD9)
        return code - WXK_NUMPAD0;
    return -1;
}

} // namespace

PanelMidi::PanelMidi(MidiSystem& system, wxConfigBase* settings)
    : m_system(system)
    , m_settings(settings)
{
    // The position of an id in the array is the number of its MapCommand; commandOf relies on
    // this.
    for (auto& id : m_commandIds)
        id = wxWindow::NewControlId();
}

PanelMidi::~PanelMidi()
{
    // A listener is removed by building the same object and method pair again, so each removal
    // here has to name the method that listenForDevices added.
    switch (m_deviceListening) {
    case DeviceListening::Input:
        m_system.removeInputListener(DeviceListener::of<&PanelMidi::onInputDevice>(this));
        break;
    case DeviceListening::Output:
        m_system.removeOutputListener(DeviceListener::of<&PanelMidi::onOutputDevice>(this));
        break;
    case DeviceListening::None:
        break;
    }
    if (m_deviceListening != DeviceListening::None)
        m_system.removePresenceListener(DeviceListener::of<&PanelMidi::onDevicePresence>(this));
    const auto newController = ControllerListener::of<&PanelMidi::onNewController>(this);
    for (const auto& device : m_listenedDevices)
        device->removeNewControllerListener(newController);
    // Each of these listeners points into a ListenedController owned by the map, so it has to
    // leave its channel before the map is destroyed.
    for (const auto& [key, listened] : m_listenedControllers)
        listened->device->channel(listened->channel)
            .removeListener(listened->controller, ControllerListener::of<&ListenedController::onValue>(listened.get()));

    if (m_learnFirstId != wxID_NONE)
        EndMapMenu(*this);
    // Pairs with NewControlId in the constructor, so that creating panels again and again does not
    // use up the automatic ids.
    for (const auto id : m_commandIds)
        wxWindow::UnreserveControlId(id);
}

wxTreeItemId PanelMidi::devicesBranch() const
{
    // createTree sets the input or the output branch, according to its input argument; the valid
    // one is the answer.
    return m_inputDevicesBranch.IsOk() ? m_inputDevicesBranch : m_outputDevicesBranch;
}

wxTreeItemId PanelMidi::controllersBranch() const
{
    return m_inputControllersBranch.IsOk() ? m_inputControllersBranch : m_outputControllersBranch;
}

MapCommand PanelMidi::commandOf(wxWindowID id) const
{
    const auto found = std::find(m_commandIds.begin(), m_commandIds.end(), id);
    // MapCommand::Count stands for an id that is none of this panel's commands.
    return found == m_commandIds.end() ? MapCommand::Count
                                       : static_cast<MapCommand>(std::distance(m_commandIds.begin(), found));
}

wxTreeItemId PanelMidi::itemOf(ItemKey key) const
{
    const auto found = m_itemsByKey.find(key);
    // An unknown key gives an invalid item, for which MidiTreeData::of returns null, so handlers
    // need only one test.
    return found == m_itemsByKey.end() ? wxTreeItemId() : found->second;
}

void PanelMidi::rememberWindow()
{
    // Kept in members so that queueNotice, which runs in listener callbacks, does not have to ask
    // the window.
    m_window = GetPanelWindow();
    m_eventHandler = GetPanelEventHandler();
    m_panelId = GetPanelId();
}

void PanelMidi::createTree(wxWindowID treeId, long treeStyle, const wxString& rootLabel, bool input)
{
    rememberWindow();

    m_eventHandler->Bind(InputDeviceAddedEvent, &PanelMidi::onInputDeviceAdded, this);
    m_eventHandler->Bind(NewControllerEvent, &PanelMidi::onNewControllerEvent, this);
    m_eventHandler->Bind(ControllerActivityEvent, &PanelMidi::onControllerActivity, this);
    m_eventHandler->Bind(OutputDeviceAddedEvent, &PanelMidi::onOutputDeviceAdded, this);
    m_eventHandler->Bind(DevicePresenceEvent, &PanelMidi::onDevicePresenceEvent, this);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_window->SetSizer(sizer);
    m_tree = new wxTreeCtrl(m_window, treeId, wxDefaultPosition, wxSize(100, 100), treeStyle, wxDefaultValidator,
                            "treeCtrl");
    sizer->Add(m_tree, 1, wxEXPAND | wxALL, 0);

    const wxTreeItemId root = m_tree->AddRoot(rootLabel);
    const wxTreeItemId devices = m_tree->AppendItem(root, _("Devices"));
    const wxTreeItemId controllers = m_tree->AppendItem(root, _("Controllers"));
    (input ? m_inputDevicesBranch : m_outputDevicesBranch) = devices;
    (input ? m_inputControllersBranch : m_outputControllersBranch) = controllers;
    m_tree->Bind(wxEVT_TREE_KEY_DOWN, &PanelMidi::onTreeKey, this);
}

void PanelMidi::onTreeKey(wxTreeEvent& event)
{
    const wxKeyEvent& key = event.GetKeyEvent();
    const int digit = digitOf(key);
    if (digit < 0) {
        event.Skip();
        return;
    }
    jumpToController({ControllerQuery::AnyChannel, m_typedNumber.type(digit, static_cast<long>(key.GetTimestamp()))});
}

wxTreeItemId PanelMidi::findController(const ControllerQuery& query, wxTreeItemId from) const
{
    const wxTreeCtrl& tree = *m_tree;
    if (!from.IsOk())
        from = tree.GetSelection();
    // The device or Controller that holds from (the child of a branch that from lies in), and
    // that branch.
    wxTreeItemId group;
    wxTreeItemId branch = devicesBranch();
    for (wxTreeItemId item = from; item.IsOk() && item != tree.GetRootItem(); item = tree.GetItemParent(item)) {
        const wxTreeItemId parent = tree.GetItemParent(item);
        if (parent == tree.GetRootItem()) {
            branch = item;
            break;
        }
        group = item;
    }
    const MidiTreeData* fromData = MidiTreeData::of(tree, from);
    const int ownChannel = group.IsOk() && fromData ? fromData->storedChannelNumber : 0;
    const int wanted = query.channel != ControllerQuery::AnyChannel ? query.channel : ownChannel;

    const auto search = [&](int channel) {
        const auto matches = [&](const wxTreeItemId& item) {
            const MidiTreeData* data = MidiTreeData::of(tree, item);
            return data && data->controllerNumber == query.controller &&
                   (channel == 0 || data->storedChannelNumber == channel);
        };
        if (group.IsOk()) {
            if (const wxTreeItemId found = findBelow(tree, group, matches); found.IsOk())
                return found;
        }
        wxTreeItemIdValue cookie;
        for (auto other = tree.GetFirstChild(branch, cookie); other.IsOk(); other = tree.GetNextChild(branch, cookie)) {
            if (other == group)
                continue;
            if (matches(other))
                return other;
            if (const wxTreeItemId found = findBelow(tree, other, matches); found.IsOk())
                return found;
        }
        return wxTreeItemId();
    };
    wxTreeItemId found = search(wanted);
    // The channel of from was only a preference.
    if (!found.IsOk() && query.channel == ControllerQuery::AnyChannel && wanted != 0)
        found = search(0);
    return found;
}

bool PanelMidi::jumpToController(const ControllerQuery& query)
{
    const wxTreeItemId item = findController(query);
    if (!item.IsOk())
        return false;
    m_tree->SelectItem(item);
    m_tree->EnsureVisible(item);
    return true;
}

void PanelMidi::listenForDevices(bool input)
{
    // Needed before any listener is added, since from then on a callback may use the handler and
    // id in queueNotice.
    rememberWindow();
    if (input) {
        m_system.addInputListener(DeviceListener::of<&PanelMidi::onInputDevice>(this));
        m_deviceListening = DeviceListening::Input;
    } else {
        m_system.addOutputListener(DeviceListener::of<&PanelMidi::onOutputDevice>(this));
        m_deviceListening = DeviceListening::Output;
    }
    // Added after m_deviceListening is set, because onDevicePresence compares each device's
    // direction with it.
    m_system.addPresenceListener(DeviceListener::of<&PanelMidi::onDevicePresence>(this));
}

// Passing a number instead of an item or a device means that a waiting notice holds nothing that
// could go stale. wxQueueEvent may be called from any thread and takes ownership of the event.
void PanelMidi::queueNotice(wxEventType type, ItemKey key)
{
    auto* event = new wxCommandEvent(type, m_panelId);
    event->SetEventObject(m_window);
    event->SetInt(static_cast<int>(key));
    wxQueueEvent(m_eventHandler, event);
}

void PanelMidi::onInputDevice(const std::shared_ptr<MidiDevice>& device)
{
    queueNotice(InputDeviceAddedEvent, itemkey::device(device->index()));
}

void PanelMidi::onOutputDevice(const std::shared_ptr<MidiDevice>& device)
{
    queueNotice(OutputDeviceAddedEvent, itemkey::outputNotice(device->index()));
}

void PanelMidi::onDevicePresence(const std::shared_ptr<MidiDevice>& device)
{
    // Presence changes of both directions arrive here, and only the panel's own pass: in an output
    // panel, an output device compares false with false and is queued.
    if (device->isInput() == (m_deviceListening == DeviceListening::Input))
        queueNotice(DevicePresenceEvent, device->index());
}

void PanelMidi::onNewController(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int, double)
{
    queueNotice(NewControllerEvent, itemkey::controller(device->index(), channel, controller));
}

void PanelMidi::ListenedController::onValue(const std::shared_ptr<MidiDevice>&, int, int, int, double)
{
    // Only the first value since the last handled notice gets through: 50 values in a burst queue
    // one event, not 50. onControllerActivity opens the gate again.
    if (!noticePending.exchange(true, std::memory_order_acq_rel))
        panel->queueNotice(ControllerActivityEvent, key);
}

// Adds the item of an input device and starts listening for its controllers. A key already in
// m_itemsByKey is a repeated notice, which would otherwise give a second item and a second
// listener.
void PanelMidi::onInputDeviceAdded(wxCommandEvent& event)
{
    const auto key = static_cast<ItemKey>(event.GetInt());
    const unsigned index = itemkey::index(key);
    // A notice left over from a device list that has since been cleared names no device.
    if (!m_inputDevicesBranch.IsOk() || index >= m_system.inputCount() || m_itemsByKey.contains(key))
        return;
    const std::shared_ptr<MidiDevice> device = m_system.input(index);
    const wxString name = wxString::FromUTF8(device->name());
    const wxTreeItemId item =
        m_tree->AppendItem(m_inputDevicesBranch, DeviceLabel(*device), -1, -1, new MidiTreeData(0, device));
    // The name may have been marked active before the device had an item. The mark is used up
    // here, and the item starts in the enabled colour.
    const auto pending = m_pendingActiveNames.find(name);
    if (pending != m_pendingActiveNames.end()) {
        m_pendingActiveNames.erase(pending);
        m_tree->SetItemTextColour(item, EnabledColour);
    } else {
        m_tree->SetItemTextColour(item, DisabledColour);
    }
    m_itemsByKey[key] = item;
    device->addNewControllerListener(ControllerListener::of<&PanelMidi::onNewController>(this));
    // The list keeps the device alive and tells the destructor where to remove the listener.
    m_listenedDevices.push_back(device);
}

void PanelMidi::onNewControllerEvent(wxCommandEvent& event)
{
    const auto key = static_cast<ItemKey>(event.GetInt());
    const int channel = itemkey::channel(key);
    const int controller = itemkey::controller(key);
    // The device's own key is rebuilt from the index inside the controller's key.
    const wxTreeItemId deviceItem = itemOf(itemkey::device(itemkey::index(key)));
    const MidiTreeData* deviceData = MidiTreeData::of(*m_tree, deviceItem);
    // Drops a notice whose device has no item, whose controller is already shown, or whose numbers
    // lie beyond 16 channels or controller 127.
    if (!deviceData || !deviceData->device || m_itemsByKey.contains(key) || channel < 1 || channel > ChannelCount ||
        controller >= ControllerCount)
        return;
    const std::shared_ptr<MidiDevice> device = deviceData->device;

    wxTreeItemId channelItem = findChild(*m_tree, deviceItem, [&](const wxTreeItemId& child) {
        const MidiTreeData* data = MidiTreeData::of(*m_tree, child);
        return data && data->channelNumber == channel;
    });
    // A channel gets its item with the first controller heard on it.
    if (!channelItem.IsOk()) {
        channelItem = m_tree->AppendItem(deviceItem, wxString::Format("CH %02d", channel), -1, -1,
                                         new MidiTreeData(channel, device));
        // The sort goes by text; the padding with zeros makes that the numeric order, so "CH 02"
        // comes before "CH 10".
        m_tree->SortChildren(deviceItem);
    }

    auto* data = new MidiTreeData(channel, device);
    data->controllerNumber = controller;
    const wxTreeItemId item = m_tree->AppendItem(channelItem, wxString::Format("CC %03d", controller), -1, -1, data);
    m_itemsByKey[key] = item;
    // The value that revealed the controller came as this notice and not as an activity notice, so
    // it is marked here.
    showActivity(item, *data);
    m_tree->SortChildren(channelItem);
    // Opens the device and channel items if they are collapsed, and scrolls to the new one.
    m_tree->EnsureVisible(item);

    // Allocated on its own, so the address the listener holds stays the same when the pointer
    // moves into the map.
    std::unique_ptr<ListenedController> listened(new ListenedController{this, device, channel, controller, key});
    const ControllerListener listener = ControllerListener::of<&ListenedController::onValue>(listened.get());
    // If the key already has an entry, nothing is registered: this record dies at the end of the
    // function, and a listener to it would be left dangling.
    if (m_listenedControllers.try_emplace(key, std::move(listened)).second)
        device->channel(channel).addListener(controller, listener);
}

void PanelMidi::onControllerActivity(wxCommandEvent& event)
{
    const auto key = static_cast<ItemKey>(event.GetInt());
    // Cleared before the item is marked, so a value arriving from here on queues a new notice.
    const auto listened = m_listenedControllers.find(key);
    if (listened != m_listenedControllers.end())
        listened->second->noticePending.store(false, std::memory_order_release);
    const wxTreeItemId item = itemOf(key);
    MidiTreeData* data = MidiTreeData::of(*m_tree, item);
    if (data)
        showActivity(item, *data);
}

// Only stamps the time and lists the item, once however many values arrive; the next SweepActivity
// makes it bold.
void PanelMidi::showActivity(const wxTreeItemId& item, MidiTreeData& data)
{
    data.lastActivity = m_system.timeBase().now();
    if (std::find(m_activityList.begin(), m_activityList.end(), item) == m_activityList.end())
        m_activityList.push_back(item);
}

// Has to be called repeatedly, with now from the same time base that showActivity reads. For a
// value stamped at 10.0, a sweep at 10.9 keeps the item bold, and one at 11.0 clears it and takes
// it off the list.
void PanelMidi::SweepActivity(double now)
{
    std::erase_if(m_activityList, [&](const wxTreeItemId& item) {
        const MidiTreeData* data = MidiTreeData::of(*m_tree, item);
        // An item without data is dropped from the list before any call that would change its
        // look.
        if (!data)
            return true;
        if (now - data->lastActivity >= ActivitySeconds) {
            m_tree->SetItemBold(item, false);
            return true;
        }
        m_tree->SetItemBold(item, true);
        return false;
    });
}

// Works whether or not the device has its item yet: a name without a match is kept for
// onInputDeviceAdded. Without an input branch the name is not kept.
void PanelMidi::MarkActiveDevice(const wxString& name)
{
    if (!m_inputDevicesBranch.IsOk())
        return;
    const wxTreeItemId item = findChild(*m_tree, m_inputDevicesBranch,
                                        [&](const wxTreeItemId& child) { return m_tree->GetItemText(child) == name; });
    if (item.IsOk())
        m_tree->SetItemTextColour(item, EnabledColour);
    else
        m_pendingActiveNames.insert(name);
}

void PanelMidi::onOutputDeviceAdded(wxCommandEvent& event)
{
    const unsigned index = itemkey::index(static_cast<ItemKey>(event.GetInt()));
    if (!m_outputDevicesBranch.IsOk() || index >= m_system.outputCount())
        return;
    const std::shared_ptr<MidiDevice> device = m_system.output(index);
    // One device brings 1 + 16 x (1 + 128) = 2065 items; the tree stays frozen until the function
    // returns, instead of redrawing as they are added.
    wxWindowUpdateLocker freeze(m_tree);
    const wxTreeItemId item =
        m_tree->AppendItem(m_outputDevicesBranch, DeviceLabel(*device), -1, -1, new MidiTreeData(0, device));
    buildOutputChannels(item, device);
}

wxString PanelMidi::DeviceLabel(const MidiDevice& device)
{
    const wxString name = wxString::FromUTF8(device.name());
    return device.present() ? name : name + " " + _("(absent)");
}

void PanelMidi::onDevicePresenceEvent(wxCommandEvent& event)
{
    // The direction also decides which of the system's lists the index refers to.
    const bool input = m_inputDevicesBranch.IsOk();
    const wxTreeItemId& branch = input ? m_inputDevicesBranch : m_outputDevicesBranch;
    const auto index = static_cast<unsigned>(event.GetInt());
    if (!branch.IsOk() || index >= (input ? m_system.inputCount() : m_system.outputCount()))
        return;
    const std::shared_ptr<MidiDevice> device = input ? std::shared_ptr<MidiDevice>(m_system.input(index))
                                                     : std::shared_ptr<MidiDevice>(m_system.output(index));
    // Matched by device pointer, because the text changes with presence and two devices may share
    // a name.
    const wxTreeItemId item = findChild(*m_tree, branch, [&](const wxTreeItemId& child) {
        const MidiTreeData* data = MidiTreeData::of(*m_tree, child);
        return data && data->device == device;
    });
    // If the device has no item yet, nothing is lost: its label is made from the presence at the
    // time it is added.
    if (item.IsOk())
        m_tree->SetItemText(item, DeviceLabel(*device));
}

void PanelMidi::buildOutputChannels(const wxTreeItemId& deviceItem, const std::shared_ptr<MidiDevice>& device)
{
    for (int i = 0; i < ChannelCount; ++i) {
        // Channels are asked for from 1, so i = 0..15 gives 1..16. Items are appended in rising
        // order and need no sort.
        const int channel = device->channel(i + 1).number();
        const wxTreeItemId channelItem = m_tree->AppendItem(deviceItem, wxString::Format("CH %02d", channel), -1, -1,
                                                            new MidiTreeData(channel, device));
        for (int controller = 0; controller < ControllerCount; ++controller) {
            auto* data = new MidiTreeData(channel, device);
            data->controllerNumber = controller;
            m_tree->AppendItem(channelItem, wxString::Format("CC %03d", controller), -1, -1, data);
        }
    }
}

wxString PanelMidi::DragPayload(const MidiTreeData* data)
{
    // Only controller items can be dragged: a device item has channel 0 and a channel item has
    // controller -1, so both give the empty text.
    if (!data || !data->device || data->channelNumber < 1 || data->channelNumber > ChannelCount ||
        data->controllerNumber < 0 || data->controllerNumber >= ControllerCount)
        return {};
    ControllerAddress address;
    address.device = data->device;
    address.channel = data->device->channel(data->channelNumber).number();
    address.hasController = 1;
    address.controller = data->controllerNumber;
    return wxString::FromUTF8(pathOf(address));
}

void PanelMidi::startDrag(const wxTreeItemId& item)
{
    const wxString payload = DragPayload(MidiTreeData::of(*m_tree, item));
    if (payload.empty())
        return;
    wxTextDataObject text(payload);
    wxDropSource source(text, m_window);
    // Blocks until the drag ends, so the text and the source can live on the stack. Only copying
    // is offered, as the item stays in the tree.
    source.DoDragDrop(wxDrag_CopyOnly);
}

void PanelMidi::showMenu(const wxTreeItemId& item)
{
    ShowMapMenu(*m_tree, controllersBranch(), *this, devicesBranch(), item);
}

} // namespace rondel
