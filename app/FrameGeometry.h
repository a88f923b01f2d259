#pragma once
// FrameGeometry: where the main window stands and how large it is: at the first start a size
// fitted to the display's work area, later the rectangle stored at the last close, brought back
// onto the screen when the screen has changed since.
//
// Keys, beside "GUI/Maximise": "GUI/Left", "GUI/Top", "GUI/Width", "GUI/Height" (integers,
// pixels; written at close while the window is not maximised).
//
// Threads: GUI thread.

#include <wx/gdicmn.h>

#include <optional>

class wxConfigBase;

namespace rondel::FrameGeometry {

// The largest first-start size: on a very large screen the looper does not need all of it.
inline constexpr int MaxFirstWidth = 1920;
inline constexpr int MaxFirstHeight = 1200;

// firstSize: the window size of the first start on a display with this work area.
wxSize firstSize(const wxRect& workArea);

// onScreen: rect moved (and, when larger, shrunk) so it lies inside workArea.
wxRect onScreen(const wxRect& rect, const wxRect& workArea);

// read: the stored rectangle; nothing when a key is missing, unreadable or the size is not
// positive.
std::optional<wxRect> read(wxConfigBase& config);
void write(wxConfigBase& config, const wxRect& rect);

// workAreaAround: the work area of the display that holds the centre of rect, else of the
// primary display.
wxRect workAreaAround(const wxRect& rect);

} // namespace rondel::FrameGeometry
