#include "app/ConsoleLog.h"

#include <cstdio>

namespace rondel {

void ConsoleLog::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info)
{
    if (level == wxLOG_Status) {
        wxLogGui::DoLogRecord(level, message, info);
        return;
    }
    // The plain log's formatting (time stamp, level) and then DoLogText; nothing is kept for a box.
    wxLog::DoLogRecord(level, message, info);
}

void ConsoleLog::DoLogText(const wxString& message)
{
    std::fprintf(stderr, "%s\n", static_cast<const char*>(message.utf8_str()));
    std::fflush(stderr);
}

} // namespace rondel
