#include "app/StatusLine.h"

#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/region.h>

#include <algorithm>

namespace rondel {

namespace {

// The left margin of the field text, as the toolkit's bar places it.
constexpr int textMargin = 2;

} // namespace

StatusLine::StatusLine(wxWindow* parent, wxWindowID id, long style, const wxString& name)
    : wxStatusBar(parent, id, style, name)
{
    SetFont(GetFont());
    SetForegroundColour(GetForegroundColour());
    SetBackgroundColour(GetBackgroundColour());
    // A drawing context takes the window's font and colours.
    m_textHeight = wxClientDC(this).GetCharHeight();
    Bind(wxEVT_PAINT, &StatusLine::onPaint, this);
}

bool StatusLine::textRect(int number, wxRect& rect) const
{
    if (!GetFieldRect(number, rect))
        return false;
    // The size grip sits in the last field; text never covers it.
    const wxRect grip = GetSizeGripRect();
    if (rect.Intersects(grip))
        rect.width = std::max(grip.x - rect.x, 0);
    return !rect.IsEmpty();
}

void StatusLine::drawText(wxDC& dc, int number, const wxRect& rect)
{
    const wxString& text = GetStatusText(number);
    if (text.empty())
        return;
    wxDCClipper clip(dc, rect);
    const int x = rect.x + textMargin;
    const int y = rect.y + (rect.height - m_textHeight) / 2;
    // The context's own text call: the drawing context's would measure the text first to extend
    // a bounding box nobody reads.
    if (wxGraphicsContext* context = dc.GetGraphicsContext())
        context->DrawText(text, x, y);
    else
        dc.DrawText(text, x, y);
}

StatusLine::Drawn& StatusLine::drawn(int number)
{
    if (m_drawn.size() <= static_cast<std::size_t>(number))
        m_drawn.resize(static_cast<std::size_t>(number) + 1);
    return m_drawn[static_cast<std::size_t>(number)];
}

std::size_t StatusLine::knownPrefix(const Drawn& drawn, const wxString& text)
{
    const std::size_t known = std::min({drawn.text.length(), text.length(), drawn.widths.size()});
    std::size_t same = 0;
    while (same < known && drawn.text[same] == text[same])
        ++same;
    return same;
}

std::size_t StatusLine::unchangedPart(const Drawn& drawn, const wxString& text)
{
    std::size_t same = knownPrefix(drawn, text);
    // A change within a word redraws the word: its letters' places depend on their neighbours.
    while (same > 0 && text[same - 1] != ' ')
        --same;
    return same;
}

void StatusLine::DoUpdateStatusText(int number)
{
    wxRect rect;
    if (!IsShownOnScreen() || !textRect(number, rect)) {
        drawn(number) = Drawn{};
        return;
    }
    Drawn& field = drawn(number);
    const wxString& text = GetStatusText(number);
    wxClientDC dc(this);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    const std::size_t same = unchangedPart(field, text);
    if (same == 0) {
        dc.DrawRectangle(rect);
        drawText(dc, number, rect);
        field.text = text;
        field.widths.clear();
        if (!text.empty())
            dc.GetPartialTextExtents(text, field.widths);
        return;
    }
    const int x = rect.x + textMargin + field.widths[same - 1];
    const wxRect rest(x, rect.y, std::max(rect.GetRight() + 1 - x, 0), rect.height);
    field.text = text;
    field.widths.resize(same);
    if (rest.IsEmpty())
        return;
    dc.DrawRectangle(rest);
    wxDCClipper clip(dc, rest);
    const wxString tail = text.Mid(same);
    const int y = rect.y + (rect.height - m_textHeight) / 2;
    if (wxGraphicsContext* context = dc.GetGraphicsContext())
        context->DrawText(tail, x, y);
    else
        dc.DrawText(tail, x, y);
}

void StatusLine::onPaint(wxPaintEvent& event)
{
    const wxRegion& update = GetUpdateRegion();
    // (Whether the grip shows asks the window manager; the cheap test comes first.)
    if (update.Contains(GetSizeGripRect()) != wxOutRegion && ShowsSizeGrip()) {
        // The toolkit's bar places the text a pixel off this one's: the next change draws a field
        // whole.
        m_drawn.clear();
        event.Skip();
        return;
    }
    wxPaintDC dc(this);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    for (int i = 0; i < GetFieldsCount(); ++i) {
        wxRect rect;
        if (textRect(i, rect) && update.Contains(rect) != wxOutRegion) {
            drawText(dc, i, rect);
            // The field shows its whole text now; the widths of what it shares with the text
            // drawn before stay right.
            Drawn& field = drawn(i);
            const wxString& text = GetStatusText(i);
            field.widths.resize(knownPrefix(field, text));
            field.text = text;
        }
    }
}

} // namespace rondel
