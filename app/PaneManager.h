#pragma once

#include <wx/aui/framemanager.h>

namespace rondel {

// PaneManager: the frame's pane manager. The program sends idle events only to windows that ask
// for them (RondelApp::limitIdleWork); a floating pane's frame needs them to notice that the user
// let go of it, so it can dock where it was dropped. Every floating frame this manager creates
// asks for them.
class PaneManager : public wxAuiManager {
  public:
    using wxAuiManager::wxAuiManager;

    wxAuiFloatingFrame* CreateFloatingFrame(wxWindow* parent, const wxAuiPaneInfo& pane) override;
};

} // namespace rondel
