// The program's entry: the command line first (it chooses the MIDI system, the settings file and
// the loop library), then the toolkit with the application object built on those choices.

#include "app/CommandLine.h"
#include "app/HeadlessRun.h"
#include "app/RondelApp.h"
#include "loop/LoopFile.h"

#include <pthread.h>

#include <clocale>
#include <csignal>
#include <cstdio>

wxIMPLEMENT_APP_NO_MAIN(rondel::RondelApp);

int main(int argc, char** argv)
{
    // A termination signal that comes while the program starts waits, held, until the run that
    // answers it is ready: a run without a window saves and ends with status 0 even when told to
    // end in its first milliseconds.
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);
    // File and server names on the command line are in the user's character set.
    std::setlocale(LC_CTYPE, "");
    rondel::StartOptions options;
    const std::optional<int> status = rondel::CommandLine::parse(argc, argv, options, stdout, stderr);
    if (status || !options.noGui)
        pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
    if (status)
        return *status;
    rondel::LoopFile::setLibraryFolder(options.loopsFolder);
    // Without a window the toolkit is never started: no display is needed. The run lets the held
    // signals through once its handler is in place.
    if (options.noGui)
        return rondel::HeadlessRun::run(options);
    auto* app = new rondel::RondelApp(rondel::platform::createSystemMidiService(options.midi, options.jackServer),
                                      rondel::RondelApp::createConfig(options.settingsFile));
    app->setPrintStatus(options.printStatus);
    wxApp::SetInstance(app);
    // The options are read; the toolkit sees only the program's name.
    int toolkitArgc = 1;
    return wxEntry(toolkitArgc, argv);
}
