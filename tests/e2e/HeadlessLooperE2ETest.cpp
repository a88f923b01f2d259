// The looper without a window, as a stage box with no screen runs it: `rondel --no-gui` with no X
// display in its environment, on a JACK server of the test's own at 64, 256 and 1024 frames a
// period, with the JACK transport as its tempo source (a scripted timebase master at 240 BPM), so
// the test knows the frame of every loop end. Row 0 loops one beat of one take. A knob peer plays
// the performer's controllers (the knob the row records, Rec, Drop, Mute and Mix), each message
// written at a frame the test chose; an ear peer listens to the row's output controller.
//
// Three loops are recorded through the controllers, each a staircase of values 5 ms apart in a
// range of its own, so every value heard tells which loop played it and whether at its own phase.
// The first is dropped and plays; Mute is pressed and released, then Mix moved up and back, at
// known frames: the output stops, or turns to the record side's loop, within one period of the
// press. The second loop is dropped 2 ms before a loop end and plays from that end. The third is
// dropped 30 ms after one: within the grace, it lands on that end, heard from the first cycle
// after the press at the phase it has had since the end. Then the server goes away: the program
// runs on; SIGTERM ends it with status 0, its settings saved.
//
// A run the server disturbed (a peer saw a missed cycle) that fails a bar is played again in a
// fresh start, up to Attempts; a failure in an undisturbed run is a failure.

#include "tests/e2e/JackGraph.h"
#include "tests/e2e/JackPeer.h"
#include "tests/e2e/PrivateJackServer.h"
#include "tests/e2e/RondelProcess.h"
#include "tests/e2e/SettingsFile.h"
#include "tests/e2e/TransportMaster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rondel::e2e {
namespace {

using namespace std::chrono_literals;

constexpr double Bpm = 240.0;
constexpr double BeatMs = 60000.0 / Bpm;
constexpr double StepMs = 5.0; // the recorded staircases: a value every 5 ms
constexpr int StairSteps = 25; // each loop's values: base .. base + 24, again and again
constexpr double FrameMs = 1.0 / 48.0;
constexpr double SlackMs = 2.0 * FrameMs; // an output time and a stamp each rounded to a frame
constexpr double AheadMs = 150.0;         // how long before its frame a message is asked of the knob
constexpr int Attempts = 3;

constexpr int Channel = 1;
constexpr std::uint8_t ControlChange = 0xB0;
constexpr int KnobController = 20;
constexpr int RecController = 21;
constexpr int DropController = 22;
constexpr int MuteController = 23;
constexpr int MixController = 24;
constexpr int OutputController = 30;

// The three loops, by the first value of their staircases.
constexpr int First = 10;
constexpr int Second = 45;
constexpr int Third = 80;

double monotonicNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string controllerPath(const char* direction, const std::string& port, int controller)
{
    return std::string("MIDI/") + direction + "/" + port + "/CH" + std::to_string(Channel) + "/CC" +
           std::to_string(controller);
}

// ServerNamed: JACK_DEFAULT_SERVER names server while it lives, for this process and the peers,
// the timebase master and the program it starts.
class ServerNamed {
  public:
    explicit ServerNamed(const std::string& server)
    {
        if (const char* before = std::getenv("JACK_DEFAULT_SERVER"))
            m_before = before;
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    }
    ~ServerNamed()
    {
        if (m_before)
            setenv("JACK_DEFAULT_SERVER", m_before->c_str(), 1);
        else
            unsetenv("JACK_DEFAULT_SERVER");
    }
    ServerNamed(const ServerNamed&) = delete;
    ServerNamed& operator=(const ServerNamed&) = delete;

  private:
    std::optional<std::string> m_before;
};

struct Heard {
    double frameMs;
    int value;
};

class HeadlessLooperE2ETest : public testing::TestWithParam<unsigned> {
  protected:
    void SetUp() override
    {
        if (std::getenv("JACK_DEFAULT_SERVER") == nullptr)
            GTEST_SKIP() << "JACK_DEFAULT_SERVER is not set; the JACK tests run where a server is provided "
                            "(scripts/test)";
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!m_home.empty() && !HasFailure())
            std::filesystem::remove_all(m_home, ignored);
        else if (!m_home.empty())
            std::printf("The program's home folder is kept in %s\n", m_home.c_str());
    }

    // perform: one whole performance in a fresh server, program and peers. Problems of a run the
    // server disturbed are returned as again (when it is not the last attempt) rather than failed.
    void perform(bool last, bool& again);

    std::filesystem::path m_home;
};

// Performance: the frames of one performance and what the ear heard.
struct Performance {
    double periodMs = 0.0;
    double originMs = 0.0; // transport frame 0, in frame time
    std::vector<Heard> heard;

