// The program's entry: the command line first (it chooses the MIDI system, the settings file and
// the loop library), then the toolkit with the application object built on those choices and with
// what keeps its rows and settings safe (StateKeeper).

#include "app/CommandLine.h"
#include "app/RondelApp.h"
#include "app/StateKeeper.h"
#include "loop/LoopFile.h"
#include "state/AtomicFile.h"

#include <clocale>
#include <cstdio>

wxIMPLEMENT_APP_NO_MAIN(rondel::RondelApp);

int main(int argc, char** argv)
{
    using namespace rondel;
    // File and server names on the command line are in the user's character set.
    std::setlocale(LC_CTYPE, "");
    StartOptions options;
    if (const std::optional<int> status = CommandLine::parse(argc, argv, options, stdout, stderr))
        return *status;
    LoopFile::setLibraryFolder(options.loopsFolder);
    auto* app = new RondelApp(platform::createSystemMidiService(options.midi, options.jackServer),
                              RondelApp::createConfig(options.settingsFile));
    app->setPrintStatus(options.printStatus);

    StateKeeper::Options keeping;
    keeping.settingsFile = RondelApp::settingsPath(options.settingsFile).utf8_string();
    keeping.folder = StateFolder::locate(options.settingsFile.utf8_string());
    keeping.fresh = options.fresh;
    // What a write of the settings killed midway left beside them.
    AtomicFile::removeLeftovers(keeping.settingsFile);
    app->setStateKeeper(std::make_unique<StateKeeper>(keeping));

    wxApp::SetInstance(app);
    // The options are read; the toolkit sees only the program's name.
    int toolkitArgc = 1;
    return wxEntry(toolkitArgc, argv);
}
