#include "rows/RowLoops.h"

#include "rows/ControlInstance.h"
#include "loop/LoopFile.h"
#include "rows/LoopThumbnail.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

namespace rondel {

namespace {

void tell(wxWindow* parent, const wxString& message, const wxString& caption)
{
    wxMessageBox(message, caption, wxOK | wxICON_ERROR | wxCENTRE, parent);
}

} // namespace

void RowLoops::save(ControlInstance& row, const wxString& name)
{
    const wxString caption = _("Save Loop");
    const wxString refused = LoopFile::checkName(name);
    if (!refused.empty()) {
        tell(row.parent(), refused, caption);
        return;
    }
    const std::vector<float> curve = row.engine().recordCurve();
    wxString error;
    if (!LoopFile::save(LoopFile::xmlPath(name), row.engine().buffer(), error)) {
        tell(row.parent(), error, caption);
        return;
    }
    // The loop itself is saved; a picture that could not be written only leaves it without one.
    if (!LoopThumbnail::save(LoopFile::pngPath(name), curve, error))
        tell(row.parent(), error, caption);
    row.loopSaved(name);
}

void RowLoops::load(ControlInstance& row, const wxString& name)
{
    wxString error = LoopFile::checkName(name);
    if (error.empty() && LoopFile::load(LoopFile::xmlPath(name), row.engine().buffer(), error)) {
        row.engine().loadedLoop();
        return;
    }
    // A dialog cannot open while the drag that delivered the name is still running.
    wxWindow* parent = row.parent();
    const wxString message = wxString::Format(_("\"%s\" is not a loop that can be loaded.\n%s"), name, error);
    wxTheApp->CallAfter([parent, message] { tell(parent, message, _("Load Loop")); });
}

} // namespace rondel
