#include "mapping/MidiCheckBox.h"

namespace rondel {

namespace {
// The main frame's Immediate Mode check box; the frame finds it by this id.
constexpr wxWindowID ImmediateModeId = 10022;
} // namespace

MidiCheckBox::MidiCheckBox(wxWindow* parent, MidiSystem& system, const wxString& label, const wxString& name)
    : wxCheckBox(parent, ImmediateModeId, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, name)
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
