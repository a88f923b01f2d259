/*
 * Creates the input map's window, tree and device listener, and hands the tree's drag and menu
 * events to the shared PanelMidi code.
 */
#include "mapping/PanelMidiInput.h"

#include <wx/intl.h>

namespace rondel {

PanelMidiInput::PanelMidiInput(wxWindow* parent, MidiSystem& system, wxConfigBase& settings)
    : PanelMidi(system, &settings)
{
    // The wxPanel base was only default-constructed, so the window must be made before the two
    // calls below, which need it.
    Create(parent, PanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_SUNKEN, "panel");
    createTree(TreeId, wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_EDIT_LABELS | wxTR_HIDE_ROOT | wxBORDER_NONE,
               _("MIDI Input"), true);
    listenForDevices(true);
}

// Bases are destroyed in reverse order, so PanelMidi detaches its listeners while the wxPanel part
// still exists.
PanelMidiInput::~PanelMidiInput() = default;

void PanelMidiInput::OnBeginDrag(wxTreeEvent& event)
{
    startDrag(event.GetItem());
}

void PanelMidiInput::OnItemMenu(wxTreeEvent& event)
{
    showMenu(event.GetItem());
}

// clang-format off
wxBEGIN_EVENT_TABLE(PanelMidiInput, wxPanel)
    EVT_TREE_BEGIN_DRAG(PanelMidiInput::TreeId, PanelMidiInput::OnBeginDrag)
    EVT_TREE_ITEM_MENU(PanelMidiInput::TreeId, PanelMidiInput::OnItemMenu)
wxEND_EVENT_TABLE()
// clang-format on

} // namespace rondel
