#pragma once
// PanelMidi: what the two MIDI map panels share (second base class of PanelMidiInput and
// PanelMidiOutput): the map tree with its Devices and Controllers branches, the building of the
// Devices branches from queued device and controller notices, the activity display, the drag source,
// finding a controller by its number (digits typed in the tree jump to that controller) and the
// state of the context menu (MapCommands).
//
// Threads: everything on the GUI thread, except the listener entry points (onInputDevice,
// onOutputDevice, onDevicePresence: the thread running MidiSystem::enumerate or refresh;
// onNewController and ListenedController::onValue: the MIDI input thread), which only queue an
// event to the panel. Every listener is detached in the destructor, and events still queued go
// with the panel's event handler, so no notice reaches a destroyed panel.

#include "mapping/ControllerQuery.h"
#include "mapping/MidiTreeData.h"

#include <wx/event.h>
#include <wx/string.h>
#include <wx/treectrl.h>
#include <wx/window.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

class wxConfigBase;

namespace rondel {

class MidiDevice;
class MidiSystem;

// ItemKey: the key of a Devices-branch item, four bytes, lowest first: the device's index, the
// channel (0 in a device key, 255 in an output device notice), the kind (1 controller, 0 device, 255
// output device notice) and the controller number (255 in a device key and an output notice).
using ItemKey = std::uint32_t;

namespace itemkey {
constexpr ItemKey make(unsigned index, unsigned channel, unsigned kind, unsigned controller)
{
    return (index & 0xFFu) | ((channel & 0xFFu) << 8) | ((kind & 0xFFu) << 16) | ((controller & 0xFFu) << 24);
}
constexpr ItemKey device(unsigned index)
{
    return make(index, 0, 0, 255);
}
constexpr ItemKey controller(unsigned index, int channel, int controller)
{
    return make(index, static_cast<unsigned>(channel), 1, static_cast<unsigned>(controller));
}
constexpr ItemKey outputNotice(unsigned index)
{
    return make(index, 255, 255, 255);
}
constexpr unsigned index(ItemKey key)
{
    return key & 0xFFu;
}
constexpr int channel(ItemKey key)
{
    return static_cast<int>((key >> 8) & 0xFFu);
}
constexpr int controller(ItemKey key)
{
    return static_cast<int>((key >> 24) & 0xFFu);
}
} // namespace itemkey

// The panels' private events, each carrying an ItemKey as its int.
wxDECLARE_EVENT(InputDeviceAddedEvent, wxCommandEvent);
wxDECLARE_EVENT(NewControllerEvent, wxCommandEvent);
wxDECLARE_EVENT(ControllerActivityEvent, wxCommandEvent);
wxDECLARE_EVENT(OutputDeviceAddedEvent, wxCommandEvent);
// DevicePresenceEvent: a device of the panel's direction came or went; its int is the device index.
wxDECLARE_EVENT(DevicePresenceEvent, wxCommandEvent);

// MapCommand: the fixed commands of the map's context menu, one window id each.
enum class MapCommand {
    AddController,
    AddChannel,
    SetDevice,
    RenameController,
    DeleteController,
    Disable,
    Enable,
    SetChannel,
    RenameChannel,
    DeleteChannel,
    RenameControl,
    DeleteControl,
    FeedbackTo,
    Count
};
constexpr std::size_t MapCommandCount = static_cast<std::size_t>(MapCommand::Count);

class PanelMidi {
  public:
    // Text colours of an input device item: enabled by the user, or not.
    static const wxColour EnabledColour;
    static const wxColour DisabledColour;

    // settings: the store the map's commands write to (an input device's Active flag); null for a
    // map that stores nothing there.
    explicit PanelMidi(MidiSystem& system, wxConfigBase* settings = nullptr);
    virtual int GetPanelId() const = 0;
    virtual wxWindow* GetPanelWindow() = 0;
    virtual wxEvtHandler* GetPanelEventHandler() = 0;
    virtual ~PanelMidi();
    PanelMidi(const PanelMidi&) = delete;
    PanelMidi& operator=(const PanelMidi&) = delete;

    wxTreeCtrl* GetTree() const { return m_tree; }
    wxTreeCtrl& tree() const { return *m_tree; }
    MidiSystem& midiSystem() const { return m_system; }
    wxConfigBase* settings() const { return m_settings; }

    // devicesBranch, controllersBranch: this panel's two branches.
    wxTreeItemId devicesBranch() const;
    wxTreeItemId controllersBranch() const;
    // The branches by map; the ones of the other kind of panel are unset.
    const wxTreeItemId& inputDevicesBranch() const { return m_inputDevicesBranch; }
    const wxTreeItemId& inputControllersBranch() const { return m_inputControllersBranch; }
    const wxTreeItemId& outputDevicesBranch() const { return m_outputDevicesBranch; }
    const wxTreeItemId& outputControllersBranch() const { return m_outputControllersBranch; }

    // SweepActivity: shows bold the controller items that received a value less than a second
    // before now (TimeBase seconds) and drops the older ones from the activity list. The list
    // holds each item once, so it never outgrows the tree.
    void SweepActivity(double now);
    // MarkActiveDevice: shows the input device item labelled name as enabled (black). A device
    // whose item does not exist yet is remembered and shown black when its item is created.
    void MarkActiveDevice(const wxString& name);
    // DeviceLabel: the label of a device item: the port name, followed by "(absent)" while the
    // port is gone.
    static wxString DeviceLabel(const MidiDevice& device);

    // activityList: the controller items waiting for the sweep, each once, in order of their first
    // value since the last sweep that dropped them.
    const std::vector<wxTreeItemId>& activityList() const { return m_activityList; }
    // itemOf: the Devices-branch item stored under key, or an unset id.
    wxTreeItemId itemOf(ItemKey key) const;

