#include "mapping/PanelMidiOutput.h"

#include <wx/intl.h>

namespace rondel {

PanelMidiOutput::PanelMidiOutput(wxWindow* parent, MidiSystem& system)
    : PanelMidi(system)
{
    Create(parent, PanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_SUNKEN, "panel");
    // Registering before the tree exists is safe: device notices arrive as queued events.
    listenForDevices(false);
    createTree(TreeId, wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_ROW_LINES | wxTR_HIDE_ROOT | wxBORDER_NONE,
               _("MIDI Output"), false);
}

PanelMidiOutput::~PanelMidiOutput() = default;

void PanelMidiOutput::OnBeginDrag(wxTreeEvent& event)
{
    startDrag(event.GetItem());
}

void PanelMidiOutput::OnItemMenu(wxTreeEvent& event)
{
    showMenu(event.GetItem());
}

// clang-format off
wxBEGIN_EVENT_TABLE(PanelMidiOutput, wxPanel)
    EVT_TREE_BEGIN_DRAG(PanelMidiOutput::TreeId, PanelMidiOutput::OnBeginDrag)
    EVT_TREE_ITEM_MENU(PanelMidiOutput::TreeId, PanelMidiOutput::OnItemMenu)
wxEND_EVENT_TABLE()
// clang-format on

} // namespace rondel
