#include "widgets/MidiSelector.h"

#include "midi/MidiDevice.h"

#include <wx/button.h>
#include <wx/dataobj.h>
#include <wx/sizer.h>

#include <cmath>
#include <initializer_list>

namespace rondel {

wxIMPLEMENT_ABSTRACT_CLASS(MidiSelector, wxPanel);

namespace {

// How far the mouse moves with the button held on the device label before the binding is dragged.
constexpr double DragThreshold = 5.0;

// The narrowest a label gets: a long port name is cut short (the tooltip shows it whole) so eight
// rows fit a small screen.
constexpr int MinLabelWidth = 30;

wxStaticText* createLabel(wxWindow* parent, const wxString& text)
{
    auto* label = new wxStaticText(parent, wxID_STATIC, text, wxDefaultPosition, wxDefaultSize,
                                   wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END | wxBORDER_STATIC, "staticText");
    label->SetMinSize(wxSize(MinLabelWidth, -1));
    return label;
}

} // namespace

MidiSelector::MidiSelector(wxWindow* parent, MidiSystem& system, wxWindowID id)
    : MidiControlDropTargetInterface(system)
{
    build(parent, id);
}

MidiSelector::MidiSelector(wxWindow* parent, ControllerBinding& binding, wxWindowID id)
    : MidiControlDropTargetInterface(binding, BindingDisplay::Custom)
{
    build(parent, id);
}

void MidiSelector::build(wxWindow* parent, wxWindowID id)
{
    // The Clear button's click stays with the selector: a row must not take it for one of its own.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    Create(parent, id, wxDefaultPosition, wxDefaultSize, wxNO_BORDER, "panel");

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(row);
    auto* clear = new wxButton(this, ClearButtonId, _("Clear"), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT,
                               wxDefaultValidator, "button");
    row->Add(clear, 0, wxEXPAND | wxALL, 1);
    auto* labels = new wxBoxSizer(wxVERTICAL);
    row->Add(labels, 1, wxEXPAND | wxALL, 0);
    m_deviceLabel = createLabel(this, _("NO DEVICE"));
    labels->Add(m_deviceLabel, 0, wxEXPAND | wxTOP | wxBOTTOM, 1);
    m_channelLabel = createLabel(this, _("NO CHANNEL"));
    labels->Add(m_channelLabel, 0, wxEXPAND | wxTOP | wxBOTTOM, 1);

    m_deviceLabel->Bind(wxEVT_LEFT_DOWN, &MidiSelector::onLeftDown, this, wxID_STATIC);
    m_deviceLabel->Bind(wxEVT_LEFT_UP, &MidiSelector::onLeftUp, this, wxID_STATIC);
    m_deviceLabel->Bind(wxEVT_MOTION, &MidiSelector::onMotion, this, wxID_STATIC);
    m_deviceLabel->Bind(wxEVT_LEAVE_WINDOW, &MidiSelector::onLeave, this, wxID_STATIC);

    row->SetSizeHints(this);
    AttachMidiDropTarget(this, this, false);
    showLabels();
}

MidiSelector::~MidiSelector()
{
    detachBinding();
}

bool MidiSelector::SetBinding(const wxString& path)
{
    const bool taken = MidiControlDropTargetInterface::SetBinding(path);
    if (!taken) {
        m_deviceLabel->SetLabel(_("NO DEVICE"));
        m_channelLabel->SetLabel(_("NO CHANNEL"));
        showBindingTip(wxString());
        return false;
    }
    showLabels();
    showBindingTip(path);
    return true;
}

void MidiSelector::showLabels()
{
    const ControllerAddress& address = binding();
    if (!address.device)
        return;
    m_deviceLabel->SetLabel(wxString::FromUTF8(address.device->name()));
    if (address.channel == 0)
        m_channelLabel->SetLabel(_("NO CHANNEL"));
    else
        m_channelLabel->SetLabel(wxString::Format("CH%d/CC%d", address.channel, address.controller));
}

void MidiSelector::bindingChanged()
{
    MidiControlDropTargetInterface::bindingChanged();
    if (!binding().device) {
        m_deviceLabel->SetLabel(_("NO DEVICE"));
        m_channelLabel->SetLabel(_("NO CHANNEL"));
        showBindingTip(wxString());
        return;
    }
    showLabels();
    showBindingTip(bindingPath());
}

void MidiSelector::setUnboundHint(const wxString& hint)
{
    m_unboundHint = hint;
    showBindingTip(binding().device ? bindingPath() : wxString());
}

void MidiSelector::showBindingTip(const wxString& path)
{
    const wxString tip = path.empty() ? m_unboundHint : path;
    for (wxWindow* window : std::initializer_list<wxWindow*>{this, m_deviceLabel, m_channelLabel}) {
        if (tip.empty())
            window->UnsetToolTip();
        else
            window->SetToolTip(tip);
    }
}

wxString MidiSelector::deviceLabel() const
{
    return m_deviceLabel->GetLabel();
}

wxString MidiSelector::channelLabel() const
{
    return m_channelLabel->GetLabel();
}

void MidiSelector::onClear(wxCommandEvent&)
{
    SetBinding(wxString());
}

void MidiSelector::onLeftDown(wxMouseEvent& event)
{
    m_buttonDown = true;
    m_pressX = event.GetX();
    m_pressY = event.GetY();
    event.Skip();
}

void MidiSelector::onLeftUp(wxMouseEvent& event)
{
    m_buttonDown = false;
    event.Skip();
}

void MidiSelector::onMotion(wxMouseEvent& event)
{
    if (m_buttonDown && std::hypot(event.GetX() - m_pressX, event.GetY() - m_pressY) > DragThreshold)
        startDrag();
    event.Skip();
}

void MidiSelector::onLeave(wxMouseEvent& event)
{
    if (m_buttonDown)
        startDrag();
    m_buttonDown = false;
    event.Skip();
}

void MidiSelector::startDrag()
{
    const ControllerAddress& address = binding();
    if (!address.device || address.channel == 0 || m_dragging)
        return;
    m_dragging = true;
    dragText(bindingPath());
    m_dragging = false;
    // The drag loop may swallow the release: without this a later motion would start a second drag
    // measured from the old press.
    m_buttonDown = false;
}

void MidiSelector::dragText(const wxString& text)
{
    wxTextDataObject data(text);
    // This toolkit starts a drag from a widget, so the source is the label the press went to.
    wxDropSource source(data, m_deviceLabel);
    source.DoDragDrop(wxDrag_CopyOnly);
}

MidiSelectorInput::MidiSelectorInput(wxWindow* parent, MidiSystem& system, wxWindowID id)
    : MidiSelector(parent, system, id)
{
    setUnboundHint(_("Drag a controller here from MIDI Input"));
}

MidiSelectorInput::MidiSelectorInput(wxWindow* parent, ControllerBinding& binding, wxWindowID id)
    : MidiSelector(parent, binding, id)
{
    setUnboundHint(_("Drag a controller here from MIDI Input"));
}

MidiSelectorInput::~MidiSelectorInput()
{
    // Before the value handler goes: waits for a running delivery and stops further ones.
    detachBinding();
}

bool MidiSelectorInput::SetInputBinding(const wxString& path)
{
    return SetBinding(path);
}

void MidiSelectorInput::OnControllerValue(const std::shared_ptr<MidiDevice>&, int, int, int value, double time)
{
    if (m_valueHandler)
        m_valueHandler(time, value);
}

MidiSelectorOutput::MidiSelectorOutput(wxWindow* parent, MidiSystem& system, wxWindowID id)
    : MidiSelector(parent, system, id)
{
    setUnboundHint(_("Drag a controller here from MIDI Output"));
}

MidiSelectorOutput::MidiSelectorOutput(wxWindow* parent, ControllerBinding& binding, wxWindowID id)
    : MidiSelector(parent, binding, id)
{
    setUnboundHint(_("Drag a controller here from MIDI Output"));
}

MidiSelectorOutput::~MidiSelectorOutput()
{
    detachBinding();
}

bool MidiSelectorOutput::SetOutputBinding(const wxString& path)
{
    return SetBinding(path);
}

// clang-format off
wxBEGIN_EVENT_TABLE(MidiSelector, wxPanel)
    EVT_BUTTON(MidiSelector::ClearButtonId, MidiSelector::onClear)
wxEND_EVENT_TABLE()
// clang-format on

} // namespace rondel