    double beat(double n) const { return originMs + n * BeatMs; }
    // at: the value of the loop starting at base at frame time f, played at its own phase.
    int at(int base, double f) const
    {
        const auto step = static_cast<long long>(std::floor((f - originMs + SlackMs) / StepMs));
        return base + static_cast<int>(((step % StairSteps) + StairSteps) % StairSteps);
    }
    // values: what was heard in (from, to].
    std::vector<Heard> between(double from, double to) const
    {
        std::vector<Heard> values;
        for (const Heard& h : heard) {
            if (h.frameMs > from && h.frameMs <= to)
                values.push_back(h);
        }
        return values;
    }
};

// Checks: the problems found, each a line.
class Checks {
  public:
    void expect(bool good, const std::string& problem)
    {
        if (!good)
            m_problems.push_back(problem);
    }
    // allPlay: every value heard in (from, to] is the loop of base at its phase.
    void allPlay(const Performance& p, int base, double from, double to, const std::string& what)
    {
        for (const Heard& h : p.between(from, to)) {
            if (h.value != p.at(base, h.frameMs)) {
                std::ostringstream text;
                text << what << ": at " << h.frameMs << " ms heard " << h.value << ", where the loop from " << base
                     << " plays " << p.at(base, h.frameMs);
                m_problems.push_back(text.str());
                return;
            }
        }
    }
    // someLoopIn: a value of the loop of base at its phase is heard in (from, to].
    void someLoopIn(const Performance& p, int base, double from, double to, const std::string& what)
    {
        const std::vector<Heard> values = p.between(from, to);
        const bool found =
            std::any_of(values.begin(), values.end(), [&](const Heard& h) { return h.value == p.at(base, h.frameMs); });
        std::ostringstream text;
        text << what << ": nothing of the loop from " << base << " in (" << from << ", " << to << "] ms";
        expect(found, text.str());
    }
    const std::vector<std::string>& problems() const { return m_problems; }

  private:
    std::vector<std::string> m_problems;
};

TEST_P(HeadlessLooperE2ETest, AStageBoxWithoutADisplayAnswersEveryPressWithinOnePeriod)
{
    for (int n = 1; n <= Attempts; ++n) {
        bool again = false;
        perform(n == Attempts, again);
        if (!again || HasFailure())
            return;
        std::printf("attempt %d disturbed by missed cycles; played again\n", n);
    }
}

