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

void StatusLine::DoUpdateStatusText(int number)
{
    wxRect rect;
    if (!IsShownOnScreen() || !textRect(number, rect))
        return;
    wxClientDC dc(this);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    dc.DrawRectangle(rect);
    drawText(dc, number, rect);
}

void StatusLine::onPaint(wxPaintEvent& event)
{
    const wxRegion& update = GetUpdateRegion();
    // (Whether the grip shows asks the window manager; the cheap test comes first.)
    if (update.Contains(GetSizeGripRect()) != wxOutRegion && ShowsSizeGrip()) {
        event.Skip();
        return;
    }
    wxPaintDC dc(this);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    for (int i = 0; i < GetFieldsCount(); ++i) {
        wxRect rect;
        if (textRect(i, rect) && update.Contains(rect) != wxOutRegion)
            drawText(dc, i, rect);
    }
}

} // namespace rondel
