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

MidiButton::MidiButton(wxWindow* parent, ButtonControl& control, wxWindowID id, const wxString& label)
    : wxButton(parent, id, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, wxASCII_STR(wxButtonNameStr))
    , MidiControlDropTargetInterface(control.binding(), BindingDisplay::Tooltip)
    , m_feedback(midiSystem())
    , m_control(&control)
{
    AttachMidiDropTarget(this, this, true);
    Bind(wxEVT_BUTTON, &MidiButton::onClicked, this, GetId());
}

bool MidiButton::bindPath(std::string_view path)
{
    return m_control ? m_control->bind(path) : MidiControlDropTargetInterface::bindPath(path);
}

MidiButton::~MidiButton()
{
    // Before the button's parts go: waits for a running delivery and stops further ones.
    detachBinding();
}

bool MidiButton::SetBinding(const wxString& path)
{
    const bool taken = MidiControlDropTargetInterface::SetBinding(path);
    if (!m_control)
        m_feedback.bind(binding());
    return taken;
}

void MidiButton::onClicked(wxCommandEvent& event)
{
    feedback().flash(FlashSeconds);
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
