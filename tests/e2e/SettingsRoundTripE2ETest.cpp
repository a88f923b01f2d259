// Settings surviving a restart of the real program on a JACK server: a settings file with bindings
// on rows and on "BEAT" and "The One", controller maps, an enabled input port, a clock destination
// and a tempo mode is saved back unchanged when the program ends, by SIGTERM or by its window's
// close box, and a second start from the saved file opens the same ports again. A damaged
// settings file does not keep the program from starting, and its good keys survive the next save.
//
// Three scripted peers keep the effects apart: "control" holds every binding and the controller
// maps, "enabled" the input port enabled in the map, "clock" the clock input and destination. The
// program opens a port by connecting a port of its own to it, so the JACK graph shows what it
// opened.

#include "tests/e2e/ProgramTest.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace rondel::e2e {
namespace {

using namespace std::chrono_literals;

class SettingsE2ETest : public ProgramTest {
  protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_control = startPeer("rondel-settings-control");
        m_enabled = startPeer("rondel-settings-enabled");
        m_clock = startPeer("rondel-settings-clock");
        ASSERT_TRUE(m_control && m_enabled && m_clock);
    }

    // expectConnections: whether the program has a connection to each of the ports, as wanted.
    void expectConnections(const std::vector<std::pair<std::string, bool>>& ports, const std::string& why)
    {
        for (const auto& [port, wanted] : ports) {
            const auto connections = graph().connectionsOf(port);
            EXPECT_EQ(!connections.empty(), wanted)
                << why << ": " << port << (wanted ? " should be open" : " should not be open")
                << "; connected to: " << describe(connections);
        }
    }

    std::unique_ptr<JackPeer> m_control;
    std::unique_ptr<JackPeer> m_enabled;
    std::unique_ptr<JackPeer> m_clock;
};

struct RoundTrip {
    const char* name;
    bool inputMode;
    Ending ending;
};

void PrintTo(const RoundTrip& trip, std::ostream* out)
{
    *out << trip.name;
}

class SettingsRoundTripE2ETest : public SettingsE2ETest, public ::testing::WithParamInterface<RoundTrip> {
  protected:
    // storedSettings: a key of every kind the program keeps, on the three peers.
    Settings storedSettings(bool inputMode) const
    {
        const std::string in = m_control->outputPort();
        const std::string out = m_control->inputPort();
        return {
            {"GUI/CTRL/0/MIDI/Input1", inputPath(in, 1, 20)},
            {"GUI/CTRL/0/MIDI/Input2", inputPath(in, 2, 21)},
            {"GUI/CTRL/0/MIDI/Output", outputPath(out, 1, 30)},
            {"GUI/CTRL/0/MIDI/Record", inputPath(in, 1, 22)},
            {"GUI/CTRL/0/MIDI/Drop", inputPath(in, 1, 23)},
            {"GUI/CTRL/0/MIDI/Mix", inputPath(in, 1, 24)},
            {"GUI/CTRL/0/BeatCount", "8"},
            {"GUI/CTRL/0/AutoMode", "2"},
            {"GUI/CTRL/0/Interpolation", "1"},
            {"GUI/CTRL/0/RecordCount", "3"},
            {"GUI/CTRL/7/MIDI/Swap", inputPath(in, 16, 127)},
            {"GUI/CTRL/7/MIDI/Clear", inputPath(in, 16, 0)},
            {"GUI/CTRL/7/MIDI/Mute", inputPath(in, 16, 1)},
            {"GUI/CTRL/7/MIDI/OutputMin", inputPath(in, 16, 2)},
            {"GUI/CTRL/7/MIDI/OutputMax", inputPath(in, 16, 3)},
            {"GUI/CTRL/7/BeatCount", "64"},
            {"GUI/CTRL/7/AutoMode", "1"},
            {"GUI/CTRL/7/Interpolation", "2"},
            {"GUI/CTRL/7/RecordCount", "1"},
            {"GUI/MIDI/Beat", inputPath(in, 3, 40)},
            {"GUI/MIDI/TheOne", inputPath(in, 3, 41)},
            {"MIDI/Controllers/Input/Pad/Device", "MIDI/IN/" + in},
            {"MIDI/Controllers/Input/Pad/Channel/Lead/Channel", "2"},
            {"MIDI/Controllers/Input/Pad/Channel/Lead/Control/Cutoff", "74"},
            {"MIDI/Controllers/Input/Pad/Channel/Lead/Control/Resonance", "71"},
            {"MIDI/Controllers/Output/Synth/Device", "MIDI/OUT/" + out},
            {"MIDI/Controllers/Output/Synth/Channel/Main/Channel", "1"},
            {"MIDI/Controllers/Output/Synth/Channel/Main/Control/Volume", "7"},
            {"MIDI/IN/" + m_enabled->outputPort() + "/Active", "1"},
            {"MIDI/Clock/" + m_clock->inputPort(), "1"},
            {"MIDI/Clock/Input", m_clock->outputPort()},
            {"MIDI/Clock/IsInput", inputMode ? "1" : "0"},
        };
    }
};

