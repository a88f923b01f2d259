#pragma once
// LoopThumbnail: the 32 x 32 picture of a loop's record curve shown in the loop library. Each
// column shows the range of the curve within its slice in bright green above a dark green bar up
// to the slice's minimum, on black.
//
// Threads: GUI thread.

#include "loop/LoopFile.h"

#include <wx/image.h>
#include <wx/string.h>

#include <span>

namespace rondel {

class LoopThumbnail {
  public:
    static constexpr int size = LoopFile::thumbnailSize;

    // draw: the thumbnail of curve (any size; an empty curve gives a black picture).
    static wxImage draw(std::span<const float> curve);
    // save: draws and writes the thumbnail as PNG through a temporary file that replaces path only
    // once complete. False with a message in error on failure.
    static bool save(const wxString& path, std::span<const float> curve, wxString& error);
};

} // namespace rondel
