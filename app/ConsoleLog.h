#pragma once
// ConsoleLog: where the toolkit's own log messages go. Status messages reach the frame's status
// bar as before; every other message (a failed image load, a file the toolkit could not read) is
// written to stderr instead of opening a message box nobody asked for. What the user asked for
// (saving a loop, dropping one) reports its failure in a box of its own.
//
// Threads: as the toolkit's log: messages logged off the GUI thread are handed to it.

#include <wx/log.h>

namespace rondel {

class ConsoleLog : public wxLogGui {
protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;
    void DoLogText(const wxString& message) override;
};

} // namespace rondel
