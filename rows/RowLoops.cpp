#include "rows/RowLoops.h"

#include "loop/LoopFile.h"
#include "rows/ControlInstance.h"
#include "rows/LoopThumbnail.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>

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
    if (!LoopFile::save(LoopFile::xmlPath(name), row.engine().buffer(), error,
                        row.engine().recordPosition().beatCount)) {
        tell(row.parent(), error, caption);
        return;
    }
    // The loop itself is saved; a picture that could not be written only leaves it without one.
    if (!LoopThumbnail::save(LoopFile::pngPath(name), curve, error))
        tell(row.parent(), error, caption);
    row.loopSaved(name);
}

std::optional<LoopFile::Info> RowLoops::loadInto(ControlInstance& row, const wxString& name)
{
    wxString error = LoopFile::checkName(name);
    LoopFile::Info loaded;
    if (error.empty() && LoopFile::load(LoopFile::xmlPath(name), row.engine().buffer(), error, &loaded)) {
        // The sides before the load are kept for undo with their own length.
        row.engine().loadedLoop();
        if (loaded.beats > 0) {
            row.engine().setBeatCount(loaded.beats);
            row.beatsControl()->SetValue(static_cast<int>(loaded.beats));
        }
        return loaded;
    }
    // A dialog cannot open while the drag that delivered the name is still running.
    wxWindow* parent = row.parent();
    const wxString message = wxString::Format(_("\"%s\" is not a loop that can be loaded.\n%s"), name, error);
    wxTheApp->CallAfter([parent, message] { tell(parent, message, _("Load Loop")); });
    return std::nullopt;
}

} // namespace rondel
