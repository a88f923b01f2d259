#include "app/ConsoleLog.h"

#include "platform/SteadyClock.h"

#include <chrono>
#include <cstdio>

namespace rondel {

void ConsoleLog::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info)
{
    if (level == wxLOG_Status) {
        wxLogGui::DoLogRecord(level, message, info);
        if (m_printStatus) {
            const double seconds = std::chrono::duration<double>(platform::steadyNow().time_since_epoch()).count();
            std::fprintf(stdout, "status %.6f %s\n", seconds, static_cast<const char*>(message.utf8_str()));
            std::fflush(stdout);
        }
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
