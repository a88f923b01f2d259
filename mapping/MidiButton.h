#pragma once
// MidiButton: a button that clicks on every non-zero value of its bound controller.

#include "mapping/MidiControlDropTarget.h"

#include <wx/button.h>

namespace rondel {

class MidiButton : public wxButton, public MidiControlDropTargetInterface {
public:
    MidiButton(wxWindow* parent, MidiSystem& system, wxWindowID id, const wxString& label,
               const wxString& name = wxASCII_STR(wxButtonNameStr));
    ~MidiButton() override;

    void OnControllerValue(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value,
                           double time) override;
};

} // namespace rondel
