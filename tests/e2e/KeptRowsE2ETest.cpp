// Rows that survive a kill. The real program on the JACK server records two loops from a scripted
// peer (row 1 a loop of one beat, row 2 one of two beats, each one pass with Auto Drop, played back
// to the peer on controllers of their own), is killed with SIGKILL and started again on the same
// home folder: it says it restored the two loops, and the peer hears the same loops again, value
// for value, each value at the same place in its loop as before, both rows shifted by one and the
// same time (the new run's beat grid); with a window and without one. And the program killed at random moments over a
// minute of changes always finds its rows file whole at the next start.

#include "state/StateFile.h"
#include "tests/e2e/ProgramTest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rondel::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int Channel = 1;
constexpr std::uint8_t ControlChange = 0xB0;
// Per row: the knob, its Rec, the controller it plays back on, its loop length (beats at the
// internal clock's 60 BPM: one beat a second) and the spacing of its knob's steps.
struct RowPlan {
    int knob;
    int rec;
    int output;
    int beats;
    std::chrono::milliseconds step;
};
constexpr RowPlan Plans[2] = {{20, 21, 30, 1, 37ms}, {22, 23, 31, 2, 53ms}};
constexpr double BeatMs = 1000.0;
// How long the peer listens to the loops played back, in each run.
constexpr auto Listen = 5000ms;
// A value back within this of its place in the loop (after the shift of the new run's grid).
// Both runs place every value on its frame; the rest is the frame clock's fit (some us).
constexpr double PhaseToleranceMs = 2.0;

struct Heard {
    double frameMs;
    int value;
};

