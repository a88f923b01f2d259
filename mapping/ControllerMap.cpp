/*
 * Saves one Controllers branch of the MIDI map tree into a wxConfig store and builds it up again
 * from there. Saving walks the tree level by level and writes keys by their full path from
 * basePath. Loading moves the store's current path down instead: LoadControllerMap, loadChannels
 * and loadControls each read names relative to where their caller left the path, and a PathKeeper
 * per step moves it back. MidiTreeData keeps stored values beside the live ones, which lets a map
 * survive a run in which its device is missing.
 */
#include "mapping/ControllerMap.h"

#include "mapping/MidiTreeData.h"
#include "mapping/PanelMidi.h"
#include "midi/ControllerAddress.h"
#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"

#include <vector>

namespace rondel {

namespace {

constexpr long MaxChannel = 16;
constexpr long MaxController = 127;

std::vector<wxTreeItemId> childrenOf(const wxTreeCtrl& tree, const wxTreeItemId& parent)
{
    std::vector<wxTreeItemId> children;
    wxTreeItemIdValue cookie;
    for (auto child = tree.GetFirstChild(parent, cookie); child.IsOk(); child = tree.GetNextChild(parent, cookie))
        children.push_back(child);
    return children;
}

// The names are gathered before anything below them is read, so moving the store's path while
// loading never disturbs an enumeration.
std::vector<wxString> groupsHere(const wxConfigBase& config)
{
    std::vector<wxString> names;
    wxString name;
    long cookie = 0;
    for (bool more = config.GetFirstGroup(name, cookie); more; more = config.GetNextGroup(name, cookie))
        names.push_back(name);
    return names;
}

// Lists the entries directly at the current path; those in subgroups are not included.
std::vector<wxString> entriesHere(const wxConfigBase& config)
{
    std::vector<wxString> names;
    wxString name;
    long cookie = 0;
    for (bool more = config.GetFirstEntry(name, cookie); more; more = config.GetNextEntry(name, cookie))
        names.push_back(name);
    return names;
}

// The store's path changes only through this guard, which puts the remembered path back.
class PathKeeper {
  public:
    explicit PathKeeper(wxConfigBase& config)
        : m_config(config)
        , m_path(config.GetPath())
    {
    }
    // GetPath gives an absolute path, so this returns to the right place however deep the path has
    // moved since.
    ~PathKeeper() { m_config.SetPath(m_path); }
    PathKeeper(const PathKeeper&) = delete;
    PathKeeper& operator=(const PathKeeper&) = delete;

