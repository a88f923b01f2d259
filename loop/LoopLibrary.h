#pragma once
// LoopLibrary: renaming and deleting loops in the loop library folder (LoopFile::libraryFolder).
// A loop is its "<name>.xml" and, when there is one, its thumbnail "<name>.png"; nothing else in
// the folder is ever touched. Each operation either does all it says or leaves the folder as it
// was, with a message for the user saying why: a refused name, a name already taken, a loop or a
// folder that is gone, a folder that cannot be written. A row that plays a loop holds its own
// copy of the takes, so deleting or renaming the file changes nothing it plays.
//
// Threads: GUI thread (file operations; no window).

#include <wx/string.h>

namespace rondel {

class LoopLibrary {
  public:
    // rename: the loop from becomes the loop to: its file and its thumbnail are renamed, never
    // over an existing file. Renaming a loop to its own name does nothing and succeeds. False with
    // a message in error otherwise; the folder is then as it was.
    static bool rename(const wxString& from, const wxString& to, wxString& error);
    // remove: deletes the loop's file and then its thumbnail. False with a message in error when
    // the loop's file is still there (nothing was deleted). A thumbnail that could not be deleted
    // after the file was leaves the loop deleted (true) with a message in warning.
    static bool remove(const wxString& name, wxString& error, wxString& warning);
};

} // namespace rondel
