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
// Built on a ToggleControl of the looper, the button is its view: the control holds the state,
// the binding and the feedback, a controller flips the control directly, and a click or
// PostToggleState sets it (stamped with the moment of the click). sync, on the GUI thread, shows
// the control's state and raises the toggle event when it changed.
//
// Threads: PostToggleState, toggleState and feedback().sendAt from any thread; OnControllerValue on
// the MIDI input thread; everything else on the GUI thread.

#include "looper/ControllerFeedback.h"
#include "looper/ToggleControl.h"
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
    // A view of control (which must outlive the button).
    MidiToggleButton(wxWindow* parent, ToggleControl& control, wxWindowID id, const wxString& label);
    ~MidiToggleButton() override;
    // sync: shows the control's state when it changed since the last sync (GUI thread).
    void sync();

    // PostToggleState: queues a request to take state on; the toggle event follows on the GUI
    // thread as after a click. Does not touch toggleState itself.
    void PostToggleState(bool on);
    // toggleState: the pressed state (any thread).
    bool toggleState() const
    {
        return m_control ? m_control->state() : m_toggleState.load(std::memory_order_acquire) != 0;
    }

    // feedback: what the button sends back to its controller.
    ControllerFeedback& feedback() { return m_control ? m_control->feedback() : m_feedback; }

    bool SetBinding(const wxString& path) override;

    void SetValue(bool state) override;
    void OnControllerValue(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value,
                           double time) override;

  protected:
    bool bindPath(std::string_view path) override;

  private:
    void setUp();
    // show: the look of state on.
    void show(bool on);
    void onToggleValue(wxCommandEvent& event);
    void onToggled(wxCommandEvent& event);

    std::atomic<unsigned char> m_toggleState{0};
    wxColour m_normalColour;
    wxColour m_activeColour;
    ControllerFeedback m_feedback;
    ToggleControl* m_control = nullptr; // the control viewed; null for a button of its own
    unsigned m_shownVersion = 0;
};

} // namespace rondel
