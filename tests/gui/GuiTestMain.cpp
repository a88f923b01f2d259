// The GUI test program: the toolkit, the application object on the in-process MIDI service and a
// configuration store in a fresh temporary folder, then every test. See GuiTestSupport.h.

#include "app/RondelApp.h"
#include "tests/gui/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/fileconf.h>
#include <wx/image.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

wxIMPLEMENT_APP_NO_MAIN(rondel::RondelApp);

namespace {

// makeTemporaryFolder: a new, empty folder of its own under the system's temporary folder.
std::filesystem::path makeTemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "rondel-gui-tests-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

int runTests(int argc, char** argv)
{
    const std::filesystem::path folder = makeTemporaryFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "GUI tests: cannot create a temporary folder\n");
        return EXIT_FAILURE;
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);

    const wxString configFile = wxString::FromUTF8((folder / "Rondel.ini").string());
    rondel::test::detail::setTemporaryFolder(wxString::FromUTF8(folder.string()), configFile);
    // The path is absolute already; without "relative" the store would ask the toolkit for the
    // user's folder, which it cannot before the application has started.
    auto* config = new wxFileConfig("Rondel", wxEmptyString, configFile, wxEmptyString,
                                    wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_RELATIVE_PATH);
    wxApp::SetInstance(
        new rondel::RondelApp(rondel::test::detail::createMidiService(), config, rondel::LinkSession::Network::Never));

    int result = EXIT_FAILURE;
    if (wxEntryStart(argc, argv)) {
        // What OnInit would add: the program's event modes, and the image handlers that the tests
        // of loop thumbnails and icons need.
        rondel::RondelApp::limitIdleWork();
        wxImage::AddHandler(new wxXPMHandler);
        wxImage::AddHandler(new wxPNGHandler);
        wxImage::AddHandler(new wxJPEGHandler);
        wxImage::AddHandler(new wxGIFHandler);
        {
            wxGUIEventLoop loop;
            wxEventLoopActivator active(&loop);
            result = RUN_ALL_TESTS();
            rondel::test::processPendingEvents();
        }
        wxEntryCleanup();
    } else {
        std::fprintf(stderr, "GUI tests: the toolkit did not start (is DISPLAY set to a running X server?)\n");
        delete wxApp::GetInstance();
        wxApp::SetInstance(nullptr);
    }

    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // No accessibility bus under Xvfb: without this GTK warns about it on every run.
    setenv("NO_AT_BRIDGE", "1", 0);
    return runTests(argc, argv);
}
