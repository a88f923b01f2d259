#pragma once
// RowStateView: a row's state in words on a band of its colour, in a bold font large enough to
// read from a metre away: red while recording, amber while armed, yellow when a take is ready,
// green while playing, blue while a Drop, Swap or Clear waits for the loop's end, grey when muted
// or empty. The words stay the point; the colour only helps.
//
// Threads: GUI thread only.

#include "loop/RowState.h"

#include <wx/control.h>

namespace rondel {

class RowStateView : public wxControl {
  public:
    RowStateView(wxWindow* parent, wxWindowID id = wxID_ANY);

    // show: the state to show; repaints only when it changed.
    void show(const RowState& state);
    const RowState& state() const { return m_state; }
    // text: the words shown.
    const wxString& text() const { return m_text; }

  protected:
    wxSize DoGetBestClientSize() const override;

  private:
    void onPaint(wxPaintEvent& event);

    RowState m_state;
    wxString m_text;
};

} // namespace rondel
