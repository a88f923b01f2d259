#pragma once

#include <wx/statusbr.h>

namespace rondel {

// StatusLine: the main frame's status bar. The status line changes at every GUI tick (25 times a
// second), so its repaint is on the idle program's busiest path. The toolkit's bar answers each
// change with a paint of the whole bar through the toolkit's paint cycle, asking the theme for its
// font and colours and measuring the font every time. This bar holds its font and colours, measures
// the text height once, and draws a changed field straight onto the window, as the row displays
// do; a paint that reaches the size grip (resize, exposure) is left to the toolkit's bar.
class StatusLine : public wxStatusBar {
  public:
    StatusLine(wxWindow* parent, wxWindowID id, long style, const wxString& name);

  protected:
    void DoUpdateStatusText(int number) override;

  private:
    // textRect: the part of a field its text may cover (the field without the size grip).
    bool textRect(int number, wxRect& rect) const;
    void drawText(wxDC& dc, int number, const wxRect& rect);
    void onPaint(wxPaintEvent& event);

    int m_textHeight = 0;
};

} // namespace rondel
