#include "rows/LoopThumbnail.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <cmath>

namespace rondel {

namespace {

const unsigned char darkGreen = 127;
const unsigned char brightGreen = 255;

// column: a vertical run of rows from..to (inclusive, either order) clipped to the picture.
void column(wxImage& image, int x, int from, int to, unsigned char green)
{
    const int top = std::max(0, std::min(from, to));
    const int bottom = std::min(LoopThumbnail::size - 1, std::max(from, to));
    for (int y = top; y <= bottom; ++y)
        image.SetRGB(x, y, 0, green, 0);
}

// rowOf: the row of value v, 1.0 at row 0 and 0 at row 32 (just below the picture). Values
// outside 0..1 or NaN are held to that range.
int rowOf(float v)
{
    const float h = LoopThumbnail::size;
    const float held = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    return LoopThumbnail::size - static_cast<int>(h * held - 1.0f) - 1;
}

} // namespace

wxImage LoopThumbnail::draw(std::span<const float> curve)
{
    wxImage image(size, size, true);
    const std::size_t n = curve.size();
    if (n == 0)
        return image;
    const float last = static_cast<float>(n - 1);
    for (int c = 0; c < size; ++c) {
        const auto i = static_cast<std::size_t>(static_cast<float>(c) / size * last);
        const auto j = std::min(n - 1, static_cast<std::size_t>(static_cast<float>(c + 1) / size * last));
        float lo = 1.0f;
        float hi = 0.0f;
        for (std::size_t k = i; k <= j; ++k) {
            lo = std::min(lo, curve[k]);
            hi = std::max(hi, curve[k]);
        }
        const int yLo = rowOf(lo);
        const int yHi = rowOf(hi);
        // The bar up to the minimum, bottom row included, then the range above it.
        column(image, c, size - 1, yLo, darkGreen);
        if (yHi < yLo)
            column(image, c, yLo - 1, yHi, brightGreen);
    }
    return image;
}

bool LoopThumbnail::save(const wxString& path, std::span<const float> curve, wxString& error)
{
    wxLogNull quiet;
    const wxImage image = draw(curve);
    wxTempFileOutputStream stream(path);
    if (!stream.IsOk() || !image.SaveFile(stream, wxBITMAP_TYPE_PNG) || !stream.Commit()) {
        stream.Discard();
        error = wxString::Format(_("Cannot write the loop picture \"%s\"."), path);
        return false;
    }
    return true;
}

} // namespace rondel
