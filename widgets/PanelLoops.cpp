#include "widgets/PanelLoops.h"

#include "loop/LoopFile.h"
#include "loop/LoopLibrary.h"

#include <wx/dir.h>
#include <wx/dnd.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace rondel {

namespace {

// placeholderThumbnail: the picture of a loop whose thumbnail is missing or unreadable: a dark
// square with a grey frame and a cross, so the entry is still there to drag.
wxImage placeholderThumbnail(int size)
{
    wxImage image(size, size, true);
    const unsigned char fill = 40;
    const unsigned char line = 110;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const bool edge = x == 0 || y == 0 || x == size - 1 || y == size - 1;
            const bool cross = x == y || x == size - 1 - y;
            const unsigned char grey = edge || cross ? line : fill;
            image.SetRGB(x, y, grey, grey, grey);
        }
    return image;
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(PanelLoops, wxPanel);

PanelLoops::PanelLoops() = default;

PanelLoops::PanelLoops(wxWindow* parent)
{
    Create(parent);
}

bool PanelLoops::Create(wxWindow* parent)
{
    if (!wxPanel::Create(parent, panelId, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER | wxTAB_TRAVERSAL, "panel"))
        return false;

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);

    m_loopList =
        new wxListCtrl(this, listId, wxDefaultPosition, wxSize(100, 100), wxLC_ICON, wxDefaultValidator, "listCtrl");
    sizer->Add(m_loopList, 1, wxEXPAND | wxALL, 0);

    m_imageList.Create(thumbnailSize, thumbnailSize, false, 0);
    m_loopList->SetImageList(&m_imageList, wxIMAGE_LIST_NORMAL);

    // The entries' tooltips follow the mouse over the list's own window, which takes its events.
    // The menu pops up once the button is released: a menu shown while it is still held closes
    // with its release.
    for (wxWindow* inside : m_loopList->GetChildren()) {
        inside->Bind(wxEVT_MOTION, &PanelLoops::onMotion, this);
        inside->Bind(wxEVT_RIGHT_UP, &PanelLoops::onRightUp, this);
        inside->Bind(wxEVT_LEFT_DOWN, &PanelLoops::onLeftDown, this);
        inside->Bind(wxEVT_LEFT_UP, &PanelLoops::onLeftUp, this);
    }

    scanLibrary();
    sizer->Fit(this);
    return true;
}

void PanelLoops::scanLibrary()
{
    wxDir dir;
    {
        // A library that is missing or cannot be read is an empty library, not an error.
        wxLogNull quiet;
        if (!wxDir::Exists(LoopFile::libraryFolder()) || !dir.Open(LoopFile::libraryFolder()))
            return;
    }
    // Only regular files are loops: a folder named "x.xml" is not.
    wxString entry;
    for (bool found = dir.GetFirst(&entry, "*.xml", wxDIR_FILES | wxDIR_HIDDEN); found; found = dir.GetNext(&entry)) {
        const wxString name = wxFileName(entry).GetName();
        if (!name.empty())
            addLoop(name);
    }
}

void PanelLoops::addLoop(const wxString& name)
{
    wxListItem item;
    item.SetId(0);
    item.SetText(name);

    wxImage thumbnail;
    {
        // A missing or damaged thumbnail is not worth a message: the loop gets the placeholder.
        wxLogNull quiet;
        const wxString path = LoopFile::pngPath(name);
        if (!wxFileName::FileExists(path) || !thumbnail.LoadFile(path, wxBITMAP_TYPE_PNG) || !thumbnail.IsOk())
            thumbnail = placeholderThumbnail(thumbnailSize);
    }
    // A thumbnail of another size (written by something else) is scaled, so the image list never
    // meets a bitmap that does not fit it.
    if (thumbnail.GetWidth() != thumbnailSize || thumbnail.GetHeight() != thumbnailSize)
        thumbnail.Rescale(thumbnailSize, thumbnailSize);
    const int index = m_imageList.Add(wxBitmap(thumbnail));
    if (index != -1)
        item.SetImage(index);
    m_loopList->InsertItem(item);
}

