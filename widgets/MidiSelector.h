#pragma once
// MidiSelector: the small panel through which a row shows, receives, clears and passes on one of
// its MIDI bindings. MidiSelectorInput forwards its controller's values to a value handler;
// MidiSelectorOutput holds the output binding the row sends through.
//
// Threads: GUI thread, except OnControllerValue (MIDI input thread) and send (row timer thread).

#include "mapping/MidiControlDropTarget.h"

#include <wx/panel.h>
#include <wx/stattext.h>

#include <functional>

namespace rondel {

class MidiSelector : public wxPanel, public MidiControlDropTargetInterface {
public:
    MidiSelector(wxWindow* parent, wxWindowID id);
    ~MidiSelector() override;

    // SetBinding: the base binding, then the labels: device name and "CH%d/CC%d", or
    // "NO DEVICE" and "NO CHANNEL" when the path did not resolve.
    bool SetBinding(const wxString& path) override;

    wxString deviceLabel() const;
    wxString channelLabel() const;

protected:
    void onClear(wxCommandEvent& event);
    void onLeftDown(wxMouseEvent& event);
    void onLeftUp(wxMouseEvent& event);
    void onMotion(wxMouseEvent& event);
    void onLeave(wxMouseEvent& event);
    void startDrag();

    wxStaticText* m_deviceLabel = nullptr;
    wxStaticText* m_channelLabel = nullptr;
    bool m_dragging = false;
    bool m_buttonDown = false;
    int m_pressX = 0;
    int m_pressY = 0;

    wxDECLARE_EVENT_TABLE();
};

class MidiSelectorInput : public MidiSelector {
public:
    // ValueHandler: (time in seconds, value 0..127), called on the MIDI input thread.
    using ValueHandler = std::function<void(double, int)>;

    MidiSelectorInput(wxWindow* parent, wxWindowID id);
    ~MidiSelectorInput() override;

    // setValueHandler: GUI thread, before the selector is bound.
    void setValueHandler(ValueHandler handler) { m_valueHandler = std::move(handler); }
    bool SetInputBinding(const wxString& path) override;
    void OnControllerValue(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value,
                           double time) override;

private:
    ValueHandler m_valueHandler;
};

class MidiSelectorOutput : public MidiSelector {
public:
    MidiSelectorOutput(wxWindow* parent, wxWindowID id);
    ~MidiSelectorOutput() override;

    bool SetOutputBinding(const wxString& path) override;
    // send: sendControllerValue on this binding (row timer thread).
    void send(int value) { controllerBinding().sendControllerValue(value); }
    MidiShortMessage lastWordSent() const { return const_cast<MidiSelectorOutput*>(this)->controllerBinding().lastWord(); }
};

} // namespace rondel
