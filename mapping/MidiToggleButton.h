#pragma once
// MidiToggleButton: a toggle button that flips on every non-zero value of its bound controller and
// shows red while on. toggleState is the state its users read, from any thread.
//
// A value, a click and PostToggleState all end in the button's toggle event on the GUI thread. An
// owner's handler of that event runs before the button's own one: it takes the new state from the
// event's int (1 on, 0 off), not from toggleState, and skips the event so the button's own handler
// still runs (which does not skip it further).
//
// Bound to a controller, the button shows its state on the controller's light (ControllerFeedback)
// at every change, whatever caused it.
//
// Threads: PostToggleState, toggleState and feedback().sendAt from any thread; OnControllerValue on
// the MIDI input thread; everything else on the GUI thread.

#include "mapping/ControllerFeedback.h"
#include "mapping/MidiControlDropTarget.h"

#include <wx/tglbtn.h>

#include <atomic>

namespace rondel {

// The private event that carries a requested toggle state (int 1 on, 0 off) to the GUI thread.
wxDECLARE_EVENT(ToggleValueEvent, wxCommandEvent);

class MidiToggleButton : public wxToggleButton, public MidiControlDropTargetInterface {
  public:
    MidiToggleButton(wxWindow* parent, MidiSystem& system, wxWindowID id, const wxString& label,
                     const wxString& name = wxASCII_STR(wxCheckBoxNameStr));
    ~MidiToggleButton() override;

    // PostToggleState: queues a request to take state on; the toggle event follows on the GUI
    // thread as after a click. Does not touch toggleState itself.
    void PostToggleState(bool on);
    // toggleState: the pressed state (any thread).
    bool toggleState() const { return m_toggleState.load(std::memory_order_acquire) != 0; }

    // feedback: what the button sends back to its controller.
    ControllerFeedback& feedback() { return m_feedback; }

    bool SetBinding(const wxString& path) override;

    void SetValue(bool state) override;
    void OnControllerValue(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value,
                           double time) override;

  private:
    void onToggleValue(wxCommandEvent& event);
    void onToggled(wxCommandEvent& event);

    std::atomic<unsigned char> m_toggleState{0};
    wxColour m_normalColour;
    wxColour m_activeColour;
    ControllerFeedback m_feedback;
};

} // namespace rondel
