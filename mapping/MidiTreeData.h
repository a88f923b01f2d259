#pragma once
// MidiTreeData: the data of a MIDI map tree item (a Devices-branch device, channel or controller
// item, or a Controller, Channel or Control of the controller map). Owned by the tree: deleting the
// item deletes its data and releases the device pointer.
//
// Threads: GUI thread only.

#include <wx/string.h>
#include <wx/treectrl.h>

#include <cstdint>
#include <memory>

namespace rondel {

class MidiDevice;

class MidiTreeData : public wxTreeItemData {
  public:
    // controllerNumber starts at -1 and lastActivity at 0; the stored channel equals the channel.
    MidiTreeData(std::int32_t channel, std::shared_ptr<MidiDevice> itemDevice)
        : device(std::move(itemDevice))
        , channelNumber(channel)
        , storedChannelNumber(channel)
    {
    }
    ~MidiTreeData() override = default;

    // of: the item's data, or null when the item is not valid or carries none.
    static MidiTreeData* of(const wxTreeCtrl& tree, const wxTreeItemId& item)
    {
        return item.IsOk() ? dynamic_cast<MidiTreeData*>(tree.GetItemData(item)) : nullptr;
    }

    std::shared_ptr<MidiDevice> device; // may be empty
    std::int32_t channelNumber;         // 1..16; 0 = none
    std::int32_t controllerNumber = -1; // 0..127; -1 = none
    double lastActivity = 0.0;          // TimeBase seconds of the last value seen
    // storedChannelNumber: the channel the controller map keeps for a Channel or a Control. It
    // equals channelNumber, except for items loaded for a device that is absent in this run:
    // they address nothing (channelNumber 0) but keep the stored number, so saving the map
    // writes it back unchanged.
    std::int32_t storedChannelNumber;
    // storedDevicePath: the device path the map keeps for a Controller whose device is absent in
    // this run (empty otherwise), written back when the map is saved.
    wxString storedDevicePath;
};

} // namespace rondel
