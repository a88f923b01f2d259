#pragma once
// RowLoops: saving a row's recording to the loop library and loading a library loop into a row,
// with what the user is told when it cannot be done.
//
// Threads: GUI thread.

#include <wx/string.h>

namespace rondel {

class ControlInstance;

class RowLoops {
  public:
    // save: checks the name, writes "./loops/<name>.xml" and its thumbnail "./loops/<name>.png"
    // (creating the folder), and once its file is written tells the row (loopSaved), whose handler
    // lists the loop first in the loop library.
    // A refused name or a failed write is reported in a message box and lists nothing.
    static void save(ControlInstance& row, const wxString& name);
    // load: replaces the row's takes by those of the library loop name and renders its record
    // curve; the row's sides before it are kept for undo. A text that cannot name a library loop,
    // or a file that cannot be read, leaves the row unchanged and is reported once the drop has
    // ended.
    static void load(ControlInstance& row, const wxString& name);
};

} // namespace rondel