class KeptRowsE2ETest : public ProgramTest {
  protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_peer = startPeer("rondel-kept-peer");
        ASSERT_TRUE(m_peer);
    }

    Settings rowSettings() const
    {
        Settings settings;
        for (int r = 0; r < 2; ++r) {
            const RowPlan& plan = Plans[r];
            const std::string prefix = "GUI/CTRL/" + std::to_string(r) + "/";
            settings[prefix + "MIDI/Input1"] = inputPath(m_peer->outputPort(), Channel, plan.knob);
            settings[prefix + "MIDI/Record"] = inputPath(m_peer->outputPort(), Channel, plan.rec);
            settings[prefix + "MIDI/Output"] = outputPath(m_peer->inputPort(), Channel, plan.output);
            settings[prefix + "AutoMode"] = "1";
            settings[prefix + "RecordCount"] = "1";
            settings[prefix + "BeatCount"] = std::to_string(plan.beats);
        }
        return settings;
    }

    // start: the program on the home folder, once it reached the peer's output port (and with
    // output its input port).
    std::unique_ptr<RondelProcess> start(const std::vector<std::string>& arguments = {"--print-status"},
                                         bool output = true)
    {
        std::unique_ptr<RondelProcess> program;
        if (std::find(arguments.begin(), arguments.end(), "--no-gui") != arguments.end()) {
            program = startWithoutWindow(arguments);
        } else {
            program = startProgramWith(arguments);
        }
        if (!program)
            return nullptr;
        std::vector<std::string> ports{m_peer->outputPort()};
        if (output)
            ports.push_back(m_peer->inputPort());
        for (const std::string& port : ports) {
            if (!graph().waitForConnection(port, 10s)) {
                ADD_FAILURE() << "the program did not open the peer's port " << port << "; its output:\n"
                              << program->log();
                return nullptr;
            }
        }
        return program;
    }

    // record: presses Rec on both rows and turns both knobs until both rows play.
    bool record(RondelProcess& program)
    {
        for (const RowPlan& plan : Plans)
            m_peer->send(
                {static_cast<std::uint8_t>(ControlChange | (Channel - 1)), static_cast<std::uint8_t>(plan.rec), 127});
        const auto begin = std::chrono::steady_clock::now();
        std::array<int, 2> steps{0, 0};
        while (std::chrono::steady_clock::now() - begin < 8s) {
            const auto now = std::chrono::steady_clock::now();
            for (int r = 0; r < 2; ++r) {
                if (now - begin < steps[r] * Plans[r].step)
                    continue;
                const int value = 1 + (steps[r] * (r == 0 ? 1 : 5)) % 126;
                m_peer->send({static_cast<std::uint8_t>(ControlChange | (Channel - 1)),
                              static_cast<std::uint8_t>(Plans[r].knob), static_cast<std::uint8_t>(value)});
                ++steps[r];
            }
            const std::string log = program.log();
            if (log.find(" 1 Playing") != std::string::npos && log.find(" 2 Playing") != std::string::npos)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // listen: what the peer hears on each row's output controller for Listen.
    std::array<std::vector<Heard>, 2> listen()
    {
        while (m_peer->waitForReceived(0ms)) {
        }
        std::array<std::vector<Heard>, 2> heard;
        const auto end = std::chrono::steady_clock::now() + Listen;
        while (std::chrono::steady_clock::now() < end) {
            const std::optional<JackPeer::Received> received = m_peer->waitForReceived(50ms);
            if (!received || received->bytes.size() != 3 || (received->bytes[0] & 0xF0) != ControlChange)
                continue;
            for (int r = 0; r < 2; ++r) {
                if (received->bytes[1] == Plans[r].output)
                    heard[r].push_back({received->frameMs, received->bytes[2]});
            }
        }
        return heard;
    }

    std::unique_ptr<JackPeer> m_peer;
};

double wrapped(double ms, double length)
{
    const double x = std::fmod(ms, length);
    return x < 0.0 ? x + length : x;
}

// distance: how far apart two places in a loop of length are, either way round.
double distance(double a, double b, double length)
{
    const double d = wrapped(a - b, length);
    return std::min(d, length - d);
}

// Pass: the values of one whole pass of a loop, from the first heard: (place in ms from the first
// value of the pass, value).
std::map<int, double> onePass(const std::vector<Heard>& heard, double length)
{
    std::map<int, double> pass;
    if (heard.empty())
        return pass;
    for (const Heard& h : heard) {
        if (h.frameMs - heard.front().frameMs >= length - 0.5)
            break;
        pass[h.value] = h.frameMs - heard.front().frameMs;
    }
    return pass;
}

// With a window, and without one (a stage box with no screen keeps its rows the same way).
class KeptRowsRunTest : public KeptRowsE2ETest, public testing::WithParamInterface<bool> {
  protected:
    std::vector<std::string> arguments() const
    {
        if (GetParam())
            return {"--print-status"};
        return {"--no-gui", "--midi", "jack", "--print-status"};
    }
};

INSTANTIATE_TEST_SUITE_P(Runs, KeptRowsRunTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithAWindow" : "WithoutAWindow";
                         });

