/*
 * Lets the base class build the floating frame, then adds the idle flag while keeping its other
 * extra styles.
 */
#include "app/PaneManager.h"

#include <wx/aui/floatpane.h>

namespace rondel {

wxAuiFloatingFrame* PaneManager::CreateFloatingFrame(wxWindow* parent, const wxAuiPaneInfo& pane)
{
    wxAuiFloatingFrame* frame = wxAuiManager::CreateFloatingFrame(parent, pane);
    frame->SetExtraStyle(frame->GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
    return frame;
}

} // namespace rondel
