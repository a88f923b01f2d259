#pragma once

#include <wx/aui/framemanager.h>

namespace rondel {

// PaneManager: the frame's pane manager. The program sends idle events only to windows that ask
// for them (RondelApp::limitIdleWork); a floating pane's frame needs them to notice that the user
// let go of it, so it can dock where it was dropped. Every floating frame this manager creates
// asks for them. The frame also sizes a dock as the user's drag of its sash does (dockOf).
//
// Threads: GUI thread only.
class PaneManager : public wxAuiManager {
  public:
    using wxAuiManager::wxAuiManager;

    wxAuiFloatingFrame* CreateFloatingFrame(wxWindow* parent, const wxAuiPaneInfo& pane) override;

    // dockOf: the dock that holds the pane named name as the last Update laid it out; null when
    // the pane is floating, hidden or unknown. Its size (across the dock: the height of a bottom
    // dock) may be changed; the next Update lays the window out with it.
    wxAuiDockInfo* dockOf(const wxString& name);
};

} // namespace rondel