TEST_P(SettingsRoundTripE2ETest, TheSavedSettingsHoldEveryKeyAndASecondStartOpensTheSamePorts)
{
    const RoundTrip& trip = GetParam();
    const Settings stored = storedSettings(trip.inputMode);
    ASSERT_TRUE(settingsFile().write(stored)) << "the settings file could not be written";

    for (const char* run : {"first start", "second start, from the saved settings"}) {
        SCOPED_TRACE(run);
        auto program = startProgram();
        ASSERT_TRUE(program);
        // Bindings hold the control peer's ports open; the map's enabled port is open; in output
        // mode the clock destination is open, in input mode the clock input instead.
        expectConnections({{m_control->outputPort(), true},
                           {m_control->inputPort(), true},
                           {m_enabled->outputPort(), true},
                           {m_clock->inputPort(), !trip.inputMode},
                           {m_clock->outputPort(), trip.inputMode}},
                          run);
        endProgram(*program, trip.ending);
        ASSERT_FALSE(HasFatalFailure());
        const Settings saved = settingsFile().read();
        EXPECT_EQ(missingOrChanged(stored, saved), "") << "the saved settings lost or changed these keys";
        const auto layout = saved.find("GUI/AUI");
        EXPECT_TRUE(layout != saved.end() && !layout->second.empty()) << "the saved settings hold no pane layout";
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, SettingsRoundTripE2ETest,
                         ::testing::Values(RoundTrip{"OutputModeEndedBySigterm", false, Ending::Terminate},
                                           RoundTrip{"InputModeEndedByTheCloseBox", true, Ending::CloseBox}),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

using DamagedSettingsE2ETest = SettingsE2ETest;

// escapeGroup: a port name as the file store writes it inside a group name.
std::string escapeGroup(const std::string& name)
{
    std::string escaped;
    for (const char c : name) {
        if (c == ':')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

TEST_F(DamagedSettingsE2ETest, TheProgramStartsAndItsGoodKeysSurviveTheNextSave)
{
    const std::string in = m_control->outputPort();
    // Lines without a key or without "=", a group never closed, bytes that are no text, numbers
    // that are words, values out of range, paths to nothing, and a file cut off in the middle of
    // a line.
    const std::string damaged = "[GUI/CTRL/0/MIDI]\n"
                                "Input1=" +
                                inputPath(in, 1, 20) +
                                "\n"
                                "Output=MIDI/OUT/nobody:in/CH1/CC1\n"
                                "Record=" +
                                inputPath(in, 17, 200) +
                                "\n"
                                "Drop=not a controller path\n"
                                "=a value without a key\n"
                                "a line without an equals sign\n"
                                "[GUI/CTRL/0]\n"
                                "BeatCount=twelve\n"
                                "AutoMode=99\n"
                                "RecordCount=-5\n"
                                "Interpolation=1\n"
                                "[GUI/CTRL/1]\n"
                                "BeatCount=1000\n"
                                "[GUI]\n"
                                "AUI_VERSION=three\n"
                                "AUI=not a layout|name=;;;|\n"
                                "Maximise=perhaps\n"
                                "[GUI/MIDI]\n"
                                "Beat=" +
                                inputPath(in, 3, 40) +
                                "\n"
                                "\x01\x02\xff\xfe\x80 garbage\n"
                                "[MIDI/Clock]\n"
                                "IsInput=banana\n"
                                "[MIDI/IN/" +
                                escapeGroup(m_enabled->outputPort()) +
                                "]\n"
                                "Active=1\n"
                                "[MIDI/Controllers/Input/Pad]\n"
                                "Device=MIDI/IN/" +
                                in +
                                "\n"
                                "[MIDI/Controllers/Input/Pad/Channel/Lead]\n"
                                "Channel=2\n"
                                "[MIDI/Controllers/Input/Pad/Channel/Lead/Control]\n"
                                "Cutoff=74\n"
                                "Broken=seventy\n"
                                "[GUI/CTRL/2/MIDI\n"
                                "Input1=MIDI/IN/" +
                                in + "/CH1/C";
    {
        std::ofstream file(settingsFile().path(), std::ios::binary);
        file << damaged;
        ASSERT_TRUE(file.good()) << "the damaged settings file could not be written";
    }

    auto program = startProgram();
    ASSERT_TRUE(program);
    EXPECT_TRUE(graph().waitForConnection(m_enabled->outputPort(), 5s))
        << "the program's JACK client did not open the input port enabled in the damaged file";
    EXPECT_FALSE(graph().connectionsOf(m_control->outputPort()).empty())
        << "the good bindings of the damaged file did not open their port";
    EXPECT_TRUE(program->running()) << "the program " << program->exitDescription();
    endProgram(*program, Ending::Terminate);
    ASSERT_FALSE(HasFatalFailure());

    const Settings saved = settingsFile().read();
    const Settings good = {
        {"GUI/CTRL/0/MIDI/Input1", inputPath(in, 1, 20)},
        {"GUI/CTRL/0/Interpolation", "1"},
        {"GUI/MIDI/Beat", inputPath(in, 3, 40)},
        {"MIDI/IN/" + m_enabled->outputPort() + "/Active", "1"},
        {"MIDI/Controllers/Input/Pad/Device", "MIDI/IN/" + in},
        {"MIDI/Controllers/Input/Pad/Channel/Lead/Channel", "2"},
        {"MIDI/Controllers/Input/Pad/Channel/Lead/Control/Cutoff", "74"},
        {"GUI/CTRL/0/MIDI/Output", "MIDI/OUT/nobody:in/CH1/CC1"}, // a port not there yet
    };
    EXPECT_EQ(missingOrChanged(good, saved), "") << "good keys of the damaged file were lost or changed";
    // The damaged keys are saved back as the values the program took for them.
    const Settings repaired = {
        {"GUI/CTRL/0/MIDI/Record", ""},  // channel 17, controller 200
        {"GUI/CTRL/0/MIDI/Drop", ""},    // not a path
        {"GUI/CTRL/0/BeatCount", "4"},   // not a number: the default
        {"GUI/CTRL/0/AutoMode", "0"},    // out of range: None
        {"GUI/CTRL/0/RecordCount", "4"}, // negative: four takes
        {"GUI/CTRL/1/BeatCount", "64"},  // held to 1..64
        {"GUI/AUI_VERSION", "4"},        // rewritten
        {"MIDI/Clock/IsInput", "0"},     // not a truth value: output mode
    };
    EXPECT_EQ(missingOrChanged(repaired, saved), "") << "damaged keys were not saved as the values taken for them";
    EXPECT_FALSE(saved.contains("MIDI/Controllers/Input/Pad/Channel/Lead/Control/Broken"))
        << "a control whose number is no number was kept";
}

// A peer that is not running when the program starts: its bindings, clock input and clock
// destination are kept and saved back, and once it starts it is recorded from, played to and
// sent the clock.
// With a window and without one: both read the same settings.
class LatePeerE2ETest : public ProgramTest, public testing::WithParamInterface<bool> {
  protected:
    // start: the program, with a window or without one as the parameter says, once it runs.
    std::unique_ptr<RondelProcess> start()
    {
        if (GetParam())
            return startProgram();
        return startWithoutWindow({"--no-gui", "--midi", "jack"});
    }

    static constexpr std::uint8_t ControlChange = 0xB0;
    static constexpr std::uint8_t Knob = 20;
    static constexpr std::uint8_t Rec = 22;
    static constexpr std::uint8_t Played = 74;

    // waitFor: true once the peer receives exactly bytes within timeout.
    static bool waitFor(JackPeer& peer, const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto event = peer.waitForReceived(100ms); event && event->bytes == bytes)
                return true;
        }
        return false;
    }
    // waitForPlayed: true once the peer receives the played controller within timeout.
    static bool waitForPlayed(JackPeer& peer, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto event = peer.waitForReceived(100ms);
            if (event && event->bytes.size() == 3 && event->bytes[0] == ControlChange && event->bytes[1] == Played)
                return true;
        }
        return false;
    }
};

INSTANTIATE_TEST_SUITE_P(Runs, LatePeerE2ETest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithAWindow" : "WithoutAWindow";
                         });

