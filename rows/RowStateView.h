#pragma once
// RowStateView: a row's state in words on a band of its colour, in a bold font large enough to
// read from a metre away: red while recording, amber while armed, yellow when a take is ready,
// green while playing, blue while a Drop, Swap or Clear waits for the loop's end, grey when muted
// or empty. The words stay the point; the colour only helps. While a loop is dragged from the loop
// library the band says instead that the row takes it (DropHint), unless the row is recording: a
// recording row takes no loop, and its band goes on showing the recording.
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
    // text: the words of the state.
    const wxString& text() const { return m_text; }

    // DropHint: what the band shows in place of the state while a loop is dragged: that a drop
    // here loads it into the row, or that the loop is over the row and is loaded on release.
    enum class DropHint { None, Takes, Over };
    // setDropHint: None or Takes, while a drag of the loop library lasts; repaints only when what
    // is shown changes.
    void setDropHint(DropHint hint);
    // setLoopOver: a loop is dragged over the row's drop targets (Over, whatever the drop hint).
    void setLoopOver(bool over);
    DropHint dropHint() const;
    // shownText: the words on the band now: the hint's while there is one, else the state's.
    wxString shownText() const;

  protected:
    wxSize DoGetBestClientSize() const override;

  private:
    void onPaint(wxPaintEvent& event);

    RowState m_state;
    wxString m_text;
    DropHint m_hint = DropHint::None;
    bool m_over = false;
};

} // namespace rondel
