#include "app/AppFiles.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

namespace rondel::AppFiles {

namespace {

// find: the installed file (relative to the prefix) when it exists, else the source tree's.
wxString find(const wxString& installed, const wxString& source)
{
    wxFileName prefix(wxStandardPaths::Get().GetExecutablePath());
    prefix.RemoveLastDir();
    const wxString inPrefix = prefix.GetPath() + "/" + installed;
    if (wxFileName::FileExists(inPrefix))
        return inPrefix;
    const wxString inSource = wxString::FromUTF8(RONDEL_SOURCE_DIR) + "/" + source;
    return wxFileName::FileExists(inSource) ? inSource : wxString();
}

} // namespace

wxString iconFile()
{
    return find("share/icons/hicolor/48x48/apps/rondel.png", "data/rondel-48.png");
}

wxString firstStepsFile()
{
    return find("share/doc/rondel/README.md", "README.md");
}

} // namespace rondel::AppFiles