TEST_P(LatePeerE2ETest, BindingsToAPeerNotYetRunningAreKeptAndWorkOnceItStarts)
{
    const std::string client = uniqueJackName("rondel-settings-late");
    const std::string peerOut = client + ":out";
    const std::string peerIn = client + ":in";
    const Settings stored = {
        {"GUI/CTRL/0/MIDI/Input1", inputPath(peerOut, 1, Knob)},
        {"GUI/CTRL/0/MIDI/Record", inputPath(peerOut, 1, Rec)},
        {"GUI/CTRL/0/MIDI/Output", outputPath(peerIn, 1, Played)},
        {"GUI/CTRL/0/AutoMode", "1"},
        {"GUI/CTRL/0/RecordCount", "1"},
        {"GUI/CTRL/0/BeatCount", "1"},
        {"GUI/MIDI/Beat", inputPath(peerOut, 3, 40)},
        {"MIDI/Clock/Input", peerOut},
        {"MIDI/Clock/" + peerIn, "1"},
        {"MIDI/Clock/IsInput", "0"},
        {"MIDI/Clock/Send", "1"},
    };
    ASSERT_TRUE(settingsFile().write(stored)) << "the settings file could not be written";

    {
        auto program = start();
        ASSERT_TRUE(program);
        endProgram(*program, Ending::Terminate);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(missingOrChanged(stored, settingsFile().read()), "")
            << "a start without the peer lost or changed these keys";
    }

    auto program = start();
    ASSERT_TRUE(program);
    auto peer = std::make_unique<JackPeer>(client);
    ASSERT_EQ(peer->state(), JackPeer::State::Ready) << "the scripted peer did not start";
    EXPECT_TRUE(graph().waitForConnection(peerOut, 5s)) << "the bound input was not connected once it appeared";
    ASSERT_TRUE(graph().waitForConnection(peerIn, 5s)) << "the bound output was not connected once it appeared";
    // A receiver that appears is started on the next bar of the beat (four seconds at 60 BPM at most).
    EXPECT_TRUE(waitFor(*peer, {0xF8}, 6s)) << "the clock destination that appeared receives no Timing Clock";

    // Rec, then the knob turned until the recorded loop plays back on the bound output.
    ASSERT_TRUE(peer->send({ControlChange, Rec, 127}));
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    bool played = false;
    for (std::uint8_t value = 0; !played && std::chrono::steady_clock::now() < deadline; value = (value + 5) % 128) {
        ASSERT_TRUE(peer->send({ControlChange, Knob, value}));
        played = waitForPlayed(*peer, 50ms);
    }
    EXPECT_TRUE(played) << "the loop recorded from the peer that appeared did not play back to it";

    endProgram(*program, Ending::Terminate);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(missingOrChanged(stored, settingsFile().read()), "") << "the second save lost or changed these keys";
    EXPECT_TRUE(peer->quit(5s));
}

} // namespace
} // namespace rondel::e2e
