#include "widgets/PanelLoops.h"

#include "loop/LoopFile.h"

#include <wx/dir.h>
#include <wx/dnd.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/sizer.h>

namespace rondel {

wxIMPLEMENT_DYNAMIC_CLASS(PanelLoops, wxPanel);

wxBEGIN_EVENT_TABLE(PanelLoops, wxPanel)
    EVT_LIST_BEGIN_DRAG(PanelLoops::listId, PanelLoops::onBeginDrag)
wxEND_EVENT_TABLE()

PanelLoops::PanelLoops() = default;

PanelLoops::PanelLoops(wxWindow* parent)
{
    Create(parent);
}

bool PanelLoops::Create(wxWindow* parent)
{
    if (!wxPanel::Create(parent, panelId, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER | wxTAB_TRAVERSAL,
                         "panel"))
        return false;

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);

    m_loopList = new wxListCtrl(this, listId, wxDefaultPosition, wxSize(100, 100), wxLC_ICON, wxDefaultValidator,
                                "listCtrl");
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
    wxString entry;
    for (bool found = dir.GetFirst(&entry, "*.xml", wxDIR_DEFAULT); found; found = dir.GetNext(&entry))
        addLoop(wxFileName(entry).GetName());
}

void PanelLoops::addLoop(const wxString& name)
{
    wxListItem item;
    item.SetId(0);
    item.SetText(name);

    wxImage thumbnail;
    if (thumbnail.LoadFile(LoopFile::libraryFolder() + "/" + name + ".png", wxBITMAP_TYPE_PNG)) {
        // A thumbnail of another size (written by something else) is scaled, so the image list
        // never meets a bitmap that does not fit it.
        if (thumbnail.GetWidth() != thumbnailSize || thumbnail.GetHeight() != thumbnailSize)
            thumbnail.Rescale(thumbnailSize, thumbnailSize);
        const int index = m_imageList.Add(wxBitmap(thumbnail));
        if (index != -1)
            item.SetImage(index);
    }
    m_loopList->InsertItem(item);
}

void PanelLoops::onBeginDrag(wxListEvent& event)
{
    wxTextDataObject data(m_loopList->GetItemText(event.GetIndex()));
    wxDropSource source(data, this);
    source.DoDragDrop();
}

} // namespace rondel
