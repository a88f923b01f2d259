#pragma once
// PanelMidiOutput: the "MIDI Output" map panel. Its Devices branch lists every output port with all
// its 16 channels and 128 controllers, ready to be dragged onto a row's output; its Controllers
// branch is the output controller map. Labels cannot be edited in place.
//
// Threads: GUI thread (see PanelMidi for the listener entry points).

#include "mapping/PanelMidi.h"
#include "mapping/WindowIds.h"

#include <wx/panel.h>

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

  private:
    void OnBeginDrag(wxTreeEvent& event);
    void OnItemMenu(wxTreeEvent& event);

    wxDECLARE_EVENT_TABLE();
};

} // namespace rondel
