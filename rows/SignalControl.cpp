#include "rows/SignalControl.h"

#include <wx/brush.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/pen.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace rondel {

struct SignalControl::Palette {
    wxColour outline;
    wxColour fill;
};

namespace {

const wxColour curveOutline(0, 255, 0);
const wxColour curveFill(0, 80, 0);
const wxColour takeOutline(255, 0, 0);
const wxColour takeFill(80, 0, 0);

// drawable: a value held to 0..1 (NaN as 0), so a curve loaded with values outside the loop
// range still gives pixel rows that can be computed.
float drawable(float value)
{
    return value > 0.0f ? std::min(value, 1.0f) : 0.0f;
}

} // namespace

wxBEGIN_EVENT_TABLE(SignalControl, wxControl) EVT_PAINT(SignalControl::onPaint) wxEND_EVENT_TABLE()

    SignalControl::SignalControl(wxWindow* parent, wxWindowID id)
    : wxControl(parent, id, wxDefaultPosition, wxSize(100, 100), wxSIMPLE_BORDER, wxDefaultValidator, "control")
{
    // The toolkit clears the display black before a repaint, as the paint handler does.
    SetBackgroundColour(*wxBLACK);
}

void SignalControl::drawCurve(const std::vector<float>& curve, const BeatPosition& position, float lo, float hi)
{
    static const Palette palette{curveOutline, curveFill};
    const int width = GetClientSize().GetWidth();
    const std::size_t n = curve.size();
    update(position, lo, hi, palette, [&](int column) {
        if (n == 0 || width < 2)
            return n == 0 ? 0.0f : curve.front();
        const float at = static_cast<float>(column) / static_cast<float>(width - 1) * static_cast<float>(n - 1);
        return curve[std::min(static_cast<std::size_t>(std::max(at, 0.0f)), n - 1)];
    });
}

void SignalControl::drawTake(const DataLoop<float>& take, const BeatPosition& position, float lo, float hi)
{
    static const Palette palette{takeOutline, takeFill};
    const float latest = take.lastValue().value_or(0.0f);
    update(position, lo, hi, palette, [latest](int) { return latest; });
}

template <typename ValueOf>
void SignalControl::update(const BeatPosition& position, float lo, float hi, const Palette& palette, ValueOf valueOf)
{
    const wxSize size = GetClientSize();
    const int width = size.GetWidth();
    // A hidden window (the main window hidden by a session manager) has nothing to draw on; its
    // paint draws it whole once it is shown.
    if (width <= 0 || size.GetHeight() <= 0 || !IsShownOnScreen())
        return;
    const int c = std::clamp(static_cast<int>((width - 1) * position.position), 0, width - 1);
    if (m_lastColumn >= width)
        m_lastColumn = -1;
    // The cursor still in its column (a long loop on a narrow display): nothing passed to draw.
    if (c == m_lastColumn)
        return;

    // A graphics context straight on the window: a drawing context would first copy the window's
    // font and colours into itself, which costs more than the few columns drawn here. Smoothing is
    // off (a smoothed one-pixel line spreads over two columns, and the cursor could not be erased
    // by drawing it again), and one-pixel lines sit on pixel centres, as a drawing context puts them.
    const std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(this));
    if (!gc)
        return;
    gc->SetAntialiasMode(wxANTIALIAS_NONE);
    gc->EnableOffset(true);
    drawCursor(*gc, m_lastColumn);
    if (c < m_lastColumn) {
        drawColumns(*gc, m_lastColumn + 1, width - 1, lo, hi, palette, valueOf);
        drawColumns(*gc, 0, c, lo, hi, palette, valueOf);
    } else {
        drawColumns(*gc, std::min(c, m_lastColumn + 1), c, lo, hi, palette, valueOf);
    }
    drawCursor(*gc, c);
    m_lastColumn = c;
}

template <typename ValueOf>
void SignalControl::drawColumns(wxGraphicsContext& gc, int first, int last, float lo, float hi, const Palette& palette,
                                ValueOf valueOf)
{
    // Nothing to draw when the cursor stood in the last column before the wrap.
    if (first > last)
        return;
    const int height = GetClientSize().GetHeight();

    // p[k] belongs to column first - 1 + k; the column before the first one is needed for the
    // outline segment that ends in the first column.
    m_values.assign(static_cast<std::size_t>(last - first + 2), -1.0f);
    for (int d = std::max(first - 1, 0); d <= last; ++d)
        m_values[static_cast<std::size_t>(d - first + 1)] = drawable(valueOf(d));
    const auto p = [&](int x) { return m_values[static_cast<std::size_t>(x - first + 1)]; };

    const float s = static_cast<float>(height - 1);
    const int offset = static_cast<int>(s * lo);
    const float range = std::max(hi - lo, 0.0f);

    // Columns first..last, full height, are filled black (the fill alone covers them; an outline
    // in the same colour would only cost a stroke).
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.SetBrush(*wxBLACK_BRUSH);
    gc.DrawRectangle(first, 0, last - first + 1, height + 1);

    // The fill of a column: its height's rows from the bottom, one pixel wide. All of them go in
    // one path of rectangles filled once: a stroke or a fill per column costs the toolkit a
    // request to the display each.
    wxGraphicsPath fill = gc.CreatePath();
    for (int x = first; x <= last; ++x) {
        const int m = static_cast<int>(p(x) * range * s) + offset;
        if (m > 0)
            fill.AddRectangle(x, height - m, 1, m);
    }
    gc.SetBrush(wxBrush(palette.fill));
    gc.FillPath(fill);

    // The outline: from each column's row to the next one's, a step of two vertical runs (the
    // first column's run to halfway, the next column's from there), in one path of rectangles
    // filled once as well; the runs of neighbouring steps overlap, so the path's winding rule is
    // non-zero (with even-odd a pixel covered twice would be left out).
    wxGraphicsPath outline = gc.CreatePath();
    const auto run = [&](int x, int from, int to) {
        outline.AddRectangle(x, std::min(from, to), 1, std::abs(to - from) + 1);
    };
    for (int x = std::max(first - 1, 0); x <= last - 1; ++x) {
        const int y0 = static_cast<int>(p(x) * s);
        const int y1 = static_cast<int>(p(x + 1) * s);
        if (y0 <= 0 && y1 <= 0)
            continue;
        const int a = height - y0;
        const int b = height - y1;
        const int half = a + (b - a) / 2;
        run(x, a, half);
        run(x + 1, a == b ? b : half + (b > a ? 1 : -1), b);
    }
    gc.SetBrush(wxBrush(palette.outline));
    gc.FillPath(outline, wxWINDING_RULE);
}

void SignalControl::drawCursor(wxGraphicsContext& gc, int x) const
{
    if (x == -1)
        return;
    // The line from (x, 0) to (x, height) in white, drawn as the difference with what is there
    // (black turns white, white black): drawn twice it leaves the pixels as they were. It is
    // filled as a one-pixel rectangle: the same pixels, and a fill costs far less than a stroke.
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.SetBrush(*wxWHITE_BRUSH);
    gc.SetCompositionMode(wxCOMPOSITION_DIFF);
    gc.DrawRectangle(x, 0, 1, GetClientSize().GetHeight() + 1);
    gc.SetCompositionMode(wxCOMPOSITION_OVER);
}

void SignalControl::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    m_lastColumn = -1;
}

} // namespace rondel
