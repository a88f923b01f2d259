#include "rows/SignalControl.h"

#include <wx/brush.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>

#include <cairo.h>

#include <algorithm>
#include <cstddef>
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
    if (!m_picture.fits(size)) {
        m_picture.resize(size);
        m_lastColumn = -1;
    }

    // The columns are drawn into the picture the control keeps, and only the span they changed is
    // copied onto the window, in one request to the display.
    m_picture.invert(m_lastColumn);
    if (c < m_lastColumn) {
        drawColumns(m_lastColumn + 1, width - 1, lo, hi, palette, valueOf);
        drawColumns(0, c, lo, hi, palette, valueOf);
    } else {
        drawColumns(std::min(c, m_lastColumn + 1), c, lo, hi, palette, valueOf);
    }
    m_picture.invert(c);
    if (c < m_lastColumn) {
        show(m_lastColumn, width - 1);
        show(0, c);
    } else {
        show(std::max(m_lastColumn, 0), c);
    }
    m_lastColumn = c;
}

template <typename ValueOf>
void SignalControl::drawColumns(int first, int last, float lo, float hi, const Palette& palette, ValueOf valueOf)
{
    // Nothing to draw when the cursor stood in the last column before the wrap.
    if (first > last)
        return;
    const int height = m_picture.height();

    // p[k] belongs to column first - 1 + k; the column before the first one is needed for the
    // outline segment that ends in the first column.
    m_values.assign(static_cast<std::size_t>(last - first + 2), -1.0f);
    for (int d = std::max(first - 1, 0); d <= last; ++d)
        m_values[static_cast<std::size_t>(d - first + 1)] = drawable(valueOf(d));
    const auto p = [&](int x) { return m_values[static_cast<std::size_t>(x - first + 1)]; };

    const float s = static_cast<float>(height - 1);
    const int offset = static_cast<int>(s * lo);
    const float range = std::max(hi - lo, 0.0f);
    const std::uint32_t fill = Picture::pixel(palette.fill);
    const std::uint32_t outline = Picture::pixel(palette.outline);

    // Each column black, then its fill: its height's rows from the bottom.
    for (int x = first; x <= last; ++x) {
        m_picture.paint(x, 0, height - 1, Picture::black);
        const int m = static_cast<int>(p(x) * range * s) + offset;
        if (m > 0)
            m_picture.paint(x, height - m, height - 1, fill);
    }
    // The outline: from each column's row to the next one's, a step of two vertical runs (the
    // first column's run to halfway, the next column's from there).
    for (int x = std::max(first - 1, 0); x <= last - 1; ++x) {
        const int y0 = static_cast<int>(p(x) * s);
        const int y1 = static_cast<int>(p(x + 1) * s);
        if (y0 <= 0 && y1 <= 0)
            continue;
        const int a = height - y0;
        const int b = height - y1;
        const int half = a + (b - a) / 2;
        m_picture.paint(x, std::min(a, half), std::max(a, half), outline);
        const int from = a == b ? b : half + (b > a ? 1 : -1);
        m_picture.paint(x + 1, std::min(from, b), std::max(from, b), outline);
    }
}

void SignalControl::show(int first, int last)
{
    if (first > last)
        return;
    const std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(this));
    if (!gc)
        return;
    if (auto* cairo = static_cast<cairo_t*>(gc->GetNativeContext()))
        m_picture.copyTo(cairo, first, last);
}

void SignalControl::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    m_picture.clear();
    m_lastColumn = -1;
}

// ---- the picture ---------------------------------------------------------------------------------

void SignalControl::Picture::SurfaceDeleter::operator()(cairo_surface_t* surface) const
{
    cairo_surface_destroy(surface);
}

bool SignalControl::Picture::fits(const wxSize& size) const
{
    return m_surface && size.GetWidth() == m_width && size.GetHeight() == m_height;
}

void SignalControl::Picture::resize(const wxSize& size)
{
    m_surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.GetWidth(), size.GetHeight()));
    if (cairo_surface_status(m_surface.get()) != CAIRO_STATUS_SUCCESS) {
        m_surface.reset();
        m_width = m_height = 0;
        m_data = nullptr;
        return;
    }
    m_width = size.GetWidth();
    m_height = size.GetHeight();
    m_stride = cairo_image_surface_get_stride(m_surface.get());
    m_data = cairo_image_surface_get_data(m_surface.get());
    clear();
}

void SignalControl::Picture::clear()
{
    if (!m_data)
        return;
    cairo_surface_flush(m_surface.get());
    std::fill_n(m_data, static_cast<std::size_t>(m_stride) * static_cast<std::size_t>(m_height), std::uint8_t{0});
    cairo_surface_mark_dirty(m_surface.get());
}

std::uint32_t SignalControl::Picture::pixel(const wxColour& colour)
{
    return std::uint32_t{colour.Red()} << 16 | std::uint32_t{colour.Green()} << 8 | std::uint32_t{colour.Blue()};
}

std::uint32_t* SignalControl::Picture::row(int y) const
{
    return reinterpret_cast<std::uint32_t*>(m_data + static_cast<std::ptrdiff_t>(y) * m_stride);
}

void SignalControl::Picture::paint(int x, int top, int bottom, std::uint32_t colour)
{
    if (!m_data || x < 0 || x >= m_width)
        return;
    for (int y = std::max(top, 0); y <= std::min(bottom, m_height - 1); ++y)
        row(y)[x] = colour;
}

void SignalControl::Picture::invert(int x)
{
    // The difference with white: black turns white, white black; twice leaves the column as it was.
    if (!m_data || x < 0 || x >= m_width)
        return;
    for (int y = 0; y < m_height; ++y)
        row(y)[x] ^= 0xFFFFFFu;
}

void SignalControl::Picture::copyTo(cairo_t* cairo, int first, int last)
{
    if (!m_data)
        return;
    cairo_surface_mark_dirty(m_surface.get());
    cairo_save(cairo);
    cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cairo, m_surface.get(), 0.0, 0.0);
    cairo_rectangle(cairo, first, 0.0, last - first + 1, m_height);
    cairo_fill(cairo);
    cairo_restore(cairo);
}

} // namespace rondel
