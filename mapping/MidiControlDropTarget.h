#pragma once
// MidiControlDropTargetInterface: the binding every MIDI-bindable window shares (second base class
// of the bindable controls and of the MIDI selectors), and MidiControlDropTarget, the text drop
// target that feeds it a dropped controller path.
//
// Threads: SetBinding and the drop on the GUI thread; OnControllerValue on the MIDI input thread
// (under the controller slot's shared lock): it may only read the binding, ask isClaimed and queue
// events.

#include "midi/ControllerBinding.h"

#include <wx/dnd.h>
#include <wx/string.h>
#include <wx/window.h>

#include <memory>

namespace rondel {

class MidiDevice;
class MidiSystem;

class MidiControlDropTargetInterface {
public:
    // The interface binds through the application's MidiSystem.
    MidiControlDropTargetInterface();
    explicit MidiControlDropTargetInterface(MidiSystem& system);
    MidiControlDropTargetInterface(const MidiControlDropTargetInterface&) = delete;
    MidiControlDropTargetInterface& operator=(const MidiControlDropTargetInterface&) = delete;

    // OnControllerValue: a value of the bound controller arrived (MIDI input thread).
    virtual void OnControllerValue(const std::shared_ptr<MidiDevice>& device, int channel, int controller,
                                   int value, double time);
    // SetInputBinding / SetOutputBinding: bind to a path of that direction; the default refuses.
    virtual bool SetInputBinding(const wxString& path);
    virtual bool SetOutputBinding(const wxString& path);
    // SetBinding: leave the old binding, resolve path, open the device and listen when the path
    // names a controller. True when the path resolved.
    virtual bool SetBinding(const wxString& path);

    const ControllerAddress& binding() const { return m_binding.address(); }
    // bindingPath: pathOf(binding), empty while unbound.
    wxString bindingPath() const;
    ControllerBinding& controllerBinding() { return m_binding; }
    MidiSystem& midiSystem() const { return m_binding.system(); }
    wxWindow* owner() const { return m_owner; }
    void setOwner(wxWindow* owner) { m_owner = owner; }

    // isBindingClaimed: whether a row has claimed this binding's path (any thread, no allocation).
    bool isBindingClaimed() const;

protected:
    // Destruction detaches the listener, so no value reaches a destroyed window. Owners whose
    // OnControllerValue touches their own members call detachBinding() first in their destructor.
    ~MidiControlDropTargetInterface();
    void detachBinding() { m_binding.detach(); }

private:
    ControllerBinding m_binding;
    wxWindow* m_owner = nullptr;
};

class MidiControlDropTarget : public wxTextDropTarget {
public:
    explicit MidiControlDropTarget(MidiControlDropTargetInterface* target);
    // OnDropText: input paths to SetInputBinding, output paths to SetOutputBinding; any other text
    // is accepted and ignored.
    bool OnDropText(wxCoord x, wxCoord y, const wxString& text) override;

private:
    MidiControlDropTargetInterface* m_target;
};

// AttachMidiDropTarget: owner = window; a new drop target for the interface; with withMenu, the
// right-button-up "Delete MIDI Map" menu.
void AttachMidiDropTarget(MidiControlDropTargetInterface* target, wxWindow* window, bool withMenu);

} // namespace rondel