TEST_P(KeptRowsRunTest, TwoLoopsComeBackAfterAKillValueForValueAtTheirPhase)
{
    ASSERT_TRUE(settingsFile().write(rowSettings()));
    std::unique_ptr<RondelProcess> program = start(arguments());
    ASSERT_TRUE(program);
    ASSERT_TRUE(record(*program)) << "the rows did not both play their loops; the program's output:\n"
                                  << program->log();
    const unsigned xrunsAtFirst = m_peer->xruns();
    std::array<std::vector<Heard>, 2> before = listen();
    const bool firstDisturbed = m_peer->xruns() != xrunsAtFirst;
    ASSERT_TRUE(::kill(program->pid(), SIGKILL) == 0);
    ASSERT_TRUE(program->waitForExit(5s));
    const std::size_t logBefore = program->log().size();
    program.reset();

    program = start(arguments());
    ASSERT_TRUE(program);
    const unsigned xrunsAtSecond = m_peer->xruns();
    std::array<std::vector<Heard>, 2> after = listen();
    const bool disturbed = firstDisturbed || m_peer->xruns() != xrunsAtSecond;
    const std::string log = program->log().substr(logBefore);
    EXPECT_NE(log.find("Restored 2 loops from the last run, which did not end cleanly"), std::string::npos)
        << "the status does not say the loops were restored; the program's output:\n"
        << log;

    std::array<double, 2> shifts{};
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE("row " + std::to_string(r + 1));
        const double length = Plans[r].beats * BeatMs;
        // The first pass heard is left out: the pass after a Drop starts with the values the
        // recording's end held up (sent late, at once), and a run starts with the value where it
        // joins the loop. Every pass after it is the loop itself.
        for (std::vector<Heard>* run : {&before[r], &after[r]}) {
            if (run->empty())
                continue;
            const double from = run->front().frameMs + length;
            run->erase(run->begin(),
                       std::find_if(run->begin(), run->end(), [&](const Heard& h) { return h.frameMs >= from; }));
        }
        const std::map<int, double> passBefore = onePass(before[r], length);
        const std::map<int, double> passAfter = onePass(after[r], length);
        ASSERT_GE(passBefore.size(), 10u) << "too few values played back before the kill";
        // Value for value: the same values in a pass, each once.
        std::vector<int> valuesBefore;
        std::vector<int> valuesAfter;
        for (const auto& [value, place] : passBefore)
            valuesBefore.push_back(value);
        for (const auto& [value, place] : passAfter)
            valuesAfter.push_back(value);
        EXPECT_EQ(valuesAfter, valuesBefore) << "the loop came back with other values";
        // At their phase: every value back at its place in the loop, shifted by one time.
        ASSERT_GE(after[r].size(), 3u);
        const Heard& first = after[r].front();
        const auto match =
            std::find_if(before[r].begin(), before[r].end(), [&](const Heard& h) { return h.value == first.value; });
        ASSERT_NE(match, before[r].end());
        shifts[r] = first.frameMs - match->frameMs;
        double worst = 0.0;
        for (const Heard& h : after[r]) {
            const auto same =
                std::find_if(before[r].begin(), before[r].end(), [&](const Heard& b) { return b.value == h.value; });
            ASSERT_NE(same, before[r].end()) << "value " << h.value << " was not played before the kill";
            const double off = distance(h.frameMs - shifts[r], same->frameMs, length);
            if (off > PhaseToleranceMs)
                std::printf("  value %d back at %.3f ms, %.3f ms from its place (before at %.3f ms)\n", h.value,
                            h.frameMs, off, same->frameMs);
            worst = std::max(worst, off);
        }
        std::printf("row %d: %zu values a pass, every value back within %.3f ms of its place, shift %.3f ms%s\n", r + 1,
                    passAfter.size(), worst, shifts[r], disturbed ? " (the server missed cycles meanwhile)" : "");
        if (!disturbed) {
            EXPECT_LE(worst, PhaseToleranceMs);
        }
    }
    // One grid under both rows: the two shifts agree modulo the shorter loop.
    if (!disturbed) {
        EXPECT_LE(distance(shifts[0], shifts[1], BeatMs), PhaseToleranceMs)
            << "row 1 moved by " << shifts[0] << " ms, row 2 by " << shifts[1] << " ms";
    }
    endProgram(*program, Ending::Terminate);
}

// bigRows: eight rows holding long recordings (four takes of 20000 samples each), so that every
// write of the rows takes its time and kills land inside writes.
LooperSnapshot bigRows()
{
    LooperSnapshot snapshot;
    snapshot.secondsPerBeat = 1.0;
    snapshot.rows.resize(8);
    std::mt19937 random(7);
    for (RowSnapshot& row : snapshot.rows) {
        for (RowSnapshot::Take& take : row.takes) {
            take.complete = true;
            for (int i = 0; i < 20000; ++i)
                take.samples.push_back({i / 20000.0, static_cast<float>(random() % 128) / 127.0f});
        }
        row.output.pieces = {{0.0, 0.25f, 0.75f}};
        row.output.takeCount = 1;
        row.record = row.output;
    }
    return snapshot;
}

// hasTemporary: a write of the rows is under way in folder (or was, when its writer was killed).
bool hasTemporary(const std::filesystem::path& folder)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 11 && name.starts_with("rows."))
            return true;
    }
    return false;
}

