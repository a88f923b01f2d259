#include "app/StatusPrint.h"

namespace rondel {

void StatusPrint::tempoLine(double seconds, const wxString& text)
{
    if (!m_out || text == m_printed || seconds < m_printedAt + MinInterval)
        return;
    m_printed = text;
    m_printedAt = seconds;
    std::fprintf(m_out, "status %.6f %s\n", seconds, static_cast<const char*>(text.utf8_str()));
    std::fflush(m_out);
}

void StatusPrint::rowState(double seconds, int row, const wxString& text)
{
    if (!m_out)
        return;
    std::fprintf(m_out, "row %.6f %d %s\n", seconds, row, static_cast<const char*>(text.utf8_str()));
    std::fflush(m_out);
}

} // namespace rondel