    // findController: the controller item numbered query.controller on query's channel, looked
    // for from the item from (the selection when unset): first in from's device or Controller,
    // then in the others of its branch (the Devices branch when from is in none). Without a
    // channel in query the channel of from is meant, and when that has no such controller any
    // channel is. Unset when the tree has no such controller.
    wxTreeItemId findController(const ControllerQuery& query, wxTreeItemId from = wxTreeItemId()) const;
    // jumpToController: selects the item findController gives and scrolls it into view, its
    // parents expanded; false, with nothing changed, when there is none.
    bool jumpToController(const ControllerQuery& query);

    // DragPayload: the controller path a drag of an item with this data carries; empty (no drag)
    // unless the data has a device, a channel 1..16 and a controller number >= 0.
    static wxString DragPayload(const MidiTreeData* data);

    // Context-menu state, used by MapCommands while a menu is open. menuItem keeps the last
    // right-clicked item (unset once a command deleted it).
    wxTreeItemId& menuItem() { return m_menuItem; }
    wxTreeItemId& menuControllersBranch() { return m_menuControllersBranch; }
    wxTreeItemId& menuDevicesBranch() { return m_menuDevicesBranch; }
    std::vector<wxTreeItemId>& learnTargets() { return m_learnTargets; }
    // learnFirstId: the first id of the open "Add to" menu's block; wxID_NONE while none is open.
    wxWindowID& learnFirstId() { return m_learnFirstId; }
    wxWindowID commandId(MapCommand command) const { return m_commandIds[static_cast<std::size_t>(command)]; }
    // commandOf: the fixed command of a window id; MapCommand::Count when the id is none of them.
    MapCommand commandOf(wxWindowID id) const;

  protected:
    // createTree: makes the sizer, the tree and its root and branches in the panel window (already
    // created), and binds the private events. The input map fills the input branches, the output
    // map the output ones.
    void createTree(wxWindowID treeId, long treeStyle, const wxString& rootLabel, bool input);
    // listenForDevices: registers the device listener of this panel's map with the MidiSystem. The
    // panel window must exist.
    void listenForDevices(bool input);
    // startDrag: starts a copy-only text drag of the item's controller path (tree begin-drag).
    void startDrag(const wxTreeItemId& item);
    // showMenu: the context menu of the item (tree item-menu event).
    void showMenu(const wxTreeItemId& item);

  private:
    // ListenedController: a controller of the Devices branch whose values the panel shows. Its
    // listener (onValue, MIDI input thread) queues an activity notice only when none of this
    // controller's is waiting, so at most one per controller is in the event queue however fast
    // the values come; the GUI thread clears noticePending before it handles the notice, so a
    // value arriving after that queues the next one.
    struct ListenedController {
        PanelMidi* panel;
        std::shared_ptr<MidiDevice> device;
        int channel;
        int controller;
        ItemKey key;
        std::atomic<bool> noticePending{false};

        void onValue(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value, double time);
    };

    // rememberWindow: keeps the panel window, its handler and id for the listeners, which must not
    // make virtual calls (they may run while the panel is being destroyed).
    void rememberWindow();
    void onInputDevice(const std::shared_ptr<MidiDevice>& device);
    void onOutputDevice(const std::shared_ptr<MidiDevice>& device);
    void onDevicePresence(const std::shared_ptr<MidiDevice>& device);
    void onNewController(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value,
                         double time);
    void queueNotice(wxEventType type, ItemKey key);
    // onTreeKey: a digit typed in the tree jumps to the controller of the number typed so far
    // (TypedNumber); other keys go to the tree.
    void onTreeKey(wxTreeEvent& event);

    void onInputDeviceAdded(wxCommandEvent& event);
    void onNewControllerEvent(wxCommandEvent& event);
    void onControllerActivity(wxCommandEvent& event);
    void onOutputDeviceAdded(wxCommandEvent& event);
    void onDevicePresenceEvent(wxCommandEvent& event);
    // showActivity: marks the item active now and lists it for the sweep, once.
    void showActivity(const wxTreeItemId& item, MidiTreeData& data);
    void buildOutputChannels(const wxTreeItemId& deviceItem, const std::shared_ptr<MidiDevice>& device);

    MidiSystem& m_system;
    wxConfigBase* m_settings;
    wxTreeItemId m_menuItem;
    wxTreeItemId m_menuControllersBranch;
    wxTreeItemId m_menuDevicesBranch;
    std::vector<wxTreeItemId> m_activityList;
    std::array<wxWindowID, MapCommandCount> m_commandIds{};
    wxWindowID m_learnFirstId = wxID_NONE;
    std::map<ItemKey, wxTreeItemId> m_itemsByKey;
    std::vector<wxTreeItemId> m_learnTargets;
    TypedNumber m_typedNumber;
    wxTreeCtrl* m_tree = nullptr;
    wxTreeItemId m_inputDevicesBranch;
    wxTreeItemId m_inputControllersBranch;
    wxTreeItemId m_outputDevicesBranch;
    wxTreeItemId m_outputControllersBranch;

    // Read by the listeners on other threads; set once during construction.
    wxEvtHandler* m_eventHandler = nullptr;
    wxWindow* m_window = nullptr;
    int m_panelId = wxID_ANY;

    // What the destructor detaches.
    enum class DeviceListening { None, Input, Output };
    DeviceListening m_deviceListening = DeviceListening::None;
    std::vector<std::shared_ptr<MidiDevice>> m_listenedDevices;
    std::map<ItemKey, std::unique_ptr<ListenedController>> m_listenedControllers;
    // Names marked active before their device item existed.
    std::set<wxString> m_pendingActiveNames;
};

} // namespace rondel
