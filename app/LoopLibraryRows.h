#pragma once
// LoopLibraryRows: how the loop library reaches the rows (PanelLoops::Rows). A loop is loaded into
// row n from a drop on its upper display or its state band (both drop targets) or from the
// library's menu; the status line then says what was done, or why not (a row that is recording
// takes no loop). While a loop is dragged from the library, every row that takes it says so on its
// state band (one that records meanwhile shows its recording); a drag that ends on no row says
// where a loop can be dropped.
//
// Threads: GUI thread only.

#include "widgets/PanelLoops.h"

#include <wx/string.h>

#include <functional>
#include <vector>

namespace rondel {

class ControlInstance;

class LoopLibraryRows : public PanelLoops::Rows {
  public:
    // Tell: shows a line in the status line.
    using Tell = std::function<void(const wxString& line)>;

    // Becomes library's rows, the drop handler of every row and the drop target of every row's
    // state band. rows is the frame's list, read at each use (it empties when the frame closes);
    // library and the rows must outlive this object's use by them, which ends with it.
    LoopLibraryRows(PanelLoops& library, const std::vector<ControlInstance*>& rows, Tell tell);
    ~LoopLibraryRows() override;
    LoopLibraryRows(const LoopLibraryRows&) = delete;
    LoopLibraryRows& operator=(const LoopLibraryRows&) = delete;

    int count() const override;
    bool takes(int row) override;
    void load(int row, const wxString& name) override;
    void dragStarted(const wxString& name) override;
    void dragEnded(const wxString& name) override;
    void tell(const wxString& line) override;

  private:
    PanelLoops& m_library;
    const std::vector<ControlInstance*>& m_rows;
    Tell m_tell;
    // A drop reached a row since the drag began.
    bool m_dropped = false;
};

} // namespace rondel
