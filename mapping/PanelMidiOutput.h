#pragma once
// PanelMidiOutput: the "MIDI Output" map panel. Its Devices branch lists every output port with all
// its 16 channels and 128 controllers, ready to be dragged onto a row's output; its Controllers
// branch is the output controller map. Labels cannot be edited in place. Above the tree, the
// Controller field finds a controller as its number is typed ("74", "ch 2 cc 74"): the item is
// selected and scrolled into view, ready to drag; a text that names no controller turns the field
// red and its tooltip says why.
//
// Threads: GUI thread (see PanelMidi for the listener entry points).

#include "mapping/PanelMidi.h"
#include "mapping/WindowIds.h"

#include <wx/panel.h>

class wxTextCtrl;

namespace rondel {

class MidiSystem;

class PanelMidiOutput : public wxPanel, public PanelMidi {
  public:
    static constexpr wxWindowID PanelId = windowid::MidiOutputPanel;
    static constexpr wxWindowID TreeId = windowid::MidiOutputTree;

    PanelMidiOutput(wxWindow* parent, MidiSystem& system);
    ~PanelMidiOutput() override;

    int GetPanelId() const override { return GetId(); }
    wxWindow* GetPanelWindow() override { return this; }
    wxEvtHandler* GetPanelEventHandler() override { return GetEventHandler(); }

    // controllerField: the Controller field above the tree.
    wxTextCtrl* controllerField() const { return m_controllerField; }

  private:
    void OnBeginDrag(wxTreeEvent& event);
    void OnItemMenu(wxTreeEvent& event);
    // onControllerText: finds the controller the field names as it changes.
    void onControllerText(wxCommandEvent& event);
    // showFieldFault: the field's colour and tooltip for what its text names (Fault::None: a
    // controller that was found).
    void showFieldFault(ControllerQuery::Fault fault, bool found);

    wxTextCtrl* m_controllerField = nullptr;

    wxDECLARE_EVENT_TABLE();
};

} // namespace rondel