void PanelLoops::onLeftDown(wxMouseEvent& event)
{
    event.Skip();
    int flags = 0;
    m_pressed = m_loopList->HitTest(atList(event), flags);
    m_pressedAt = atList(event);
}

void PanelLoops::onLeftUp(wxMouseEvent& event)
{
    event.Skip();
    m_pressed = wxNOT_FOUND;
}

bool PanelLoops::startsDrag(const wxMouseEvent& event)
{
    if (m_pressed == wxNOT_FOUND || !event.Dragging() || !event.LeftIsDown()) {
        if (!event.LeftIsDown())
            m_pressed = wxNOT_FOUND;
        return false;
    }
    // The list's own drag needs three moves over the entry, which a quick drag leaves behind: the
    // drag starts once the pointer is the toolkit's threshold away from where it was pressed,
    // wherever it is by then.
    const wxPoint moved = atList(event) - m_pressedAt;
    const int threshold = std::max(wxSystemSettings::GetMetric(wxSYS_DRAG_X, this), 1);
    return std::abs(moved.x) >= threshold || std::abs(moved.y) >= threshold;
}

void PanelLoops::dragLoop(long index)
{
    if (index < 0 || index >= m_loopList->GetItemCount())
        return;
    const wxString name = m_loopList->GetItemText(index);
    wxTextDataObject data(name);
    wxDropSource source(data, this);
    if (m_rows)
        m_rows->dragStarted(name);
    source.DoDragDrop();
    if (m_rows)
        m_rows->dragEnded(name);
}

wxPoint PanelLoops::atList(const wxMouseEvent& event) const
{
    const auto* window = static_cast<const wxWindow*>(event.GetEventObject());
    return m_loopList->ScreenToClient(window->ClientToScreen(event.GetPosition()));
}

void PanelLoops::onMotion(wxMouseEvent& event)
{
    if (startsDrag(event)) {
        const long pressed = m_pressed;
        m_pressed = wxNOT_FOUND;
        dragLoop(pressed);
        return;
    }
    event.Skip();
    int flags = 0;
    const long index = m_loopList->HitTest(atList(event), flags);
    if (index == m_hovered)
        return;
    m_hovered = index;
    auto* window = static_cast<wxWindow*>(event.GetEventObject());
    if (index == wxNOT_FOUND)
        window->UnsetToolTip();
    else
        window->SetToolTip(describe(m_loopList->GetItemText(index)));
}

wxString PanelLoops::describe(const wxString& name)
{
    const wxString path = LoopFile::xmlPath(name);
    wxDateTime modified;
    {
        wxLogNull quiet;
        if (LoopFile::checkName(name).empty() && wxFileName::FileExists(path))
            modified = wxFileName(path).GetModificationTime();
    }
    const auto known = m_described.find(name);
    if (known != m_described.end() && modified.IsValid() && known->second.modified.IsValid() &&
        known->second.modified == modified)
        return known->second.text;

    wxString text = name + "\n";
    LoopFile::Info info;
    wxString error = LoopFile::checkName(name);
    if (error.empty() && LoopFile::readInfo(path, info, error)) {
        const wxString beats = info.beats > 0
                                   ? wxString::Format(wxPLURAL("%u beat", "%u beats", info.beats), info.beats)
                                   : wxString(_("length not kept (saved by an older version)"));
        const wxString passes = info.takes > 1
                                    ? wxString::Format(_("%u passes averaged"), info.takes)
                                    : wxString::Format(wxPLURAL("%u pass", "%u passes", info.takes), info.takes);
        text += beats + ", " + passes + "\n";
        if (modified.IsValid())
            text += wxString::Format(_("Saved %s"), modified.Format("%Y-%m-%d %H:%M")) + "\n";
        text +=
            _("Drag it onto a row's upper display or state band to load it;\nright-click to load, rename or delete it");
    } else {
        text += error;
    }
    m_described[name] = {modified, text};
    return text;
}

