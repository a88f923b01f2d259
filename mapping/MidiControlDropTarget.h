#pragma once
// MidiControlDropTargetInterface: the binding every MIDI-bindable window shares (second base class
// of the bindable controls and of the MIDI selectors), and MidiControlDropTarget, the text drop
// target that feeds it a dropped controller path.
//
// Threads: SetBinding and the drop on the GUI thread; OnControllerValue on the MIDI input thread
// (under the controller slot's shared lock): it may only read the binding, ask isClaimed and queue
// events.

#include "midi/ControllerBinding.h"

// The window header comes first: the toolkit's drop-target header relies on it.
#include <wx/window.h>

#include <wx/dnd.h>
#include <wx/menu.h>
#include <wx/string.h>

#include <memory>
#include <string_view>

namespace rondel {

class MidiDevice;
class MidiSystem;

class MidiControlDropTargetInterface {
  public:
    // BindingDisplay: how a binding shows. Tooltip (the bindable controls): a dropped input path
    // binds, and the owner's tooltip shows the bound path, or while unbound how to bind it
    // (UnboundControlHint). Custom (the selectors): the derived class takes and shows paths itself.
    enum class BindingDisplay { Custom, Tooltip };

    // The interface binds through system, with a binding of its own whose values reach
    // OnControllerValue.
    explicit MidiControlDropTargetInterface(MidiSystem& system, BindingDisplay display = BindingDisplay::Custom);
    // The interface shows and changes binding, which belongs to a control of the looper: the
    // binding's own listener takes its values (OnControllerValue is not called), and the binding
    // must outlive the interface.
    MidiControlDropTargetInterface(ControllerBinding& binding, BindingDisplay display);
    MidiControlDropTargetInterface(const MidiControlDropTargetInterface&) = delete;
    MidiControlDropTargetInterface& operator=(const MidiControlDropTargetInterface&) = delete;

    // OnControllerValue: a value of the bound controller arrived (MIDI input thread).
    virtual void OnControllerValue(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value,
                                   double time);
    // SetInputBinding / SetOutputBinding: bind to a path of that direction; the default refuses,
    // except that a Tooltip display takes input paths (SetBinding).
    virtual bool SetInputBinding(const wxString& path);
    virtual bool SetOutputBinding(const wxString& path);
    // SetBinding: leave the old binding, resolve path, open the device and listen when the path
    // names a controller; a Tooltip display then shows it. True when the path resolved.
    virtual bool SetBinding(const wxString& path);

    const ControllerAddress& binding() const { return m_binding->address(); }
    // bindingPath: pathOf(binding), empty while unbound.
    wxString bindingPath() const;
    ControllerBinding& controllerBinding() { return *m_binding; }
    const ControllerBinding& controllerBinding() const { return *m_binding; }
    MidiSystem& midiSystem() const { return m_binding->system(); }
    // bindingChanged: the binding was changed by another way than this window (a stored setting
    // the looper loaded): shows it (GUI thread).
    virtual void bindingChanged();
    // setDescription: what the control does and its value; a Tooltip display shows it above the
    // binding (GUI thread).
    void setDescription(const wxString& description);
    const wxString& description() const { return m_description; }
    // bindingTip: a Tooltip display's tooltip: the description, then the path SetBinding took (a
    // device or channel alone included) or, while it took none, how to bind it
    // (UnboundControlHint).
    wxString bindingTip() const;
    wxWindow* owner() const { return m_owner; }
    void setOwner(wxWindow* owner) { m_owner = owner; }

    // isBindingClaimed: whether a row has claimed this binding's path. GUI thread, or a listener of
    // this binding on the MIDI thread; allocates nothing. A path longer than 1023 bytes cannot be
    // formatted without allocating and counts as not claimed.
    bool isBindingClaimed() const;

  protected:
    // showBindingTip: a Tooltip display's owner shows bindingTip (GUI thread).
    virtual void showBindingTip();
    // bindPath: binds the binding to path (SetBinding); a control of the looper binds what belongs
    // with it too (its feedback). True when the path resolved. GUI thread.
    virtual bool bindPath(std::string_view path) { return m_binding->bind(path); }

    // Destruction detaches the listener, so no value reaches a destroyed window. This destructor
    // runs after the derived parts are gone, while the MIDI thread may be calling the virtual
    // OnControllerValue: every class that derives from the interface (and every class derived from
    // those) therefore calls detachBinding() first in its own destructor. detachBinding waits for a
    // delivery in progress; after it no call comes. A binding of the looper's is left as it is: its
    // listener is not the window's. GUI thread.
    ~MidiControlDropTargetInterface();
    void detachBinding()
    {
        if (m_own)
            m_own->detach();
    }

  private:
    std::unique_ptr<ControllerBinding> m_own; // the binding of its own; empty for a looper's
    ControllerBinding* m_binding;
    const BindingDisplay m_display;
    wxWindow* m_owner = nullptr;
    wxString m_description;
    wxString m_takenPath; // the path the latest SetBinding took; empty when it took none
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

// UnboundControlHint: the tooltip of a bindable control without a binding: how to bind it.
wxString UnboundControlHint();

// AttachMidiDropTarget: owner = window; a new drop target for the interface; with withMenu (the
// bindable controls), the right-button-up "Delete MIDI Map" menu and the unbound control's
// tooltip. GUI thread.
void AttachMidiDropTarget(MidiControlDropTargetInterface* target, wxWindow* window, bool withMenu);

// DeleteMidiMapId: the command id of "Delete MIDI Map", one for the whole program. GUI thread.
wxWindowID DeleteMidiMapId();

// CreateMidiBindingMenu: the binding menu of a control: one entry "Delete MIDI Map", whose command
// unbinds the interface (SetBinding with the empty text). The right-button handler pops it up.
std::unique_ptr<wxMenu> CreateMidiBindingMenu(MidiControlDropTargetInterface* target);

} // namespace rondel
