// The built program run with each command-line option: the options that end it at once (no
// display needed), and the ones that choose its MIDI system, its settings file and its loop
// library (with the X display and the JACK server of scripts/test).

#include "tests/e2e/ProgramTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rondel::e2e {
namespace {

constexpr std::chrono::milliseconds QuickExit{10000};

std::filesystem::path makeHome()
{
    std::string folder = (std::filesystem::temp_directory_path() / "rondel-cli-XXXXXX").string();
    return mkdtemp(folder.data()) ? std::filesystem::path(folder) : std::filesystem::path();
}

struct QuickCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* output; // a text the output must hold
};

class QuickExitTest : public testing::TestWithParam<QuickCase> {};

INSTANTIATE_TEST_SUITE_P(
    Options, QuickExitTest,
    testing::Values(QuickCase{"Version", {"--version"}, 0, "Rondel " RONDEL_VERSION "\n"},
                    QuickCase{"Help", {"--help"}, 0, "--jack-server"},
                    QuickCase{"UnknownOption", {"--colour"}, 2, "Usage:"},
                    QuickCase{"UnknownMidiSystem", {"--midi", "oss"}, 2, "--midi takes alsa, jack or none"},
                    QuickCase{"MissingValue", {"--settings"}, 2, "Usage:"},
                    QuickCase{"StrayWord", {"loops"}, 2, "Unexpected parameter"}),
    [](const testing::TestParamInfo<QuickCase>& info) { return std::string(info.param.name); });

TEST_P(QuickExitTest, EndsAtOnceWithItsStatusAndSaysWhy)
{
    const QuickCase& c = GetParam();
    const std::filesystem::path home = makeHome();
    ASSERT_FALSE(home.empty());
    RondelProcess program(home, c.arguments);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitForExit(QuickExit)) << "the program did not end; its output:\n" << program.log();
    EXPECT_EQ(program.exitStatus(), c.status) << program.exitDescription() << "; its output:\n" << program.log();
    EXPECT_NE(program.log().find(c.output), std::string::npos) << "its output:\n" << program.log();
    EXPECT_FALSE(std::filesystem::exists(home / ".Rondel")) << "a program that ends at once wrote settings";
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

class CommandLineE2ETest : public ProgramTest {
  protected:
    static std::string server() { return std::getenv("JACK_DEFAULT_SERVER"); }

    // runOnce: starts the program with arguments (and environment entries), reads its output,
    // closes it; the output.
    std::string runOnce(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
    {
        // The output file collects every run in the home folder: start this one afresh.
        std::error_code ignored;
        std::filesystem::remove(home() / "rondel.log", ignored);
        std::unique_ptr<RondelProcess> program = startProgramWith(arguments, environment);
        if (!program)
            return {};
        const std::string log = program->log();
        endProgram(*program, Ending::CloseBox);
        return log;
    }
};

TEST_F(CommandLineE2ETest, MidiChoosesTheSystemAndJackServerNamesTheServer)
{
    EXPECT_NE(runOnce({"--midi", "none"}).find("MIDI system: none"), std::string::npos);
    EXPECT_NE(runOnce({"--midi", "jack", "--jack-server", server()}).find("MIDI system: JACK"), std::string::npos);

    const std::string otherServer = runOnce({"--midi", "jack", "--jack-server", server() + "-absent"});
    EXPECT_NE(otherServer.find("no MIDI system found"), std::string::npos)
        << "a server that does not run was not asked for; output:\n"
        << otherServer;

    // PipeWire's JACK would take PIPEWIRE_REMOTE over a server named explicitly; the server named
    // on the command line is the one used (jackd ignores the variable).
    const std::string namedOverRemote =
        runOnce({"--midi", "jack", "--jack-server", server()}, {"PIPEWIRE_REMOTE=" + server() + "-elsewhere"});
    EXPECT_NE(namedOverRemote.find("MIDI system: JACK"), std::string::npos)
        << "the server named on the command line was not reached while PIPEWIRE_REMOTE named another; output:\n"
        << namedOverRemote;
    const std::string absentOverRemote =
        runOnce({"--midi", "jack", "--jack-server", server() + "-absent"}, {"PIPEWIRE_REMOTE=" + server()});
    EXPECT_NE(absentOverRemote.find("no MIDI system found"), std::string::npos)
        << "PIPEWIRE_REMOTE's server was used in place of the one named on the command line; output:\n"
        << absentOverRemote;

    // Asked for ALSA, the program never falls back to the JACK server that runs here.
    const std::string alsa = runOnce({"--midi", "alsa"});
    EXPECT_EQ(alsa.find("MIDI system: JACK"), std::string::npos) << alsa;
    EXPECT_TRUE(alsa.find("MIDI system: ALSA") != std::string::npos ||
                alsa.find("no MIDI system found") != std::string::npos)
        << alsa;
}

TEST_F(CommandLineE2ETest, SettingsKeepsASecondRigInItsOwnFile)
{
    const std::filesystem::path rig = home() / "second rig.ini";
    runOnce({"--settings", rig.string(), "--midi", "none"});
    ASSERT_TRUE(std::filesystem::exists(rig)) << "the named settings file was not written";
    EXPECT_FALSE(std::filesystem::exists(home() / ".Rondel")) << "the default settings file was written as well";

    std::ifstream file(rig);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("[GUI]"), std::string::npos) << text.str();
}

TEST_F(CommandLineE2ETest, LoopsNamesTheLibraryAndAMissingOneIsNoError)
{
    const std::filesystem::path library = home() / "set two";
    std::filesystem::create_directories(library);
    std::ofstream(library / "pulse.xml") << "<?xml version=\"1.0\"?>\n<Loop/>\n";
    // With its thumbnail: the loop library pane reports a thumbnail it cannot read.
    std::filesystem::copy_file(std::filesystem::path(RONDEL_SOURCE_DIR) / "data" / "rondel-48.png",
                               library / "pulse.png");
    const std::string log = runOnce({"--loops", library.string(), "--midi", "none"});
    EXPECT_NE(log.find("MIDI system: none"), std::string::npos) << log;
    // What the library shows is tested with the loop library pane; here the program must start
    // and end normally on a library that holds a loop and on one that does not exist.
    runOnce({"--loops", (home() / "nowhere").string(), "--midi", "none"});
}

} // namespace
} // namespace rondel::e2e
