#include "mapping/PanelMidiOutput.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <optional>

namespace rondel {

PanelMidiOutput::PanelMidiOutput(wxWindow* parent, MidiSystem& system)
    : PanelMidi(system)
{
    Create(parent, PanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_SUNKEN, "panel");
    // Registering before the tree exists is safe: device notices arrive as queued events.
    listenForDevices(false);
    createTree(TreeId, wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_ROW_LINES | wxTR_HIDE_ROOT | wxBORDER_NONE,
               _("MIDI Output"), false);

    auto* line = new wxBoxSizer(wxHORIZONTAL);
    line->Add(new wxStaticText(this, wxID_ANY, _("Controller:")), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 4);
    m_controllerField =
        new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    m_controllerField->SetHint(_("74, or ch 2 cc 74"));
    line->Add(m_controllerField, 1, wxEXPAND);
    GetSizer()->Insert(0, line, 0, wxEXPAND | wxBOTTOM, 2);
    // The field takes its height from the tree's least, so the pane needs no more room than the
    // input pane beside it.
    tree().SetMinSize(FromDIP(wxSize(100, 70)));
    showFieldFault(ControllerQuery::Fault::Empty, false);
    m_controllerField->Bind(wxEVT_TEXT, &PanelMidiOutput::onControllerText, this);
    // Enter hands over to the tree, where the found controller can be dragged or stepped from.
    m_controllerField->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { tree().SetFocus(); });
}

void PanelMidiOutput::onControllerText(wxCommandEvent&)
{
    ControllerQuery::Fault fault = ControllerQuery::Fault::None;
    const std::optional<ControllerQuery> query =
        ControllerQuery::parse(m_controllerField->GetValue().utf8_string(), fault);
    showFieldFault(fault, query && jumpToController(*query));
}

void PanelMidiOutput::showFieldFault(ControllerQuery::Fault fault, bool found)
{
    using Fault = ControllerQuery::Fault;
    wxString tip;
    switch (fault) {
    case Fault::None:
        tip = found ? _("Found: the controller is selected in the tree below; drag it onto a row's output")
                    : _("No output port lists this controller");
        break;
    case Fault::Empty:
        tip = _("Find an output controller: type its number (74), or its channel and number (ch 2 cc 74)");
        break;
    case Fault::NotUnderstood:
        tip = _("Type a controller number, 0 to 127, with its channel if you like: 74, cc 74, ch 2 cc 74");
        break;
    case Fault::ControllerOutOfRange:
        tip = _("Controllers are numbered 0 to 127");
        break;
    case Fault::ChannelOutOfRange:
        tip = _("Channels are numbered 1 to 16");
        break;
    }
    const bool bad = fault != Fault::None && fault != Fault::Empty;
    m_controllerField->SetBackgroundColour(bad || (fault == Fault::None && !found) ? wxColour(255, 200, 200)
                                                                                   : wxNullColour);
    m_controllerField->SetToolTip(tip);
    m_controllerField->Refresh();
}

PanelMidiOutput::~PanelMidiOutput() = default;

void PanelMidiOutput::OnBeginDrag(wxTreeEvent& event)
{
    startDrag(event.GetItem());
}

void PanelMidiOutput::OnItemMenu(wxTreeEvent& event)
{
    showMenu(event.GetItem());
}

// clang-format off
wxBEGIN_EVENT_TABLE(PanelMidiOutput, wxPanel)
    EVT_TREE_BEGIN_DRAG(PanelMidiOutput::TreeId, PanelMidiOutput::OnBeginDrag)
    EVT_TREE_ITEM_MENU(PanelMidiOutput::TreeId, PanelMidiOutput::OnItemMenu)
wxEND_EVENT_TABLE()
// clang-format on

} // namespace rondel
