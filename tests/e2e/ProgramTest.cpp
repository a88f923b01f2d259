#include "tests/e2e/ProgramTest.h"

#include <chrono>
#include <thread>

#include <X11/Xlib.h>

#include <cstdlib>
#include <iostream>

namespace rondel::e2e {

void ProgramTest::SetUp()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "DISPLAY is not set; the program needs an X display (scripts/test starts Xvfb)";
    // Opened only to see that the display answers, and closed at once; a set DISPLAY may still
    // name a server that is not there.
    if (Display* x = XOpenDisplay(nullptr))
        XCloseDisplay(x);
    else
        GTEST_SKIP() << "the X display \"" << display << "\" cannot be opened";
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    if (server == nullptr || *server == '\0')
        GTEST_SKIP() << "JACK_DEFAULT_SERVER is not set; these tests need a JACK server (scripts/test starts one)";
    m_graph = std::make_unique<JackGraph>();
    if (!m_graph->connected())
        GTEST_SKIP() << "no JACK server named \"" << server << "\" is running";

    // mkdtemp replaces the XXXXXX in place, so it needs a writable string. m_home is set only
    // after it succeeds, and an empty m_home tells TearDown that there is nothing to remove.
    std::string folder = (std::filesystem::temp_directory_path() / "rondel-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr) << "no temporary home folder could be made";
    m_home = folder;
}

void ProgramTest::TearDown()
{
    // TearDown also runs after a skipped SetUp, so the graph may be null and the home empty here.
    m_graph.reset();
    if (m_home.empty())
        return;
    if (HasFailure()) {
        std::cerr << "The program's home folder (settings and output) is kept in " << m_home << "\n";
        return;
    }
    // With an error code, remove_all reports a failed removal there and not by a filesystem
    // exception.
    std::error_code ignored;
    std::filesystem::remove_all(m_home, ignored);
}

std::unique_ptr<JackPeer> ProgramTest::startPeer(const std::string& stem)
{
    auto peer = std::make_unique<JackPeer>(uniqueJackName(stem));
    if (peer->state() != JackPeer::State::Ready) {
        ADD_FAILURE() << "the scripted JACK peer " << stem << " did not start";
        return nullptr;
    }
    return peer;
}

std::unique_ptr<RondelProcess> ProgramTest::startProgram()
{
    std::unique_ptr<RondelProcess> program = startProgramWith({});
    if (program && program->log().find("MIDI system: JACK") == std::string::npos) {
        ADD_FAILURE() << "the program does not use the JACK server; its output:\n" << program->log();
        return nullptr;
    }
    return program;
}

std::unique_ptr<RondelProcess> ProgramTest::startProgramWith(const std::vector<std::string>& arguments,
                                                             const std::vector<std::string>& environment)
{
    auto program = std::make_unique<RondelProcess>(m_home, arguments, environment);
    if (!program->started()) {
        ADD_FAILURE() << "the program " << RONDEL_EXECUTABLE << " could not be started";
        return nullptr;
    }
    if (!program->waitForWindow(StartTimeout)) {
        ADD_FAILURE() << "the program's main window did not appear within " << StartTimeout.count()
                      << " ms; the program " << program->exitDescription() << "; its output:\n"
                      << program->log();
        return nullptr;
    }
    return program;
}

std::unique_ptr<RondelProcess> ProgramTest::startWithoutWindow(const std::vector<std::string>& arguments)
{
    auto program = std::make_unique<RondelProcess>(m_home, arguments);
    if (!program->started()) {
        ADD_FAILURE() << "the program " << RONDEL_EXECUTABLE << " could not be started";
        return nullptr;
    }
    constexpr const char* Running = "Running without a window";
    const auto deadline = std::chrono::steady_clock::now() + StartTimeout;
    while (program->log().find(Running) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (program->log().find(Running) == std::string::npos) {
        ADD_FAILURE() << "the run without a window did not start; it " << program->exitDescription()
                      << "; its output:\n"
                      << program->log();
        return nullptr;
    }
    return program;
}

void ProgramTest::endProgram(RondelProcess& program, Ending ending)
{
    // A failed ASSERT leaves only this function; the calling test goes on with its next statement.
    if (ending == Ending::Terminate)
        ASSERT_TRUE(program.terminate()) << "SIGTERM could not be sent; the program " << program.exitDescription();
    else
        ASSERT_TRUE(program.closeWindow())
            << "the close request could not be sent to the main window; the program " << program.exitDescription();
    ASSERT_TRUE(program.waitForExit(ExitTimeout))
        << "the program did not end within " << ExitTimeout.count() << " ms after "
        << (ending == Ending::Terminate ? "SIGTERM" : "the close request") << "; its output:\n"
        << program.log();
    // Valid only after waitForExit, which stores the status that exitedNormally reads.
    EXPECT_TRUE(program.exitedNormally()) << "the program " << program.exitDescription() << "; its output:\n"
                                          << program.log();
}

std::string ProgramTest::inputPath(const std::string& port, int channel, int controller)
{
    // The numbers are written as passed, without offset or padding: port "A", channel 1,
    // controller 7 give "MIDI/IN/A/CH1/CC7".
    return "MIDI/IN/" + port + "/CH" + std::to_string(channel) + "/CC" + std::to_string(controller);
}

std::string ProgramTest::outputPath(const std::string& port, int channel, int controller)
{
    return "MIDI/OUT/" + port + "/CH" + std::to_string(channel) + "/CC" + std::to_string(controller);
}

} // namespace rondel::e2e
