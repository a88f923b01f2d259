#pragma once
// StatusPrint: what --print-status writes to stdout for scripts that watch the program, each line
// stamped with the machine's monotonic seconds:
//   status <seconds> <text>        the tempo line, only when it changed: at most once a
//                                  MinInterval while only the beat moves on (the status bar
//                                  itself changes 25 times a second), at once (but at most once
//                                  a MinTempoInterval) when the tempo changed
//   row <seconds> <row> <state>    a row's new state (RowState's text), at every change
//   status <seconds> <text>        a line the status bar shows for a while (a loop loaded)
// Other status messages (a port's losses) go out through ConsoleLog as "status" lines of their own.
//
// Threads: GUI thread.

#include <wx/string.h>

#include <cstdio>

namespace rondel {

class StatusPrint {
  public:
    static constexpr double MinInterval = 1.0;
    static constexpr double MinTempoInterval = 0.25;

    // out: where the lines go; null prints nothing.
    explicit StatusPrint(std::FILE* out)
        : m_out(out)
    {
    }

    // tempoLine: the tempo line text as shown at seconds, whose tempo part (the line without the
    // beat) is tempo; printed when it differs from the last one printed and MinInterval has passed
    // since then, or MinTempoInterval when the tempo differs (a scripts sees a new tempo within a
    // beat). A change held back goes out with the first call after that, as the line then stands.
    void tempoLine(double seconds, const wxString& text, const wxString& tempo);
    // rowState: row (1..8) changed to the state text at seconds; printed at once.
    void rowState(double seconds, int row, const wxString& text);
    // message: a status line shown at seconds (what the loop library did); printed at once.
    void message(double seconds, const wxString& text);

  private:
    std::FILE* m_out;
    wxString m_printed;
    wxString m_printedTempo;
    double m_printedAt = -1e300;
};

} // namespace rondel
