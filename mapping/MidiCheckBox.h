#pragma once
// MidiCheckBox: a check box that can hold a binding; it ignores the values. Its window id is
// always windowid::ImmediateMode (10022): the main frame's Immediate Mode check box.

#include "mapping/MidiControlDropTarget.h"

#include <wx/checkbox.h>

namespace rondel {

class MidiCheckBox : public wxCheckBox, public MidiControlDropTargetInterface {
  public:
    MidiCheckBox(wxWindow* parent, MidiSystem& system, const wxString& label,
                 const wxString& name = wxASCII_STR(wxCheckBoxNameStr));
    ~MidiCheckBox() override;
};

} // namespace rondel
