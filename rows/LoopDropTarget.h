#pragma once
// LoopDropTarget: the text drop target of a row's upper display and of its state band. A dropped
// text is a loop name for the row to load. While a drag is over it, the row's state band says the
// loop is loaded on release; a row that is recording takes no loop (takesLoop), and the drag
// shows that it cannot be dropped there.
//
// Threads: GUI thread.

#include <wx/window.h>

#include <wx/dnd.h>

namespace rondel {

class ControlInstance;

class LoopDropTarget : public wxTextDropTarget {
  public:
    // row must outlive the window the target is attached to.
    explicit LoopDropTarget(ControlInstance* row);

    // takesLoop: whether a loop may be loaded into row now: not while it records, which would mix
    // the loop with the takes being recorded.
    static bool takesLoop(ControlInstance& row);

    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override;
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
    void OnLeave() override;
    bool OnDropText(wxCoord x, wxCoord y, const wxString& text) override;

  private:
    // over: the drag is over the target: the band says so, when the row takes the loop.
    wxDragResult over(wxDragResult def);

    ControlInstance* m_row;
};

} // namespace rondel
