#pragma once
// AppFiles: the files the program shows besides its own settings: its icon and the README whose
// first-loop section Help > First steps opens. An installed program finds them under its prefix
// (the folder above its bin folder); one run from its build folder finds them in the source tree.
//
// Threads: any thread.

#include <wx/string.h>

namespace rondel::AppFiles {

// iconFile: the 48 x 48 icon (share/icons/hicolor/48x48/apps/rondel.png, or data/rondel-48.png);
// empty when neither exists.
wxString iconFile();
// firstStepsFile: the README (share/doc/rondel/README.md, or README.md); empty when neither exists.
wxString firstStepsFile();

} // namespace rondel::AppFiles
