#include "widgets/PanelLoops.h"

#include "loop/LoopFile.h"

#include <wx/dir.h>
#include <wx/dnd.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/sizer.h>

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

wxBEGIN_EVENT_TABLE(PanelLoops, wxPanel) EVT_LIST_BEGIN_DRAG(PanelLoops::listId, PanelLoops::onBeginDrag)
    wxEND_EVENT_TABLE()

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

void PanelLoops::onBeginDrag(wxListEvent& event)
{
    wxTextDataObject data(m_loopList->GetItemText(event.GetIndex()));
    wxDropSource source(data, this);
    source.DoDragDrop();
}

} // namespace rondel
