#pragma once
// MidiButton: a button that clicks on every non-zero value of its bound controller. Bound to a
// controller, every click (by the mouse or the controller) flashes the controller's light: 127,
// then 0 FlashSeconds later. Built on a ButtonControl of the looper, the button is its view: the
// control holds the binding and the feedback, and a controller presses the control directly (the
// looper carries the press out); a click raises the button event as ever.

#include "looper/ButtonControl.h"
#include "looper/ControllerFeedback.h"
#include "mapping/MidiControlDropTarget.h"

#include <wx/button.h>

namespace rondel {

class MidiButton : public wxButton, public MidiControlDropTargetInterface {
  public:
    MidiButton(wxWindow* parent, MidiSystem& system, wxWindowID id, const wxString& label,
               const wxString& name = wxASCII_STR(wxButtonNameStr));
    // A view of control (which must outlive the button).
    MidiButton(wxWindow* parent, ButtonControl& control, wxWindowID id, const wxString& label);
    ~MidiButton() override;

    static constexpr double FlashSeconds = 0.15;
    // feedback: what the button sends back to its controller.
    ControllerFeedback& feedback() { return m_control ? m_control->feedback() : m_feedback; }

    bool SetBinding(const wxString& path) override;
    void OnControllerValue(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value,
                           double time) override;

  protected:
    bool bindPath(std::string_view path) override;

  private:
    void onClicked(wxCommandEvent& event);

    ControllerFeedback m_feedback;
    ButtonControl* m_control = nullptr;
};

} // namespace rondel
