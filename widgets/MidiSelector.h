#pragma once
// MidiSelector: the small panel through which a row shows, receives, clears and passes on one of
// its MIDI bindings: a "Clear" button, the device label and the channel label. The user binds it by
// dropping a controller path on it, clears it with the button, and drags its path out of the device
// label onto another selector or bindable control. MidiSelectorInput takes only input paths and
// forwards its controller's values to a value handler; MidiSelectorOutput takes only output paths
// and holds the output binding the row sends through.
//
// Labels: unbound "NO DEVICE" / "NO CHANNEL"; bound the port name and "CH%d/CC%d" (a channel
// without controller shows CC-1, a port without channel "NO CHANNEL").
//
// Threads: GUI thread, except OnControllerValue (MIDI input thread) and sendAt (row timer thread).
// The owner stops sending before it destroys an output selector.

#include "mapping/MidiControlDropTarget.h"
#include "mapping/WindowIds.h"

#include <wx/panel.h>
#include <wx/stattext.h>

#include <functional>

namespace rondel {

class MidiSelector : public wxPanel, public MidiControlDropTargetInterface {
  public:
    // The Clear button's window id.
    static constexpr wxWindowID ClearButtonId = windowid::SelectorClear;

    MidiSelector(wxWindow* parent, MidiSystem& system, wxWindowID id);
    // A view of a row's binding (which must outlive the selector): its values go to the row.
    MidiSelector(wxWindow* parent, ControllerBinding& binding, wxWindowID id);
    ~MidiSelector() override;

    // SetBinding: the base binding, then the labels: device name and "CH%d/CC%d", or
    // "NO DEVICE" and "NO CHANNEL" when the path did not resolve; the tooltip shows the bound path,
    // or while unbound how to bind the selector.
    bool SetBinding(const wxString& path) override;

    void bindingChanged() override;

    wxString deviceLabel() const;
    wxString channelLabel() const;
    // isDragging: a drag of the binding is running.
    bool isDragging() const { return m_dragging; }

  protected:
    // dragText: drags text as a copy from the device label and returns when the drag ends.
    virtual void dragText(const wxString& text);

    void onClear(wxCommandEvent& event);
    void onLeftDown(wxMouseEvent& event);
    void onLeftUp(wxMouseEvent& event);
    void onMotion(wxMouseEvent& event);
    void onLeave(wxMouseEvent& event);
    // startDrag: drags the binding path, only with a device and a channel and no drag running.
    void startDrag();
    void build(wxWindow* parent, wxWindowID id);
    // showLabels: the bound device's name and channel in the labels (nothing while unbound).
    void showLabels();
    // setUnboundHint: the tooltip of the unbound selector, which says how to bind it.
    void setUnboundHint(const wxString& hint);
    // showBindingTip: the bound path, or the unbound hint when path is empty, as the tooltip of
    // the selector and its labels.
    void showBindingTip(const wxString& path);

    wxStaticText* m_deviceLabel = nullptr;
    wxStaticText* m_channelLabel = nullptr;
    wxString m_unboundHint;
    bool m_dragging = false;
    bool m_buttonDown = false;
    int m_pressX = 0;
    int m_pressY = 0;

    wxDECLARE_ABSTRACT_CLASS(MidiSelector);
    wxDECLARE_EVENT_TABLE();
};

class MidiSelectorInput : public MidiSelector {
  public:
    // ValueHandler: (time in seconds, value 0..127), called on the MIDI input thread.
    using ValueHandler = std::function<void(double, int)>;

    MidiSelectorInput(wxWindow* parent, MidiSystem& system, wxWindowID id);
    // A view of a row's input binding: the row takes its values (the value handler is not called).
    MidiSelectorInput(wxWindow* parent, ControllerBinding& binding, wxWindowID id);
    ~MidiSelectorInput() override;

    // setValueHandler: GUI thread, while the selector is unbound (the MIDI thread calls it
    // without a lock of its own).
    void setValueHandler(ValueHandler handler) { m_valueHandler = std::move(handler); }
    bool SetInputBinding(const wxString& path) override;
    void OnControllerValue(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value,
                           double time) override;

  private:
    ValueHandler m_valueHandler;
};

class MidiSelectorOutput : public MidiSelector {
  public:
    MidiSelectorOutput(wxWindow* parent, MidiSystem& system, wxWindowID id);
    // A view of a row's output binding, through which the row sends.
    MidiSelectorOutput(wxWindow* parent, ControllerBinding& binding, wxWindowID id);
    ~MidiSelectorOutput() override;

    bool SetOutputBinding(const wxString& path) override;
    // sendAt: sendControllerValueAt on this binding: one Control Change to leave the port at when,
    // unless the word equals the last one sent (row timer thread).
    void sendAt(int value, platform::TimePoint when) { controllerBinding().sendControllerValueAt(value, when); }
    // lastWordSent: 0 until the first send (any thread).
    MidiShortMessage lastWordSent() const { return controllerBinding().lastWord(); }
};

} // namespace rondel
