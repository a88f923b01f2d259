#include "app/CommandLine.h"

#include "loop/LoopFile.h"

#include <wx/cmdline.h>
#include <wx/msgout.h>

#include <algorithm>
#include <array>

namespace rondel::CommandLine {

namespace {

struct MidiName {
    const char* name;
    platform::MidiSystemChoice choice;
};
// The comparison in parse is exact, so "ALSA" in capitals is refused. Automatic has no entry here:
// it stays in force only when --midi is left out.
constexpr std::array midiNames{
    MidiName{"alsa", platform::MidiSystemChoice::Alsa},
    MidiName{"jack", platform::MidiSystemChoice::Jack},
    MidiName{"none", platform::MidiSystemChoice::None},
};

void describe(wxCmdLineParser& parser)
{
    parser.SetLogo("Rondel " + wxString(Version) + " - a real-time MIDI controller looper");
    parser.AddLongSwitch("help", "show this help and exit", wxCMD_LINE_OPTION_HELP);
    parser.AddLongSwitch("version", "print the version and exit");
    parser.AddLongOption("midi", "MIDI system: alsa, jack or none (default: ALSA when it opens, else JACK)");
    parser.AddLongOption("jack-server", "name of the JACK server to use");
    parser.AddLongOption("settings", "settings file to use instead of ~/.Rondel");
    parser.AddLongOption("loops", wxString("loop library folder to use instead of ") + LoopFile::defaultLibraryFolder);
    parser.AddLongSwitch("fresh", "start with empty rows; the last run's rows are kept aside");
    parser.AddLongSwitch("print-status", "also write every status line to stdout, with the monotonic time in seconds");
    parser.AddLongSwitch("no-gui", "run the looper from the stored settings without a window; controllers are the "
                                   "only interface; SIGTERM or SIGINT saves and ends");
}

// CaughtMessages: keeps what the parser says instead of showing it.
class CaughtMessages : public wxMessageOutput {
  public:
    void Output(const wxString& message) override { text += message; }
    wxString text;
};

void write(std::FILE* stream, const wxString& text)
{
    std::fputs(text.utf8_str(), stream);
    std::fflush(stream);
}

int usageError(const wxCmdLineParser& parser, std::FILE* err, const wxString& complaint)
{
    // Without a complaint only the usage is written, not a bare "Rondel: " line.
    if (!complaint.empty())
        write(err, "Rondel: " + complaint + "\n");
    write(err, parser.GetUsageString());
    return UsageError;
}

} // namespace

std::optional<int> parse(int argc, char** argv, StartOptions& options, std::FILE* out, std::FILE* err)
{
    wxCmdLineParser parser(argc, argv);
    parser.SetSwitchChars("-");
    describe(parser);

    int result = 0;
    wxString complaint;
    {
        // The parser reports what it does not understand through the toolkit's message output;
        // it is caught here so the complaint goes to err, ahead of the usage.
        CaughtMessages caught;
        wxMessageOutput* previous = wxMessageOutput::Set(&caught);
        result = parser.Parse(false);
        wxMessageOutput::Set(previous);
        complaint = caught.text;
        complaint.Trim();
    }
    if (result == -1) {
        write(out, parser.GetUsageString());
        return 0;
    }
    if (result != 0)
        return usageError(parser, err, complaint);
    if (parser.Found("version")) {
        write(out, "Rondel " + wxString(Version) + "\n");
        return 0;
    }

    wxString value;
    if (parser.Found("midi", &value)) {
        const auto known = std::find_if(midiNames.begin(), midiNames.end(),
                                        [&](const MidiName& entry) { return value == entry.name; });
        if (known == midiNames.end())
            return usageError(parser, err, "--midi takes alsa, jack or none, not \"" + value + "\"");
        options.midi = known->choice;
    }
    if (parser.Found("jack-server", &value)) {
        if (value.empty())
            return usageError(parser, err, "--jack-server needs a server name");
        options.jackServer = value.utf8_string();
    }
    if (parser.Found("settings", &value)) {
        if (value.empty())
            return usageError(parser, err, "--settings needs a file name");
        options.settingsFile = value;
    }
    if (parser.Found("loops", &value)) {
        if (value.empty())
            return usageError(parser, err, "--loops needs a folder name");
        options.loopsFolder = value;
    }
    options.printStatus = parser.Found("print-status");
    options.noGui = parser.Found("no-gui");
    options.fresh = parser.Found("fresh");
    return std::nullopt;
}

} // namespace rondel::CommandLine