std::unique_ptr<wxMenu> PanelLoops::createMenu(long index)
{
    auto menu = std::make_unique<wxMenu>();
    if (index < 0 || index >= m_loopList->GetItemCount())
        return menu;
    if (m_rows && m_rows->count() > 0) {
        auto* rows = new wxMenu;
        for (int row = 0; row < m_rows->count(); ++row)
            rows->Append(LoadIntoRow + row, wxString::Format(_("Row %d"), row + 1))->Enable(m_rows->takes(row));
        menu->AppendSubMenu(rows, _("Load into Row"));
        menu->AppendSeparator();
    }
    menu->Append(Rename, _("Rename..."));
    menu->Append(Delete, _("Delete..."));
    return menu;
}

void PanelLoops::onRightUp(wxMouseEvent& event)
{
    int flags = 0;
    const long index = m_loopList->HitTest(atList(event), flags);
    if (index == wxNOT_FOUND)
        return;
    m_loopList->SetItemState(index, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    const std::unique_ptr<wxMenu> menu = createMenu(index);
    const int id = GetPopupMenuSelectionFromUser(*menu);
    if (id != wxID_NONE)
        runCommand(index, id);
}

void PanelLoops::runCommand(long index, int id)
{
    if (index < 0 || index >= m_loopList->GetItemCount())
        return;
    const wxString name = m_loopList->GetItemText(index);
    if (id == Rename)
        renameLoop(name);
    else if (id == Delete)
        deleteLoop(name);
    else if (m_rows && id >= LoadIntoRow && id < LoadIntoRow + m_rows->count())
        m_rows->load(id - LoadIntoRow, name);
}

void PanelLoops::renameLoop(const wxString& name)
{
    const wxString caption = _("Rename Loop");
    wxTextEntryDialog dialog(this, wxString::Format(_("New name for the loop \"%s\":"), name), caption, name,
                             wxOK | wxCANCEL | wxCENTRE);
    if (dialog.ShowModal() != wxID_OK || dialog.GetValue() == name)
        return;
    const wxString newName = dialog.GetValue();
    wxString error;
    if (!LoopLibrary::rename(name, newName, error)) {
        wxMessageBox(error, caption, wxOK | wxICON_ERROR | wxCENTRE, this);
        return;
    }
    // Every entry of the name stands for the one file (a loop saved twice is listed twice).
    for (long i = 0; i < m_loopList->GetItemCount(); ++i) {
        if (m_loopList->GetItemText(i) == name)
            m_loopList->SetItemText(i, newName);
    }
    m_described.erase(name);
    m_hovered = -1;
    tell(wxString::Format(_("Loop \"%s\" renamed to \"%s\""), name, newName));
}

void PanelLoops::deleteLoop(const wxString& name)
{
    const wxString caption = _("Delete Loop");
    wxMessageDialog question(
        this,
        wxString::Format(_("Delete the loop \"%s\"?\n\nIts file \"%s\" and its thumbnail are removed from \"%s\"; "
                           "nothing else there is touched. A row that plays the loop keeps playing its copy."),
                         name, wxFileName(LoopFile::xmlPath(name)).GetFullName(), LoopFile::libraryFolder()),
        caption, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION | wxCENTRE);
    question.SetYesNoLabels(_("&Delete"), _("&Keep"));
    if (question.ShowModal() != wxID_YES)
        return;
    wxString error;
    wxString warning;
    if (!LoopLibrary::remove(name, error, warning)) {
        wxMessageBox(error, caption, wxOK | wxICON_ERROR | wxCENTRE, this);
        return;
    }
    for (long i = m_loopList->GetItemCount() - 1; i >= 0; --i) {
        if (m_loopList->GetItemText(i) == name)
            m_loopList->DeleteItem(i);
    }
    m_described.erase(name);
    m_hovered = -1;
    if (!warning.empty())
        wxMessageBox(warning, caption, wxOK | wxICON_WARNING | wxCENTRE, this);
    tell(wxString::Format(_("Loop \"%s\" deleted"), name));
}

void PanelLoops::tell(const wxString& message)
{
    if (m_rows)
        m_rows->tell(message);
}

} // namespace rondel
