#include "rows/LoopDropTarget.h"

#include "rows/ControlInstance.h"

namespace rondel {

LoopDropTarget::LoopDropTarget(ControlInstance* row)
    : m_row(row)
{
}

bool LoopDropTarget::OnDropText(wxCoord, wxCoord, const wxString& text)
{
    m_row->loopDropped(text);
    return true;
}

} // namespace rondel
