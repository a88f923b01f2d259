#include "app/FrameGeometry.h"

#include "looper/SettingsKeys.h"

#include <wx/config.h>
#include <wx/display.h>

#include <algorithm>
#include <array>

namespace rondel::FrameGeometry {

namespace {

constexpr const auto& keys = settingskey::Geometry;
// A stored size beyond this is not one this program wrote.
constexpr long sizeLimit = 100000;

} // namespace

wxSize firstSize(const wxRect& workArea)
{
    return wxSize(std::min(workArea.width, MaxFirstWidth), std::min(workArea.height, MaxFirstHeight));
}

wxRect onScreen(const wxRect& rect, const wxRect& workArea)
{
    wxRect placed(rect.GetPosition(),
                  wxSize(std::min(rect.width, workArea.width), std::min(rect.height, workArea.height)));
    // GetRight() is the last column inside the area, hence the + 1: in an area 1920 wide from 0, a
    // window 800 wide can start at 1120 at most. Shrinking first keeps the upper limit from
    // falling below the lower one, which std::clamp requires.
    placed.x = std::clamp(placed.x, workArea.x, workArea.GetRight() + 1 - placed.width);
    placed.y = std::clamp(placed.y, workArea.y, workArea.GetBottom() + 1 - placed.height);
    return placed;
}

std::optional<wxRect> read(wxConfigBase& config)
{
    std::array<long, keys.size()> values{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        wxString text;
        if (!config.Read(keys[i], &text) || !text.Trim(true).Trim(false).ToLong(&values[i]) || values[i] < -sizeLimit ||
            values[i] > sizeLimit)
            return std::nullopt;
    }
    // Left and top may be negative, as on a display left of the primary one; a size may not.
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return wxRect(static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                  static_cast<int>(values[3]));
}

void write(wxConfigBase& config, const wxRect& rect)
{
    const std::array<long, keys.size()> values{rect.x, rect.y, rect.width, rect.height};
    for (std::size_t i = 0; i < keys.size(); ++i)
        config.Write(keys[i], values[i]);
}

wxRect workAreaAround(const wxRect& rect)
{
    int index = wxDisplay::GetFromPoint(wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2));
    if (index == wxNOT_FOUND)
        index = 0;
    return wxDisplay(static_cast<unsigned>(index)).GetClientArea();
}

} // namespace rondel::FrameGeometry
