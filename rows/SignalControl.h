#pragma once
// SignalControl: the display of one side of a row: a loop drawn column by column with an inverted
// cursor at the running position. Each update draws only the columns the cursor has passed since
// the previous one; a repaint clears the control and the picture grows back as the cursor moves.
//
// Threads: GUI thread only.

#include "loop/BeatPosition.h"
#include "loop/DataLoop.h"

#include <wx/control.h>
#include <wx/graphics.h>

#include <vector>

namespace rondel {

class SignalControl : public wxControl {
  public:
    SignalControl(wxWindow* parent, wxWindowID id);

    // drawCurve: a curve (values 0..1) with the cursor at position.position; lo and hi are the
    // output range the fill is scaled into.
    void drawCurve(const std::vector<float>& curve, const BeatPosition& position, float lo, float hi);
    // drawTake: the take being recorded: every newly reached column shows the take's latest value
    // (0 while it is empty), in red.
    void drawTake(const DataLoop<float>& take, const BeatPosition& position, float lo, float hi);

    // lastColumn: the column the cursor was last drawn at; -1 when nothing was drawn since the last
    // clear.
    int lastColumn() const { return m_lastColumn; }

  private:
    struct Palette;
    template <typename ValueOf>
    void update(const BeatPosition& position, float lo, float hi, const Palette& palette, ValueOf valueOf);
    template <typename ValueOf>
    void drawColumns(wxGraphicsContext& gc, int first, int last, float lo, float hi, const Palette& palette,
                     ValueOf valueOf);
    void drawCursor(wxGraphicsContext& gc, int x) const;
    void onPaint(wxPaintEvent& event);

    int m_lastColumn = -1;
    // The values of the columns being drawn; kept to avoid allocating on every update.
    std::vector<float> m_values;

    wxDECLARE_EVENT_TABLE();
};

} // namespace rondel
