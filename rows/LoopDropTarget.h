#pragma once
// LoopDropTarget: the text drop target of a row's left display. A dropped text is a loop name for
// the row to load; the drop is always accepted.
//
// Threads: GUI thread.

#include <wx/window.h>

#include <wx/dnd.h>

namespace rondel {

class ControlInstance;

class LoopDropTarget : public wxTextDropTarget {
  public:
    // row must outlive the display the target is attached to.
    explicit LoopDropTarget(ControlInstance* row);

    bool OnDropText(wxCoord x, wxCoord y, const wxString& text) override;

  private:
    ControlInstance* m_row;
};

} // namespace rondel
