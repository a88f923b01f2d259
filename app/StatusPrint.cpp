#include "app/StatusPrint.h"

namespace rondel {

void StatusPrint::tempoLine(double seconds, const wxString& text, const wxString& tempo)
{
    if (!m_out || text == m_printed)
        return;
    if (seconds < m_printedAt + (tempo == m_printedTempo ? MinInterval : MinTempoInterval))
        return;
    m_printed = text;
    m_printedTempo = tempo;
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

void StatusPrint::message(double seconds, const wxString& text)
{
    if (!m_out)
        return;
    std::fprintf(m_out, "status %.6f %s\n", seconds, static_cast<const char*>(text.utf8_str()));
    std::fflush(m_out);
}

} // namespace rondel