  private:
    wxConfigBase& m_config;
    wxString m_path;
};

// Tests storedChannelNumber because the live channelNumber stays 0 while the device is absent. A
// Control loaded as controller 7 on channel 3 without its device therefore still writes 7.
long controlValueToStore(const MidiTreeData* data)
{
    if (data && data->storedChannelNumber != 0 && data->controllerNumber >= 0 &&
        data->controllerNumber <= MaxController)
        return data->controllerNumber;
    return -1;
}

// The live device's path wins. The stored path counts only when no device is set, as after loading
// a map whose device could not be resolved.
wxString devicePathToStore(const MidiTreeData* data)
{
    if (!data)
        return {};
    return data->device ? wxString::FromUTF8(data->device->path()) : data->storedDevicePath;
}

std::shared_ptr<MidiDevice> resolveDevice(MidiSystem& system, const wxString& path)
{
    ControllerAddress address;
    if (path.empty() || !system.resolve(std::string(path.utf8_str()), address))
        return nullptr;
    return address.device;
}

// Expects the store's path to stand in the Channel's Control group already.
void loadControls(wxConfigBase& config, wxTreeCtrl& tree, const wxTreeItemId& channelItem, const MidiTreeData& channel)
{
    for (const wxString& name : entriesHere(config)) {
        long value = 0;
        if (!config.Read(name, &value))
            continue;
        auto* data = new MidiTreeData(channel.channelNumber, channel.device);
        // Copied from the Channel because controlValueToStore would write -1 for a Control whose
        // stored channel is 0.
        data->storedChannelNumber = channel.storedChannelNumber;
        // An out-of-range number such as 128 becomes -1, but the Control is still added under its
        // name.
        data->controllerNumber = value >= 0 && value <= MaxController ? static_cast<int>(value) : -1;
        tree.AppendItem(channelItem, name, -1, -1, data);
    }
}

void loadChannels(wxConfigBase& config, wxTreeCtrl& tree, const wxTreeItemId& controllerItem,
                  const std::shared_ptr<MidiDevice>& device)
{
    for (const wxString& name : groupsHere(config)) {
        auto* data = new MidiTreeData(0, device);
        long channel = 0;
        // A missing, unreadable or out-of-range channel, such as 17, ends up as 0.
        if (!config.Read(name + "/Channel", &channel) || channel <= 0 || channel > MaxChannel)
            channel = 0;
        data->storedChannelNumber = static_cast<int>(channel);
        // The live number is set only when there is a device; the stored one above is kept either
        // way for the next save.
        if (device && channel > 0)
            data->channelNumber = static_cast<int>(channel);
        // The label gets the form "Pads (3)"; ChannelName cuts it at the last space to get "Pads"
        // back when saving.
        const wxTreeItemId item =
            tree.AppendItem(controllerItem, name + wxString::Format(" (%ld)", channel), -1, -1, data);
        if (!item.IsOk() || !config.HasGroup(name + "/Control"))
            continue;
        // Lives for one pass of the loop, so the path is back at the Channel group before the next
        // relative name is looked up.
        PathKeeper keep(config);
        config.SetPath(name + "/Control");
        loadControls(config, tree, item, *data);
    }
}

} // namespace

wxString ChannelName(const wxString& label)
{
    return label.BeforeLast(' ');
}

void SaveControllerMap(wxConfigBase& config, const wxString& basePath, const wxTreeItemId& controllersBranch,
                       PanelMidi& panel)
{
    const wxTreeCtrl& tree = panel.tree();
    // Deleting first removes the keys of Controllers, Channels and Controls that were renamed or
    // deleted since the last save.
    config.DeleteGroup(basePath);
    if (!controllersBranch.IsOk())
        return;
    for (const auto& controller : childrenOf(tree, controllersBranch)) {
        // The label is appended directly, so basePath has to end with a slash.
        const wxString controllerKey = basePath + tree.GetItemText(controller);
        config.Write(controllerKey + "/Device", devicePathToStore(MidiTreeData::of(tree, controller)));

        for (const auto& channel : childrenOf(tree, controller)) {
            const wxString channelKey = controllerKey + "/Channel/" + ChannelName(tree.GetItemText(channel));
            const MidiTreeData* channelData = MidiTreeData::of(tree, channel);
            config.Write(channelKey + "/Channel",
                         static_cast<long>(channelData ? channelData->storedChannelNumber : 0));
            for (const auto& control : childrenOf(tree, channel))
                config.Write(channelKey + "/Control/" + tree.GetItemText(control),
                             controlValueToStore(MidiTreeData::of(tree, control)));
        }
    }
}

void LoadControllerMap(wxConfigBase& config, const wxString& basePath, const wxTreeItemId& controllersBranch,
                       PanelMidi& panel)
{
    wxTreeCtrl& tree = panel.tree();
    if (!controllersBranch.IsOk() || !config.HasGroup(basePath))
        return;
    PathKeeper keepStart(config);
    config.SetPath(basePath);
    for (const wxString& name : groupsHere(config)) {
        wxString devicePath;
        std::shared_ptr<MidiDevice> device;
        if (config.Read(name + "/Device", &devicePath))
            device = resolveDevice(panel.midiSystem(), devicePath);
        auto* data = new MidiTreeData(0, device);
        // Remembers the path that did not resolve, so that devicePathToStore can write it back.
        if (!device)
            data->storedDevicePath = devicePath;
        const wxTreeItemId item = tree.AppendItem(controllersBranch, name, -1, -1, data);
        if (!item.IsOk() || !config.HasGroup(name + "/Channel"))
            continue;
        PathKeeper keep(config);
        config.SetPath(name + "/Channel");
        loadChannels(config, tree, item, device);
    }
}

} // namespace rondel
