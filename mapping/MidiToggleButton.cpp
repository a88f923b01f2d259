#include "mapping/MidiToggleButton.h"

namespace rondel {

wxDEFINE_EVENT(ToggleValueEvent, wxCommandEvent);

MidiToggleButton::MidiToggleButton(wxWindow* parent, MidiSystem& system, wxWindowID id, const wxString& label,
                                   const wxString& name)
    : wxToggleButton(parent, id, label, wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT, wxDefaultValidator, name)
    , MidiControlDropTargetInterface(system, BindingDisplay::Tooltip)
    , m_feedback(midiSystem())
{
    setUp();
}

MidiToggleButton::MidiToggleButton(wxWindow* parent, ToggleControl& control, wxWindowID id, const wxString& label)
    : wxToggleButton(parent, id, label, wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT, wxDefaultValidator,
                     wxASCII_STR(wxCheckBoxNameStr))
    , MidiControlDropTargetInterface(control.binding(), BindingDisplay::Tooltip)
    , m_feedback(midiSystem())
    , m_control(&control)
    , m_shownVersion(control.version())
{
    setUp();
    show(control.state());
}

void MidiToggleButton::setUp()
{
#ifdef __WXGTK3__
    // The theme's toggle button pads its label as a dialog button; five of them stand side by
    // side in each of four rows, which then would not fit a 1280 pixel wide screen.
    GTKApplyCssStyle("button { padding-left: 2px; padding-right: 2px; min-width: 0; }");
    InvalidateBestSize();
#endif
    AttachMidiDropTarget(this, this, true);
    Bind(ToggleValueEvent, &MidiToggleButton::onToggleValue, this);
    m_normalColour = GetBackgroundColour();
    m_activeColour = wxColour(255, 0, 0);
    Bind(wxEVT_TOGGLEBUTTON, &MidiToggleButton::onToggled, this, GetId());
}

MidiToggleButton::~MidiToggleButton()
{
    detachBinding();
}

void MidiToggleButton::PostToggleState(bool on)
{
    // Queued to the button itself rather than GetEventHandler(): that pointer belongs to the GUI
    // thread, and nothing pushes a handler on these buttons.
    auto* request = new wxCommandEvent(ToggleValueEvent, GetId());
    request->SetInt(on ? 1 : 0);
    request->SetEventObject(this);
    wxQueueEvent(this, request);
}

void MidiToggleButton::SetValue(bool state)
{
    wxToggleButton::SetValue(state);
    if (m_control) {
        m_control->click(state);
        m_shownVersion = m_control->version();
        return;
    }
    m_toggleState.store(state ? 1 : 0, std::memory_order_release);
    m_feedback.setState(state);
}

bool MidiToggleButton::SetBinding(const wxString& path)
{
    const bool taken = MidiControlDropTargetInterface::SetBinding(path);
    if (!m_control)
        m_feedback.bind(binding());
    return taken;
}

bool MidiToggleButton::bindPath(std::string_view path)
{
    return m_control ? m_control->bind(path) : MidiControlDropTargetInterface::bindPath(path);
}

void MidiToggleButton::show(bool on)
{
    SetBackgroundColour(on ? m_activeColour : m_normalColour);
    wxToggleButton::SetValue(on);
    Refresh();
}

void MidiToggleButton::sync()
{
    if (!m_control || m_control->version() == m_shownVersion)
        return;
    m_shownVersion = m_control->version();
    const bool on = m_control->state();
    show(on);
    wxCommandEvent toggled(wxEVT_TOGGLEBUTTON, GetId());
    toggled.SetInt(on ? 1 : 0);
    toggled.SetEventObject(this);
    GetEventHandler()->ProcessEvent(toggled);
}

void MidiToggleButton::OnControllerValue(const std::shared_ptr<MidiDevice>&, int, int, int value, double)
{
    if (value == 0 || isBindingClaimed())
        return;
    const unsigned char previous = m_toggleState.fetch_xor(1, std::memory_order_acq_rel);
    PostToggleState(previous == 0);
}

void MidiToggleButton::onToggleValue(wxCommandEvent& event)
{
    const bool on = event.GetInt() == 1;
    SetBackgroundColour(on ? m_activeColour : m_normalColour);
    SetValue(on);
    Refresh();
    if (m_control)
        m_shownVersion = m_control->version();
    wxCommandEvent toggled(wxEVT_TOGGLEBUTTON, GetId());
    toggled.SetInt(event.GetInt());
    toggled.SetEventObject(this);
    GetEventHandler()->ProcessEvent(toggled);
}

void MidiToggleButton::onToggled(wxCommandEvent& event)
{
    const bool wanted = event.GetInt() != 0;
    if (m_control) {
        // A click, or the event of a change already shown: the control takes it (once).
        if (m_control->state() != wanted)
            m_control->click(wanted);
        m_shownVersion = m_control->version();
        show(wanted);
        return;
    }
    if (toggleState() == wanted)
        return;
    m_toggleState.store(wanted ? 1 : 0, std::memory_order_release);
    SetBackgroundColour(wanted ? m_activeColour : m_normalColour);
    Refresh();
    m_feedback.setState(wanted);
}

} // namespace rondel
