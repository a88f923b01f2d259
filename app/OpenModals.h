#pragma once
// OpenModals: knows every modal dialog that is open (through the toolkit's modal dialog hook) and
// ends them, and any open menu, so that the program can close whatever the user had open when a
// termination request came in. A dialog is ended as if cancelled, never answered "OK".
//
// Threads: GUI thread only.

#include <wx/modalhook.h>

#include <vector>

class wxDialog;

namespace rondel {

class OpenModals : public wxModalDialogHook {
  public:
    // Registers itself as a modal dialog hook for its lifetime (the base class unregisters it).
    OpenModals();
    OpenModals(const OpenModals&) = delete;
    OpenModals& operator=(const OpenModals&) = delete;

    // anyOpen: a modal dialog or a menu is open.
    bool anyOpen() const;
    // endAll: asks every open modal dialog (innermost first) and every open menu to end; they end
    // once control returns to their own event loops. True when anything was open.
    bool endAll();

  protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

  private:
    std::vector<wxDialog*> m_dialogs;
};

} // namespace rondel
