#pragma once
// ProgramTest: the fixture of the tests that run the real program: a home folder of the test's own
// (the program's settings file and working folder), a view of the JACK graph, scripted peers,
// and starting and ending the program with the failure messages that tell what went wrong.
// Skipped without an X display (DISPLAY) or a JACK server (JACK_DEFAULT_SERVER, which
// scripts/test starts).
//
// Threads: the test thread.

#include "tests/e2e/JackGraph.h"
#include "tests/e2e/JackPeer.h"
#include "tests/e2e/RondelProcess.h"
#include "tests/e2e/SettingsFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace rondel::e2e {

// How a run of the program is ended: SIGTERM, or the close request of its window's close box.
enum class Ending { Terminate, CloseBox };

class ProgramTest : public ::testing::Test {
  protected:
    // Generous bounds: a sanitizer build starts and ends the program several times slower.
    static constexpr std::chrono::milliseconds StartTimeout{30000};
    static constexpr std::chrono::milliseconds ExitTimeout{15000};

    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& home() const { return m_home; }
    SettingsFile settingsFile() const { return SettingsFile(m_home); }
    const JackGraph& graph() const { return *m_graph; }

    // startPeer: a scripted peer with a client name of this run only; null (and a failure) when
    // it does not start.
    std::unique_ptr<JackPeer> startPeer(const std::string& stem);
    // startProgram: the program on the current settings file, once its window is shown and it
    // uses the JACK server; null (and a failure with the program's output) when it does not get
    // that far.
    std::unique_ptr<RondelProcess> startProgram();
    // startWithoutWindow: the program run without a window (arguments include --no-gui), once it
    // says its looper has started: a press sent before finds no input started to take it.
    std::unique_ptr<RondelProcess> startWithoutWindow(const std::vector<std::string>& arguments);
    // startProgramWith: the program with these arguments (and environment entries, "NAME=value",
    // in place of the test's), once its window is shown, whichever MIDI system it took; null (and
    // a failure) as above.
    std::unique_ptr<RondelProcess> startProgramWith(const std::vector<std::string>& arguments,
                                                    const std::vector<std::string>& environment = {});
    // endProgram: ends the program as ending says and expects it to exit normally.
    void endProgram(RondelProcess& program, Ending ending);

    // inputPath, outputPath: the controller path of a controller on a channel of a port, as the
    // program stores bindings ("MIDI/IN/<port>/CH1/CC20").
    static std::string inputPath(const std::string& port, int channel, int controller);
    static std::string outputPath(const std::string& port, int channel, int controller);

  private:
    std::filesystem::path m_home;
    std::unique_ptr<JackGraph> m_graph;
};

} // namespace rondel::e2e