TEST_F(KeptRowsE2ETest, KilledAtRandomMomentsOfAMinuteOfChangesTheRowsAreAlwaysWhole)
{
    constexpr int MixKnob = 40;
    constexpr int MuteButton = 41;
    constexpr auto Duration = 60s;
    Settings settings;
    settings["GUI/CTRL/0/MIDI/Mix"] = inputPath(m_peer->outputPort(), Channel, MixKnob);
    settings["GUI/CTRL/0/MIDI/Mute"] = inputPath(m_peer->outputPort(), Channel, MuteButton);
    ASSERT_TRUE(settingsFile().write(settings));
    const std::filesystem::path folder = home() / ".local" / "state" / "rondel";
    std::filesystem::create_directories(folder);
    const LooperSnapshot seeded = bigRows();
    {
        std::ofstream(folder / "rows", std::ios::binary) << StateFile::format(seeded);
        // As a run killed before would leave it: its running mark still there, so the rows come back.
        std::ofstream(folder / "running", std::ios::binary) << "1\n";
    }

    std::mt19937 random(20240301);
    std::uniform_int_distribution<int> changesMs(200, 2500);
    int kills = 0;
    int killsInWrites = 0;
    int restarts = 0;
    const auto end = std::chrono::steady_clock::now() + Duration;
    while (std::chrono::steady_clock::now() < end) {
        std::unique_ptr<RondelProcess> program = start({}, false);
        ASSERT_TRUE(program);
        ++restarts;
        // A knob turned all the while, and Mute now and then: a change every few row ticks. Every
        // other run is killed the moment a write of the rows is seen under way (its temporary file
        // beside the rows), the others at a random moment.
        const bool inWrite = restarts % 2 == 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(changesMs(random));
        for (int step = 0; std::chrono::steady_clock::now() < until; ++step) {
            m_peer->send({static_cast<std::uint8_t>(ControlChange | (Channel - 1)), MixKnob,
                          static_cast<std::uint8_t>(step % 128)});
            if (step % 25 == 0)
                m_peer->send({static_cast<std::uint8_t>(ControlChange | (Channel - 1)), MuteButton, 127});
            bool writing = false;
            for (int poll = 0; poll < 15 && !writing; ++poll) {
                std::this_thread::sleep_for(1ms);
                writing = inWrite && hasTemporary(folder);
            }
            if (writing)
                break;
        }
        ASSERT_EQ(::kill(program->pid(), SIGKILL), 0);
        ASSERT_TRUE(program->waitForExit(5s));
        ++kills;
        // A write the kill cut short leaves its temporary file beside the rows.
        if (hasTemporary(folder))
            ++killsInWrites;
        std::string bytes;
        {
            std::ifstream in(folder / "rows", std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            bytes = text.str();
        }
        const StateFile::Read read = StateFile::parse(bytes);
        ASSERT_EQ(read.status, StateFile::Status::Ok)
            << "after kill " << kills << " the rows file is not whole: " << read.problem << " (" << bytes.size()
            << " bytes)";
        // The state before or after a change: the recordings untouched, only the knob's and
        // Mute's row differs in its mix and Mute.
        ASSERT_EQ(read.snapshot.rows.size(), seeded.rows.size());
        for (std::size_t r = 0; r < seeded.rows.size(); ++r) {
            RowSnapshot row = read.snapshot.rows[r];
            if (r == 0) {
                row.mix = seeded.rows[0].mix;
                row.mute = seeded.rows[0].mute;
            }
            ASSERT_TRUE(row == seeded.rows[r]) << "after kill " << kills << " row " << r + 1 << " is not as it was";
        }
        const std::string log = program->log();
        ASSERT_EQ(log.find("could not be restored"), std::string::npos) << log;
    }
    std::printf("%d kills over %lld s of changes (%d of them inside a write of the rows): the rows file was whole "
                "after every one\n",
                kills, static_cast<long long>(Duration.count()), killsInWrites);
    EXPECT_GE(kills, 10);
    EXPECT_GE(killsInWrites, kills / 4) << "too few kills landed inside a write for the test to show anything";
}

} // namespace
} // namespace rondel::e2e
