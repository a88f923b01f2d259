/*
 * Gives a check box the shared drop target, right-button menu and binding tooltip.
 */
#include "mapping/MidiCheckBox.h"

#include "mapping/WindowIds.h"

namespace rondel {

MidiCheckBox::MidiCheckBox(wxWindow* parent, MidiSystem& system, const wxString& label, const wxString& name)
    : wxCheckBox(parent, windowid::ImmediateMode, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, name)
    , MidiControlDropTargetInterface(system, BindingDisplay::Tooltip)
{
    AttachMidiDropTarget(this, this, true);
}

MidiCheckBox::~MidiCheckBox()
{
    // Detached while the object is still whole, as the MIDI thread may be calling into it.
    detachBinding();
}

} // namespace rondel
