#pragma once
// PanelMidiInput: the "MIDI Input" map panel. Its Devices branch lists the input ports, each in
// light grey until the user enables it, and grows a channel and a controller item the first time a
// controller of an open port sends; its Controllers branch is the input controller map. Labels can be
// edited in place.
//
// Threads: GUI thread (see PanelMidi for the listener entry points).

#include "mapping/PanelMidi.h"
#include "mapping/WindowIds.h"

#include <wx/panel.h>

namespace rondel {

class MidiSystem;

class PanelMidiInput : public wxPanel, public PanelMidi {
  public:
    static constexpr wxWindowID PanelId = windowid::MidiInputPanel;
    static constexpr wxWindowID TreeId = windowid::MidiInputTree;

    // settings: where enabling and disabling a device is kept.
    PanelMidiInput(wxWindow* parent, MidiSystem& system, wxConfigBase& settings);
    ~PanelMidiInput() override;

    int GetPanelId() const override { return GetId(); }
    wxWindow* GetPanelWindow() override { return this; }
    wxEvtHandler* GetPanelEventHandler() override { return GetEventHandler(); }

  private:
    void OnBeginDrag(wxTreeEvent& event);
    void OnItemMenu(wxTreeEvent& event);

    wxDECLARE_EVENT_TABLE();
};

} // namespace rondel
