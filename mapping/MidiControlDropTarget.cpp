#include "mapping/MidiControlDropTarget.h"

#include "midi/MidiSystem.h"

#include <array>

namespace rondel {

namespace {

std::string toUtf8(const wxString& text)
{
    return text.utf8_string();
}

} // namespace

MidiControlDropTargetInterface::MidiControlDropTargetInterface(MidiSystem& system, BindingDisplay display)
    : m_own(std::make_unique<ControllerBinding>(
          system, ControllerListener::of<&MidiControlDropTargetInterface::OnControllerValue>(this)))
    , m_binding(m_own.get())
    , m_display(display)
{
}

MidiControlDropTargetInterface::MidiControlDropTargetInterface(ControllerBinding& binding, BindingDisplay display)
    : m_binding(&binding)
    , m_display(display)
{
    if (m_binding->address().device)
        m_takenPath = wxString::FromUTF8(m_binding->path());
}

MidiControlDropTargetInterface::~MidiControlDropTargetInterface()
{
    detachBinding();
}

void MidiControlDropTargetInterface::OnControllerValue(const std::shared_ptr<MidiDevice>&, int, int, int, double) {}

bool MidiControlDropTargetInterface::SetInputBinding(const wxString& path)
{
    // The display is tested first, so a Custom one refuses without disturbing its present binding.
    return m_display == BindingDisplay::Tooltip && SetBinding(path);
}

bool MidiControlDropTargetInterface::SetOutputBinding(const wxString&)
{
    return false;
}

bool MidiControlDropTargetInterface::SetBinding(const wxString& path)
{
    const bool taken = bindPath(toUtf8(path));
    m_takenPath = taken ? path : wxString();
    if (m_display == BindingDisplay::Tooltip)
        showBindingTip();
    return taken;
}

void MidiControlDropTargetInterface::bindingChanged()
{
    m_takenPath = wxString::FromUTF8(m_binding->path());
    if (m_display == BindingDisplay::Tooltip && m_owner)
        showBindingTip();
}

void MidiControlDropTargetInterface::setDescription(const wxString& description)
{
    if (description == m_description)
        return;
    m_description = description;
    if (m_display == BindingDisplay::Tooltip && m_owner)
        showBindingTip();
}

wxString MidiControlDropTargetInterface::bindingTip() const
{
    const wxString binding = m_takenPath.empty() ? UnboundControlHint() : m_takenPath;
    return m_description.empty() ? binding : m_description + "\n" + binding;
}

void MidiControlDropTargetInterface::showBindingTip()
{
    m_owner->SetToolTip(bindingTip());
}

wxString MidiControlDropTargetInterface::bindingPath() const
{
    return wxString::FromUTF8(m_binding->path());
}

bool MidiControlDropTargetInterface::isBindingClaimed() const
{
    return controllerBinding().isClaimed();
}

MidiControlDropTarget::MidiControlDropTarget(MidiControlDropTargetInterface* target)
    : m_target(target)
{
}

bool MidiControlDropTarget::OnDropText(wxCoord, wxCoord, const wxString& text)
{
    const std::string path = toUtf8(text);
    if (MidiSystem::isInputPath(path))
        return m_target->SetInputBinding(text);
    if (MidiSystem::isOutputPath(path))
        return m_target->SetOutputBinding(text);
    return true;
}

wxString UnboundControlHint()
{
    return _("Drag a controller here from MIDI Input to play this with it");
}

wxWindowID DeleteMidiMapId()
{
    // Reserved once and never given back, so no other command can take it.
    static const wxWindowID id = wxWindow::NewControlId();
    return id;
}

std::unique_ptr<wxMenu> CreateMidiBindingMenu(MidiControlDropTargetInterface* target)
{
    auto menu = std::make_unique<wxMenu>();
    menu->Append(DeleteMidiMapId(), _("Delete MIDI Map"));
    // The handler keeps the bare pointer, so the menu must not outlive its control.
    menu->Bind(wxEVT_MENU, [target](wxCommandEvent& event) {
        if (event.GetId() == DeleteMidiMapId())
            target->SetBinding(wxString());
        else
            event.Skip();
    });
    return menu;
}

void AttachMidiDropTarget(MidiControlDropTargetInterface* target, wxWindow* window, bool withMenu)
{
    target->setOwner(window);
    window->SetDropTarget(new MidiControlDropTarget(target));
    if (!withMenu)
        return;
    window->SetToolTip(target->bindingTip());
    window->Bind(wxEVT_RIGHT_UP, [target, window](wxMouseEvent& event) {
        const std::unique_ptr<wxMenu> menu = CreateMidiBindingMenu(target);
        window->PopupMenu(menu.get(), event.GetPosition());
    });
}

} // namespace rondel
