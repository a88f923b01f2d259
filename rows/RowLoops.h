#pragma once
// RowLoops: saving a row's recording to the loop library and loading a library loop into a row,
// with what the user is told when it cannot be done.
//
// Threads: GUI thread.

#include "loop/LoopFile.h"

#include <wx/string.h>

#include <optional>

namespace rondel {

class ControlInstance;

class RowLoops {
  public:
    // save: checks the name, writes "./loops/<name>.xml" with the record side's length in beats
    // and its thumbnail "./loops/<name>.png" (creating the folder), and once its file is written
    // tells the row (loopSaved), whose handler lists the loop first in the loop library.
    // A refused name or a failed write is reported in a message box and lists nothing.
    static void save(ControlInstance& row, const wxString& name);
    // load: replaces the row's takes by those of the library loop name and renders its record
    // curve; the row's sides before it are kept for undo. A loop that says its length gives it to
    // the record side and the row's loop length control, so a Drop plays it over the beats it was
    // recorded on (older files keep the row's length). A text that cannot name a library loop, or
    // a file that cannot be read, leaves the row unchanged and is reported once the drop has ended.
    static void load(ControlInstance& row, const wxString& name) { loadInto(row, name); }
    // loadInto: load, giving what the file said of the loop; nothing when it did not load.
    static std::optional<LoopFile::Info> loadInto(ControlInstance& row, const wxString& name);
};

} // namespace rondel
