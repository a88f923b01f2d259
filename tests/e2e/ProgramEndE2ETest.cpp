// The real program under the X display: its terminal stays free of GTK's complaints through a start,
// resizes from the first size to full screen and back, and an end; and it ends through its close
// sequence within two seconds of SIGTERM or the close box while its About box or a menu is open.

#include "tests/e2e/ProgramTest.h"

#include <X11/keysym.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

namespace rondel::e2e {
namespace {

using namespace std::chrono_literals;

// gtkComplaints: the lines of log in which GTK reports a widget given less room than it needs (or
// any other warning or assertion of its own).
std::string gtkComplaints(const std::string& log)
{
    std::istringstream lines(log);
    std::string line;
    std::string found;
    while (std::getline(lines, line)) {
        if (line.find("Gtk-CRITICAL") != std::string::npos || line.find("Gtk-WARNING") != std::string::npos)
            found += line + "\n";
    }
    return found;
}

class ProgramEndE2ETest : public ProgramTest {
  protected:
    // waitForTitle: true once a shown window of the program has this title.
    static bool waitForTitle(RondelProcess& program, const std::string& title, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& shown : program.windowTitles())
                if (shown == title)
                    return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

TEST_F(ProgramEndE2ETest, StartingResizingAndEndingPrintNoGtkWarnings)
{
    std::unique_ptr<RondelProcess> program = startProgram();
    ASSERT_TRUE(program);
    for (const auto& [width, height] : {std::pair{1600, 1000}, {400, 300}, {1280, 720}, {1600, 1000}, {400, 300}}) {
        ASSERT_TRUE(program->resizeWindow(width, height));
        std::this_thread::sleep_for(700ms);
    }
    endProgram(*program, Ending::Terminate);
    EXPECT_EQ(gtkComplaints(program->log()), "") << "GTK complained on stderr";
}

struct OpenByKeys {
    const char* name;
    std::vector<std::vector<unsigned long>> keys;
    // title: the window that shows it is open; empty for a menu, which has no title.
    std::string title;
};

class OpenThenEndE2ETest : public ProgramEndE2ETest,
                           public testing::WithParamInterface<std::tuple<OpenByKeys, Ending>> {};

TEST_P(OpenThenEndE2ETest, TheProgramEndsWithinTwoSecondsThroughItsCloseSequence)
{
    const auto& [open, ending] = GetParam();
    std::unique_ptr<RondelProcess> program = startProgram();
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->pressKeys(open.keys));
    if (!open.title.empty())
        ASSERT_TRUE(waitForTitle(*program, open.title, 5s)) << open.name << " did not open; program output:\n"
                                                            << program->log();
    else
        std::this_thread::sleep_for(500ms);

    const auto requested = std::chrono::steady_clock::now();
    if (ending == Ending::Terminate)
        ASSERT_TRUE(program->terminate());
    else
        ASSERT_TRUE(program->closeWindow());
    ASSERT_TRUE(program->waitForExit(ExitTimeout)) << "still running with " << open.name << " open; output:\n"
                                                   << program->log();
    const auto took = std::chrono::steady_clock::now() - requested;
    EXPECT_LT(took, 2s) << open.name;
    EXPECT_TRUE(program->exitedNormally()) << program->exitDescription();
    const Settings saved = settingsFile().read();
    EXPECT_TRUE(saved.count("MIDI/Clock/IsInput") && saved.count("GUI/CTRL/7/BeatCount"))
        << "the close sequence saved the settings";
}

const OpenByKeys openByKeys[] = {
    {"AboutBox", {{XK_Alt_L, XK_h}, {XK_a}}, "About Rondel"},
    {"FileMenu", {{XK_Alt_L, XK_f}}, ""},
};

INSTANTIATE_TEST_SUITE_P(Open, OpenThenEndE2ETest,
                         testing::Combine(testing::ValuesIn(openByKeys),
                                          testing::Values(Ending::Terminate, Ending::CloseBox)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Ending::Terminate ? "Sigterm" : "CloseBox");
                         });

} // namespace
} // namespace rondel::e2e
