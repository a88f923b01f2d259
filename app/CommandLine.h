#pragma once
// CommandLine: the program's options, read with the toolkit's command-line parser before the
// application object exists (they choose its MIDI system and its settings file).
//
//   --help               the usage, exit status 0
//   --version            "Rondel 0.1.3", exit status 0
//   --midi alsa|jack|none the MIDI system (default: ALSA when it opens, else JACK)
//   --jack-server NAME   the JACK server to use
//   --settings FILE      the settings file (default: ~/.Rondel)
//   --loops DIR          the loop library folder (default: ./loops)
//   --fresh              start with empty rows; the rows kept from the last run are set aside
//   --print-status       also write the rows' states and the status lines to stdout, with their
//                        times (StatusPrint)
//   --no-gui             run the looper without a window (HeadlessRun)
//
// Anything else prints the usage on stderr and ends the program with exit status 2.
//
// Threads: the main thread, before the toolkit starts.

#include "platform/MidiService.h"

#include <wx/string.h>

#include <cstdio>
#include <optional>
#include <string>

namespace rondel {

struct StartOptions {
    platform::MidiSystemChoice midi = platform::MidiSystemChoice::Automatic;
    std::string jackServer;
    // settingsFile, loopsFolder: empty for the defaults.
    wxString settingsFile;
    wxString loopsFolder;
    bool printStatus = false;
    bool noGui = false;
    bool fresh = false;
};

namespace CommandLine {

// The program's version as --version and the About box give it: the project's version the build
// was configured with.
inline constexpr const char* Version = RONDEL_VERSION;
// The exit status of a command line the program does not understand.
inline constexpr int UsageError = 2;

// parse: fills options from the arguments. Returns the exit status when the program must end now
// (after --help or --version, which write to out, or after a bad command line, which writes the
// complaint and the usage to err); nothing when the program goes on to start.
std::optional<int> parse(int argc, char** argv, StartOptions& options, std::FILE* out, std::FILE* err);

} // namespace CommandLine

} // namespace rondel
