#include "app/LoopLibraryRows.h"

#include "rows/ControlInstance.h"
#include "rows/LoopDropTarget.h"
#include "rows/RowLoops.h"
#include "rows/RowStateView.h"

#include <wx/intl.h>

namespace rondel {

LoopLibraryRows::LoopLibraryRows(PanelLoops& library, const std::vector<ControlInstance*>& rows, Tell tell)
    : m_library(library)
    , m_rows(rows)
    , m_tell(std::move(tell))
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        ControlInstance* row = m_rows[i];
        row->stateView()->SetDropTarget(new LoopDropTarget(row));
        row->setLoopDropHandler([this, i](ControlInstance&, const wxString& name) { load(static_cast<int>(i), name); });
    }
    m_library.setRows(this);
}

LoopLibraryRows::~LoopLibraryRows()
{
    m_library.setRows(nullptr);
}

int LoopLibraryRows::count() const
{
    return static_cast<int>(m_rows.size());
}

bool LoopLibraryRows::takes(int row)
{
    return row >= 0 && row < count() && LoopDropTarget::takesLoop(*m_rows[static_cast<std::size_t>(row)]);
}

void LoopLibraryRows::load(int row, const wxString& name)
{
    if (row < 0 || row >= count())
        return;
    m_dropped = true;
    if (!takes(row)) {
        tell(wxString::Format(_("Row %d is recording: the loop \"%s\" was not loaded"), row + 1, name));
        return;
    }
    const std::optional<LoopFile::Info> info = RowLoops::loadInto(*m_rows[static_cast<std::size_t>(row)], name);
    if (!info) {
        tell(wxString::Format(_("Row %d: the loop \"%s\" could not be loaded"), row + 1, name));
        return;
    }
    const wxString length = info->beats > 0
                                ? wxString::Format(wxPLURAL("%u beat", "%u beats", info->beats), info->beats)
                                : wxString(_("at the row's length"));
    tell(wxString::Format(_("Row %d: loop \"%s\" loaded, %s; press Drop to play it"), row + 1, name, length));
}

void LoopLibraryRows::dragStarted(const wxString&)
{
    m_dropped = false;
    // Every band; one whose row records shows the recording instead, as long as it lasts.
    for (ControlInstance* row : m_rows)
        row->stateView()->setDropHint(RowStateView::DropHint::Takes);
}

void LoopLibraryRows::dragEnded(const wxString& name)
{
    for (ControlInstance* row : m_rows) {
        row->stateView()->setDropHint(RowStateView::DropHint::None);
        row->stateView()->setLoopOver(false);
    }
    if (!m_dropped)
        tell(wxString::Format(_("The loop \"%s\" was not loaded: drop it on a row's upper display or its state band"),
                              name));
    m_dropped = false;
}

void LoopLibraryRows::tell(const wxString& line)
{
    if (m_tell)
        m_tell(line);
}

} // namespace rondel