void HeadlessLooperE2ETest::perform(bool last, bool& again)
{
    const unsigned frames = GetParam();
    PrivateJackServer server(uniqueJackName("rondel-headless"), frames);
    ASSERT_TRUE(server.running()) << "jackd could not be started for a server of this test's own";
    const ServerNamed named(server.name());
    std::string folder = (std::filesystem::temp_directory_path() / "rondel-headless-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    if (!m_home.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }
    m_home = folder;

    JackPeer knob(uniqueJackName("rondel-headless-knob"));
    JackPeer ear(uniqueJackName("rondel-headless-ear"));
    ASSERT_EQ(knob.state(), JackPeer::State::Ready);
    ASSERT_EQ(ear.state(), JackPeer::State::Ready);
    std::optional<TransportMaster> master;
    master.emplace(uniqueJackName("rondel-headless-master"), Bpm, m_home / "master.log");
    ASSERT_TRUE(master->waitFor("ready", 10s)) << master->reports();

    const std::string mutePath = controllerPath("IN", knob.outputPort(), MuteController);
    const Settings settings{
        {"GUI/CTRL/0/MIDI/Input1", controllerPath("IN", knob.outputPort(), KnobController)},
        {"GUI/CTRL/0/MIDI/Record", controllerPath("IN", knob.outputPort(), RecController)},
        {"GUI/CTRL/0/MIDI/Drop", controllerPath("IN", knob.outputPort(), DropController)},
        {"GUI/CTRL/0/MIDI/Mute", mutePath},
        {"GUI/CTRL/0/MIDI/Mix", controllerPath("IN", knob.outputPort(), MixController)},
        {"GUI/CTRL/0/MIDI/Output", controllerPath("OUT", ear.inputPort(), OutputController)},
        {"GUI/CTRL/0/AutoMode", "0"},
        {"GUI/CTRL/0/RecordCount", "1"},
        {"GUI/CTRL/0/BeatCount", "1"},
        {"GUI/CTRL/0/Interpolation", "0"},
        {"GUI/CTRL/0/SoftTakeover", "0"},
        {"GUI/CTRL/0/Feedback", "0"},
        {"MIDI/Clock/Source", "jack-transport"},
    };
    const SettingsFile file(m_home);
    ASSERT_TRUE(file.write(settings));
    RondelProcess program(m_home, {"--no-gui", "--midi", "jack", "--print-status"}, {}, false);
    ASSERT_TRUE(program.started());
    const JackGraph graph;
    for (const std::string& port : {knob.outputPort(), ear.inputPort()})
        ASSERT_TRUE(graph.waitForConnection(port, 30s))
            << "the program did not open " << port << "; it " << program.exitDescription() << ":\n"
            << program.log();
    const auto started = std::chrono::steady_clock::now();
    while (program.log().find("the rows step with the audio cycle") == std::string::npos &&
           std::chrono::steady_clock::now() - started < 10s)
        std::this_thread::sleep_for(10ms);
    ASSERT_NE(program.log().find("the rows step with the audio cycle"), std::string::npos) << program.log();

    ASSERT_TRUE(master->command("start"));
    const std::optional<std::string> rolling = master->waitFor("rolling", 5s);
    ASSERT_TRUE(rolling) << master->reports();
    Performance p;
    p.periodMs = frames * FrameMs;
    double rollingAt = 0.0;
    ASSERT_EQ(std::sscanf(rolling->c_str(), "rolling %lf %lf", &p.originMs, &rollingAt), 2) << *rolling;

    // The frame time now, from a message of the knob (a value the row ignores while not armed).
    ASSERT_TRUE(knob.send({ControlChange, KnobController, 0}));
    const std::optional<JackPeer::Sent> probe = knob.waitForSent(2s);
    ASSERT_TRUE(probe);
    const auto frameNow = [&] { return probe->frameMs + (monotonicNow() - probe->monotonicSeconds) * 1000.0; };
    // upTo: waits until AheadMs before frame time f.
    const auto upTo = [&](double f) {
        const double waitMs = f - AheadMs - frameNow();
        if (waitMs > 0.0)
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(waitMs));
    };
    std::vector<double> asked;
    const auto press = [&](int controller, int value, double f) {
        upTo(f);
        knob.sendAt({ControlChange, static_cast<std::uint8_t>(controller), static_cast<std::uint8_t>(value)}, f);
        asked.push_back(f);
    };
    // record: Rec in the beat before pass, the staircase of base over the pass.
    const auto record = [&](int base, double pass) {
        press(RecController, 127, p.beat(pass - 0.5));
        upTo(p.beat(pass));
        for (int k = 0; k < static_cast<int>(BeatMs / StepMs); ++k) {
            const double f = p.beat(pass) + k * StepMs;
            knob.sendAt({ControlChange, KnobController, static_cast<std::uint8_t>(base + k % StairSteps)}, f);
            asked.push_back(f);
        }
    };

    const double b = std::ceil((frameNow() + 3.0 * AheadMs - p.originMs) / BeatMs);
    record(First, b + 1.0);
    press(DropController, 127, p.beat(b + 2.25));
    // The output side's first loop is four beats long: the Drop lands on its end.
    const double e = 4.0 * std::ceil((b + 2.25) / 4.0);
    const double muted = p.beat(e + 0.3) + 0.77;
    const double unmuted = p.beat(e + 0.7);
    press(MuteController, 127, muted);
    press(MuteController, 127, unmuted);
    record(Second, e + 2.0);
    const double mixed = p.beat(e + 3.3) + 0.41;
    const double unmixed = p.beat(e + 3.75);
    press(MixController, 127, mixed);
    press(MixController, 0, unmixed);
    const double early = p.beat(e + 5.0) - 2.0;
    press(DropController, 127, early);
    record(Third, e + 6.0);
    const double late = p.beat(e + 8.0) + 30.0;
    press(DropController, 127, late);
    const double end = p.beat(e + 9.5);
    upTo(end + AheadMs + 100.0);

    while (auto event = ear.waitForReceived(0ms)) {
        if (event->bytes.size() == 3 && event->bytes[0] == ControlChange + Channel - 1 &&
            event->bytes[1] == OutputController)
            p.heard.push_back({event->frameMs, event->bytes[2]});
    }
    std::vector<double> written;
    for (auto sent = knob.waitForSent(0ms); sent; sent = knob.waitForSent(0ms))
        written.push_back(sent->frameMs);
    const unsigned xruns = knob.xruns() + ear.xruns();

    Checks checks;
    // Every message of the knob went out at its frame.
    std::sort(asked.begin(), asked.end());
    checks.expect(written.size() == asked.size(), "the knob wrote " + std::to_string(written.size()) + " of " +
                                                      std::to_string(asked.size()) + " messages");
    for (std::size_t i = 0; i < std::min(asked.size(), written.size()); ++i) {
        if (std::abs(written[i] - asked[i]) > FrameMs) {
            checks.expect(false, "the knob's message for " + std::to_string(asked[i]) + " ms went out at " +
                                     std::to_string(written[i]) + " ms");
            break;
        }
    }
    const double P = p.periodMs + SlackMs;
    checks.expect(p.between(-1e300, p.beat(e) - SlackMs).empty(), "the row sent before its first loop was dropped");
    checks.allPlay(p, First, p.beat(e) - SlackMs, muted, "the first loop after its Drop");
    checks.someLoopIn(p, First, p.beat(e) - SlackMs, p.beat(e) + SlackMs, "the first loop on its end");
    // Mute: nothing from one period after the press until the release; the loop played up to it.
    checks.expect(p.between(muted + P, unmuted).empty(), "a value was heard later than one period after Mute");
    checks.someLoopIn(p, First, muted - StepMs - SlackMs, muted + P, "the loop up to Mute");
    checks.someLoopIn(p, First, unmuted, unmuted + P + StepMs, "the loop after Mute was released");
    checks.allPlay(p, First, unmuted, mixed, "the first loop until Mix");
    // Mix up: the record side's loop (the second) at its phase from one period after the press on.
    checks.someLoopIn(p, Second, mixed, mixed + P, "Mix up");
    checks.allPlay(p, Second, mixed + P, unmixed, "Mix up");
    checks.someLoopIn(p, First, unmixed, unmixed + P, "Mix back");
    checks.allPlay(p, First, unmixed + P, p.beat(e + 5.0) - SlackMs, "Mix back");
    // The Drop 2 ms before the end: the second loop from that end on.
    const double earlyLands = std::max(p.beat(e + 5.0), early + p.periodMs) + SlackMs;
    checks.someLoopIn(p, Second, p.beat(e + 5.0) - SlackMs, earlyLands, "the Drop 2 ms before the end");
    checks.allPlay(p, Second, earlyLands, late, "the Drop 2 ms before the end");
    // The Drop 30 ms after the end: the old loop up to the press, the third at its phase from one
    // period after it.
    checks.someLoopIn(p, Third, late, late + P, "the Drop 30 ms after the end");
    checks.allPlay(p, Third, late + P, end, "the Drop 30 ms after the end");

    const std::vector<std::string>& problems = checks.problems();
    if (!problems.empty() && xruns > 0 && !last) {
        again = true;
        return;
    }
    std::ostringstream heard;
    for (const Heard& h : p.heard)
        heard << "[" << h.frameMs << ": " << h.value << "] ";
    for (const std::string& problem : problems)
        ADD_FAILURE() << frames << " frames a period (" << xruns << " xruns): " << problem << "\nbeat 0 at "
                      << p.originMs << " ms, loop ends at " << p.beat(e) << " ms + n x " << BeatMs << " ms; heard "
                      << heard.str();
    std::printf("%u frames (%.2f ms) a period: %zu values heard; Mute at %.3f ms, Mix at %.3f ms, Drops at %.3f and "
                "%.3f ms; %u xruns\n",
                frames, p.periodMs, p.heard.size(), muted, mixed, early, late, xruns);
    const std::string log = program.log();
    EXPECT_NE(log.find("BPM: 240.00"), std::string::npos) << "the status lines follow the transport:\n" << log;

    // The server goes away: the looper runs on; SIGTERM then saves and ends it with status 0.
    master.reset();
    server.stop();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(program.running()) << "the program ended when the server went away: it " << program.exitDescription()
                                   << ":\n"
                                   << program.log();
    ASSERT_TRUE(program.terminate());
    ASSERT_TRUE(program.waitForExit(15s)) << program.log();
    EXPECT_TRUE(program.exitedNormally()) << "the program " << program.exitDescription() << ":\n" << program.log();
    const Settings saved = file.read();
    EXPECT_EQ(saved.count("Looper/GraceMs") ? saved.at("Looper/GraceMs") : "", "50") << "the settings were saved";
    EXPECT_EQ(saved.count("GUI/CTRL/0/MIDI/Mute") ? saved.at("GUI/CTRL/0/MIDI/Mute") : "", mutePath);
    EXPECT_EQ(saved.count("MIDI/Clock/Source") ? saved.at("MIDI/Clock/Source") : "", "jack-transport");
}

INSTANTIATE_TEST_SUITE_P(Periods, HeadlessLooperE2ETest, testing::Values(64u, 256u, 1024u),
                         [](const testing::TestParamInfo<unsigned>& info) {
                             return std::to_string(info.param) + "Frames";
                         });

} // namespace
} // namespace rondel::e2e
