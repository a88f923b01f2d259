#pragma once
// The context menu of a MIDI map tree and its commands: add, rename and delete Controllers,
// Channels and Controls; choose a Controller's device and a Channel's MIDI channel; enable and
// disable input devices; learn a touched controller as a named Control ("Add to ...").
//
// Threads: GUI thread only.

#include <wx/event.h>
#include <wx/string.h>
#include <wx/treectrl.h>

#include <vector>

namespace rondel {

class PanelMidi;

// The most "Add to" entries a learn menu offers; further matching Channels are not shown.
constexpr int MaxLearnEntries = 100;

// MapMenuEntry: one entry of a context menu; id wxID_SEPARATOR for a separator.
struct MapMenuEntry {
    wxWindowID id;
    wxString label;
};

// BuildMapMenu: remembers the item and the two branches in the panel and returns the entries of
// the item's menu, empty when it has none. The entries of a learn menu take a block of new ids and
// fill the panel's learn targets until EndMapMenu (or the next BuildMapMenu).
std::vector<MapMenuEntry> BuildMapMenu(wxTreeCtrl& tree, const wxTreeItemId& controllersBranch, PanelMidi& panel,
                                       const wxTreeItemId& devicesBranch, const wxTreeItemId& item);
// EndMapMenu: clears the learn targets and releases the learn id block.
void EndMapMenu(PanelMidi& panel);

// ShowMapMenu: the context menu of item, popped up at the mouse position over the tree; its
// commands run (OnMapCommand) before it returns.
void ShowMapMenu(wxTreeCtrl& tree, const wxTreeItemId& controllersBranch, PanelMidi& panel,
                 const wxTreeItemId& devicesBranch, const wxTreeItemId& item);

// OnMapCommand: runs the command of the event's id on the panel's menu item; any other id does
// nothing. Dialogs are modal, parented to the tree; Cancel changes nothing.
void OnMapCommand(PanelMidi& panel, wxCommandEvent& event);

// PromptUniqueName: asks for a name no other child of parent has (message, caption, initial
// text), then appends a Controller of that name below parent when item is unset, or renames item.
// A name already taken rings the bell and asks again with the error text as the message, until
// the name is unique, is item's own name (no change) or the user cancels.
void PromptUniqueName(const wxTreeItemId& parent, const wxTreeItemId& item, wxTreeCtrl& tree, const wxString& initial,
                      const wxString& caption, const wxString& message, const wxString& error);

// MapBell: what PromptUniqueName rings for a taken name (wxBell). SetMapBell replaces it and
// returns the one it replaced, so a test can hear the bell.
using MapBell = void (*)();
MapBell SetMapBell(MapBell bell);

} // namespace rondel
