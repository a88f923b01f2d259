#pragma once
// PanelLoops: the loop library pane. Lists every loop of the folder "./loops" as an icon with its
// 32 by 32 thumbnail and its name, and is the drag source of loop names: the dragged text is the
// bare name, which a row's loop drop target turns back into the file path.
//
// Threads: GUI thread only.

#include "loop/LoopFile.h"
#include "mapping/WindowIds.h"

#include <wx/panel.h>

#include <wx/imaglist.h>
#include <wx/listctrl.h>

namespace rondel {

class PanelLoops : public wxPanel {
  public:
    static constexpr wxWindowID panelId = windowid::LoopsPanel;
    static constexpr wxWindowID listId = windowid::LoopList;
    static constexpr int thumbnailSize = LoopFile::thumbnailSize;

    // The default constructor makes the panel creatable by name; Create builds it.
    PanelLoops();
    explicit PanelLoops(wxWindow* parent);

    // Create: the panel, its list and the scan of "./loops". A missing folder leaves the list empty.
    bool Create(wxWindow* parent);

    // addLoop: one entry named name at the front of the list, with the thumbnail
    // "./loops/<name>.png" when that loads. Does not look for duplicates.
    void addLoop(const wxString& name);

    wxListCtrl* loopList() const { return m_loopList; }

  private:
    void scanLibrary();
    void onBeginDrag(wxListEvent& event);

    wxImageList m_imageList;
    wxListCtrl* m_loopList = nullptr;

    wxDECLARE_DYNAMIC_CLASS(PanelLoops);
    wxDECLARE_EVENT_TABLE();
};

} // namespace rondel
