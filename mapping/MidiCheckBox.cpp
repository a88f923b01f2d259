#include "mapping/MidiCheckBox.h"

#include "mapping/WindowIds.h"

namespace rondel {

MidiCheckBox::MidiCheckBox(wxWindow* parent, MidiSystem& system, const wxString& label, const wxString& name)
    : wxCheckBox(parent, windowid::ImmediateMode, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, name)
    , MidiControlDropTargetInterface(system)
{
    AttachMidiDropTarget(this, this, true);
}

MidiCheckBox::~MidiCheckBox()
{
    detachBinding();
}

bool MidiCheckBox::SetInputBinding(const wxString& path)
{
    return SetBinding(path);
}

bool MidiCheckBox::SetBinding(const wxString& path)
{
    return bindShowingPath(path);
}

} // namespace rondel
