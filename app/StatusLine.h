#pragma once

#include <wx/arrstr.h>
#include <wx/dynarray.h>
#include <wx/statusbr.h>

#include <cstddef>
#include <vector>

namespace rondel {

// StatusLine: the main frame's status bar. The status line changes at every GUI tick (25 times a
// second), so its repaint is on the idle program's busiest path. The toolkit's bar answers each
// change with a paint of the whole bar through the toolkit's paint cycle, asking the theme for its
// font and colours and measuring the font every time. This bar holds its font and colours, measures
// the text height once, and draws a changed field straight onto the window, as the row displays
// do; a paint that reaches the size grip (resize, exposure) is left to the toolkit's bar. A text
// that changed only after a word of it (the beat counting on) is drawn from that word on, at the
// place the field's widths of the text drawn before give it.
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
    // Drawn: what a field shows: its text, and the widths of the first characters of it as far
    // as they are known (widths[i]: from the text's start to the end of character i).
    struct Drawn {
        wxString text;
        wxArrayInt widths;
    };
    Drawn& drawn(int number);
    // knownPrefix: how many characters text shares with the drawn text from the start, within the
    // widths known.
    static std::size_t knownPrefix(const Drawn& drawn, const wxString& text);
    // unchangedPart: how many characters at the start of text are drawn already and may stay: up
    // to the last space before the first change, within the widths known.
    static std::size_t unchangedPart(const Drawn& drawn, const wxString& text);

    int m_textHeight = 0;
    std::vector<Drawn> m_drawn;
};

} // namespace rondel
