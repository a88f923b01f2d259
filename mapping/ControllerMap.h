#pragma once
// The controller map's stored form: the Controllers branch of a MIDI map tree written to and read
// from the configuration store below a base path ("MIDI/Controllers/Input/" or
// "MIDI/Controllers/Output/"), with the keys
//   C + "/Device"                               the device path of Controller C, or ""
//   C + "/Channel/" + H + "/Channel"            the channel of Channel H (1..16, 0 = none)
//   C + "/Channel/" + H + "/Control/" + K       the controller number of Control K, or -1
// where C is a Controller's label, H a Channel's name (its label before the last space) and K a
// Control's label. Names are used as they are, so a name holding "/" is stored as nested groups.
//
// Threads: GUI thread only.

#include <wx/config.h>
#include <wx/string.h>
#include <wx/treectrl.h>

namespace rondel {

class PanelMidi;

// SaveControllerMap: deletes the group basePath, then writes every Controller, Channel and Control
// below controllersBranch of the panel's tree in tree order. A Controller loaded for a device that is
// absent in this run writes back the device path it was loaded with, and its Channels and Controls
// the numbers they were loaded with.
void SaveControllerMap(wxConfigBase& config, const wxString& basePath, const wxTreeItemId& controllersBranch,
                       PanelMidi& panel);

// LoadControllerMap: appends the map stored under basePath below controllersBranch, in the store's
// enumeration order, resolving device paths through the panel's MidiSystem. Unreadable values load
// as "none" (channel 0, controller -1); a Control whose entry is not a number is skipped. Leaves the
// store's current path as it found it and never fails as a whole.
void LoadControllerMap(wxConfigBase& config, const wxString& basePath, const wxTreeItemId& controllersBranch,
                       PanelMidi& panel);

// ChannelName: the name of a Channel, its label before the last space ("" when there is none).
wxString ChannelName(const wxString& label);

} // namespace rondel
