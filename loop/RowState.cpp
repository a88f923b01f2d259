#include "loop/RowState.h"

#include <wx/intl.h>

namespace rondel {

RowState rowState(const RowSituation& situation)
{
    if (situation.recording)
        return {RowActivity::Recording, situation.pass, situation.passCount};
    if (situation.recPressed)
        return {RowActivity::Armed, situation.beatsToStart, 0};
    if (situation.clearPressed)
        return {RowActivity::ClearWaiting};
    if (situation.swapPressed)
        return {RowActivity::SwapWaiting};
    if (situation.dropPressed)
        return {RowActivity::DropWaiting};
    if (situation.takeReady)
        return {RowActivity::Ready};
    if (situation.outputFilled)
        return {situation.mutePressed ? RowActivity::Muted : RowActivity::Playing};
    return {};
}

wxString rowStateText(const RowState& state)
{
    switch (state.activity) {
    case RowActivity::Empty:
        return _("Empty");
    case RowActivity::Armed:
        return wxString::Format(wxPLURAL("Armed: starts in %u beat", "Armed: starts in %u beats", state.count),
                                state.count);
    case RowActivity::Recording:
        return wxString::Format(_("Recording %u of %u"), state.count, state.of);
    case RowActivity::Ready:
        return _("Ready: press Drop");
    case RowActivity::Playing:
        return _("Playing");
    case RowActivity::Muted:
        return _("Muted");
    case RowActivity::DropWaiting:
        return _("Drop at loop end");
    case RowActivity::SwapWaiting:
        return _("Swap at loop end");
    case RowActivity::ClearWaiting:
        return _("Clear at loop end");
    }
    return wxString();
}

} // namespace rondel
