#include "app/PaneManager.h"

#include <wx/aui/floatpane.h>

#include <cstddef>

namespace rondel {

wxAuiFloatingFrame* PaneManager::CreateFloatingFrame(wxWindow* parent, const wxAuiPaneInfo& pane)
{
    wxAuiFloatingFrame* frame = wxAuiManager::CreateFloatingFrame(parent, pane);
    frame->SetExtraStyle(frame->GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
    return frame;
}

wxAuiDockInfo* PaneManager::dockOf(const wxString& name)
{
    for (std::size_t d = 0; d < m_docks.GetCount(); ++d) {
        wxAuiDockInfo& dock = m_docks.Item(d);
        for (std::size_t p = 0; p < dock.panes.GetCount(); ++p) {
            const wxAuiPaneInfo& pane = *dock.panes.Item(p);
            if (pane.name == name)
                return pane.IsFloating() || !pane.IsShown() ? nullptr : &dock;
        }
    }
    return nullptr;
}

} // namespace rondel
