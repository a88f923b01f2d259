#pragma once
// ControlRow: the horizontal sizer that holds four rows of the looper side by side.
//
// Threads: GUI thread.

#include <wx/sizer.h>

namespace rondel {

class ControlInstance;

class ControlRow : public wxBoxSizer {
  public:
    ControlRow();
    ~ControlRow() override;

    // addRow: adds row with proportion 1, expanded, no border; the sizer owns it from then on.
    void addRow(ControlInstance* row);
};

} // namespace rondel
