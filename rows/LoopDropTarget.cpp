#include "rows/LoopDropTarget.h"

#include "rows/ControlInstance.h"
#include "rows/RowStateView.h"

namespace rondel {

LoopDropTarget::LoopDropTarget(ControlInstance* row)
    : m_row(row)
{
}

bool LoopDropTarget::takesLoop(ControlInstance& row)
{
    return !row.engine().recording();
}

wxDragResult LoopDropTarget::OnEnter(wxCoord, wxCoord, wxDragResult def)
{
    return over(def);
}

wxDragResult LoopDropTarget::OnDragOver(wxCoord, wxCoord, wxDragResult def)
{
    return over(def);
}

void LoopDropTarget::OnLeave()
{
    m_row->stateView()->setLoopOver(false);
}

bool LoopDropTarget::OnDropText(wxCoord, wxCoord, const wxString& text)
{
    m_row->stateView()->setLoopOver(false);
    m_row->loopDropped(text);
    return true;
}

wxDragResult LoopDropTarget::over(wxDragResult def)
{
    // A row that stopped taking loops while the drag was over it says so at the next move.
    const bool takes = takesLoop(*m_row);
    m_row->stateView()->setLoopOver(takes);
    if (!takes)
        return wxDragNone;
    return def == wxDragNone ? wxDragCopy : def;
}

} // namespace rondel
