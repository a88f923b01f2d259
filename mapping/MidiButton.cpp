/*
 * Turns non-zero controller values into ordinary button clicks. The MIDI thread only queues a
 * wxEVT_BUTTON; the GUI thread then handles it like a mouse click, so both flash the light in
 * onClicked. The feedback keeps its own bound address, which SetBinding renews after each change
 * of the binding.
 */
#include "mapping/MidiButton.h"

namespace rondel {

MidiButton::MidiButton(wxWindow* parent, MidiSystem& system, wxWindowID id, const wxString& label, const wxString& name)
    : wxButton(parent, id, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, name)
    , MidiControlDropTargetInterface(system, BindingDisplay::Tooltip)
    , m_feedback(midiSystem())
{
    AttachMidiDropTarget(this, this, true);
    Bind(wxEVT_BUTTON, &MidiButton::onClicked, this, GetId());
}

MidiButton::~MidiButton()
{
    // Before the button's parts go: waits for a running delivery and stops further ones.
    detachBinding();
}

bool MidiButton::SetBinding(const wxString& path)
{
    const bool taken = MidiControlDropTargetInterface::SetBinding(path);
    m_feedback.bind(binding());
    return taken;
}

void MidiButton::onClicked(wxCommandEvent& event)
{
    m_feedback.flash(FlashSeconds);
    // Without the skip the click would end here, and handlers on the parent windows would not see
    // it.
    event.Skip();
}

void MidiButton::OnControllerValue(const std::shared_ptr<MidiDevice>&, int, int, int value, double)
{
    if (value == 0 || isBindingClaimed())
        return;
    auto* click = new wxCommandEvent(wxEVT_BUTTON, GetId());
    click->SetEventObject(this);
    wxQueueEvent(this, click);
}

} // namespace rondel
