#pragma once
// LoopFile: a row's takes as an XML loop file in the loop library folder, and the loop names that
// may be used there.
//
// File: <loop beats="n"> holds one <take> per take that has samples (take order); each <take>
// holds one <e t=".." v=".."/> per sample. beats is the loop's length in beats; files written
// before it was kept have none, and readers that do not know it pass it by. Numbers are written
// with a decimal point in every locale and read with a decimal point or a decimal comma, so files
// written under any locale load everywhere.
//
// Threads: GUI thread. Takes are read and replaced under their own locks.

#include "loop/DataList.h"

#include <wx/string.h>

#include <cstddef>

namespace rondel {

class LoopFile {
  public:
    // defaultLibraryFolder: the loop library unless the command line names another folder.
    static constexpr const char* defaultLibraryFolder = "./loops";
    // thumbnailSize: the width and height in pixels of the picture kept beside each loop file, and
    // of its icon in the loop library.
    static constexpr int thumbnailSize = 32;

    // libraryFolder: the loop library: "./loops", relative to the working directory, unless the
    // command line named another folder. GUI thread.
    static wxString libraryFolder();
    // setLibraryFolder: the loop library from now on; empty for "./loops". Set once at start-up.
    static void setLibraryFolder(const wxString& folder);
    // maxFileSize: a larger file is refused rather than read into memory.
    static constexpr std::size_t maxFileSize = 64 * 1024 * 1024;

    // checkName: empty when name can name a loop in the library folder, else a message saying why
    // not. Refused: empty names, path separators, "..", control characters, names too long for a
    // file name. Only names that pass are ever turned into paths.
    static wxString checkName(const wxString& name);
    static wxString xmlPath(const wxString& name);
    static wxString pngPath(const wxString& name);

    // Info: what a loop file says of its loop besides the samples.
    struct Info {
        unsigned beats = 0; // the length in beats, 1..64; 0 when the file does not say (or says nonsense)
        unsigned takes = 0; // the takes (passes) it holds, at most four
    };

    // save: writes the takes of buffer, and beats (1..64; 0 writes none), to path through a
    // temporary file in the same folder that replaces the old file only once complete. False with
    // a message in error on failure; the old file is then left as it was.
    static bool save(const wxString& path, const DataList<float>& buffer, wxString& error, unsigned beats = 0);
    // load: replaces the samples of the buffer's takes 0.. by those of the file (at most four),
    // marking each loaded take complete; later takes keep theirs. Samples lacking "t" or "v", or
    // whose numbers do not parse or are not finite, are skipped. A file that cannot be read or
    // parsed leaves buffer unchanged and returns false with a message in error. info, when given,
    // gets what the file says of the loop.
    static bool load(const wxString& path, DataList<float>& buffer, wxString& error, Info* info = nullptr);
    // loadFromMemory: as load, from the bytes of a file.
    static bool loadFromMemory(const void* data, std::size_t size, DataList<float>& buffer, wxString& error,
                               Info* info = nullptr);
    // readInfo: what the file at path says of its loop, read as load reads it, without a buffer.
    // False with a message in error when it cannot be read or parsed.
    static bool readInfo(const wxString& path, Info& info, wxString& error);

    // positionDecimals: the decimals of a sample's position. A loop of 64 beats at 20 beats per
    // minute lasts 192 s, so a step of 1e-9 is 0.2 us of it: a recording's times survive the file
    // well below the frame of the port. Files with six decimals (written before) read the same.
    static constexpr int positionDecimals = 9;
    // formatNumber: fixed notation, decimals (six for values) after the decimal point.
    static wxString formatNumber(double value, int decimals = 6);
    // parseNumber: a whole number text with a decimal point or a decimal comma.
    static bool parseNumber(const wxString& text, double& value);
};

} // namespace rondel
