// The program's entry: the command line first (it chooses the MIDI system, the settings file and
// the loop library); then, when NSM_URL names a session manager, the session it opens, whose
// folder holds the settings, the rows and the loop library and whose client id names the JACK
// client; then the toolkit with the application object built on those choices and with what keeps
// its rows and settings safe (StateKeeper).

#include "app/CommandLine.h"
#include "app/HeadlessRun.h"
#include "app/RondelApp.h"
#include "app/StateKeeper.h"
#include "loop/LoopFile.h"
#include "nsm/NsmClient.h"
#include "state/AtomicFile.h"

#include <pthread.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

wxIMPLEMENT_APP_NO_MAIN(rondel::RondelApp);

namespace {

// The exit status of a program whose session folder could not be made.
constexpr int SessionFailed = 1;

} // namespace

int main(int argc, char** argv)
{
    using namespace rondel;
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
    StartOptions options;
    const std::optional<int> status = CommandLine::parse(argc, argv, options, stdout, stderr);
    if (status || !options.noGui)
        pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
    if (status)
        return *status;

    // PipeWire's JACK library takes PIPEWIRE_REMOTE over the server a client names; the server
    // named on the command line is the one meant. Unset here, while no other thread runs.
    if (!options.jackServer.empty())
        unsetenv("PIPEWIRE_REMOTE");
    // Without a window the toolkit is never started: no display is needed. The run lets the held
    // signals through once its handler is in place.
    if (options.noGui) {
        LoopFile::setLibraryFolder(options.loopsFolder);
        StateKeeper::Options keeping;
        keeping.folder = StateFolder::locate(options.settingsFile.utf8_string());
        keeping.settingsFile = RondelApp::settingsPath(options.settingsFile).utf8_string();
        keeping.fresh = options.fresh;
        AtomicFile::removeLeftovers(keeping.settingsFile);
        return HeadlessRun::run(options, keeping);
    }

    StateKeeper::Options keeping;
    keeping.folder = StateFolder::locate(options.settingsFile.utf8_string());
    std::string clientName;
    std::unique_ptr<NsmClient> session;
    if (const char* url = std::getenv("NSM_URL"); url && *url) {
        std::string problem;
        session = NsmClient::connect(url, "Rondel", ":dirty:optional-gui:", argv[0], problem);
        if (!session) {
            std::fprintf(stderr, "Rondel: %s; running without a session manager\n", problem.c_str());
        } else {
            const std::filesystem::path folder = session->session().path;
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            if (error || !std::filesystem::is_directory(folder)) {
                const std::string message =
                    "cannot create the session folder " + folder.string() + (error ? ": " + error.message() : "");
                std::fprintf(stderr, "Rondel: %s\n", message.c_str());
                session->replyOpen(NsmClient::ErrCreateFailed, message);
                session->flush(std::chrono::milliseconds(2000));
                return SessionFailed;
            }
            std::fprintf(stderr, "Rondel: session \"%s\" of %s in %s\n", session->session().displayName.c_str(),
                         session->session().managerName.c_str(), folder.c_str());
            options.settingsFile = wxString::FromUTF8((folder / "settings").string());
            options.loopsFolder = wxString::FromUTF8((folder / "loops").string());
            keeping.folder = folder / "state";
            keeping.session = true;
            clientName = session->session().clientId;
        }
    }

    LoopFile::setLibraryFolder(options.loopsFolder);
    auto* app = new RondelApp(platform::createSystemMidiService(options.midi, options.jackServer, clientName),
                              RondelApp::createConfig(options.settingsFile), LinkSession::Network::Used);
    app->setPrintStatus(options.printStatus);
    keeping.settingsFile = RondelApp::settingsPath(options.settingsFile).utf8_string();
    keeping.fresh = options.fresh;
    // What a write of the settings killed midway left beside them.
    AtomicFile::removeLeftovers(keeping.settingsFile);
    app->setStateKeeper(std::make_unique<StateKeeper>(keeping));
    app->setSession(std::move(session));

    wxApp::SetInstance(app);
    // The options are read; the toolkit sees only the program's name.
    int toolkitArgc = 1;
    return wxEntry(toolkitArgc, argv);
}
