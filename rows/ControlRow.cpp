#include "rows/ControlRow.h"

#include "rows/ControlInstance.h"

namespace rondel {

ControlRow::ControlRow()
    : wxBoxSizer(wxHORIZONTAL)
{
}

ControlRow::~ControlRow() = default;

void ControlRow::addRow(ControlInstance* row)
{
    Add(row, 1, wxEXPAND, 0);
}

} // namespace rondel
