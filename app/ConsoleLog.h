#pragma once
// ConsoleLog: where the toolkit's own log messages go. Status messages reach the frame's status
// bar as before; every other message (a failed image load, a file the toolkit could not read) is
// written to stderr instead of opening a message box nobody asked for. What the user asked for
// (saving a loop, dropping one) reports its failure in a box of its own. With printStatus, every
// status message is also written to stdout as "status <seconds> <text>", the seconds read from the
// machine's monotonic clock when the message was shown (for scripts that watch the program).
//
// Threads: as the toolkit's log: messages logged off the GUI thread are handed to it.

#include <wx/log.h>

namespace rondel {

class ConsoleLog : public wxLogGui {
  public:
    explicit ConsoleLog(bool printStatus = false)
        : m_printStatus(printStatus)
    {
    }

  protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;
    void DoLogText(const wxString& message) override;

  private:
    bool m_printStatus;
};

} // namespace rondel
