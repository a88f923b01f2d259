// The rows and the clock generator handing their messages to one JACK port, in simulated process
// cycles: every message lands on the frame of its time, and a row whose tick comes late still
// sends every value of its pass, in order, none twice.

#include "FakeRowControls.h"

#include "loop/ControlEngine.h"
#include "midi/ControllerBinding.h"
#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"
#include "tests/support/SimulatedJackService.h"
#include "timing/MidiClock.h"
#include "timing/TimeBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rondel {
namespace {

using Toggle = RowControls::Toggle;
constexpr std::int64_t kMs = 1'000'000;
constexpr double kPeriod = 0.5; // 120 beats per minute

using test::BoundRowControls;

// A dense four-beat loop: a saw that changes its 7-bit value every few milliseconds.
std::vector<DataSample> denseTake(float offset)
{
    std::vector<DataSample> take;
    for (int i = 0; i < 400; ++i) {
        take.push_back({i / 400.0, std::fmod(offset + static_cast<float>(i) / 100.0f, 1.0f)});
    }
    return take;
}

struct Row {
    Row(MidiSystem& system, TimeBase& timeBase, const std::string& output, float offset)
        : binding(system, ControllerListener{})
        , controls(binding, timeBase)
        , engine(controls, system)
    {
        EXPECT_TRUE(binding.bind(output));
        engine.buffer().take(0).load(denseTake(offset));
        engine.renderRecordCurve();
        engine.prepare();
        controls.press(Toggle::Drop, true);
    }
    ControllerBinding binding;
    BoundRowControls controls;
    ControlEngine engine;
};

// Studio: two rows and the internal clock, all to the one port "Synth", for 8 s of cycles. A row
// tick lateRowTickAt seconds in comes lateBySeconds late.
struct Studio {
    explicit Studio(std::uint32_t period = 256, double lateRowTickAt = -1.0, double lateBySeconds = 0.0)
    {
        test::SimulatedJackCycles::Settings settings;
        settings.period = period;
        cycles = std::make_unique<test::SimulatedJackCycles>(settings);
        service = std::make_shared<test::SimulatedJackService>(*cycles, std::vector<std::string>{"Synth"});
        virtualNs.store(settings.startNs);
        timeBase.restart();
        system = std::make_unique<MidiSystem>(service, timeBase);
        system->enumerate();
        rows.push_back(std::make_unique<Row>(*system, timeBase, "MIDI/OUT/Synth/CH1/CC20", 0.0f));
        rows.push_back(std::make_unique<Row>(*system, timeBase, "MIDI/OUT/Synth/CH1/CC21", 0.5f));
        clock = std::make_unique<MidiClock>(timeBase, [this](unsigned delayMs) {
            clockWake = virtualNs.load() + static_cast<std::int64_t>(delayMs) * kMs;
        });
        clock->setSecondsPerBeat(kPeriod);
        // "The One" at the start: the clock starts on beat 0, with the rows.
        clock->restartBeat();
        clock->addDestination(system->output(0));
        clock->setSendEnabled(true);
        clock->start();

        const std::int64_t start = settings.startNs;
        std::int64_t rowTick = start;
        cycles->run(start + 8'000 * kMs, [&](std::int64_t now) {
            virtualNs.store(now);
            while (clockWake >= 0 && clockWake <= now) {
                clockWake = -1;
                clock->step();
            }
            while (rowTick <= now) {
                const double time = timeBase.secondsAt(platform::TimePoint(std::chrono::nanoseconds(rowTick)));
                if (lateRowTickAt >= 0.0 && time >= lateRowTickAt && time < lateRowTickAt + lateBySeconds) {
                    if (now < rowTick + static_cast<std::int64_t>(lateBySeconds * 1e9)) {
                        break; // the late tick has not come yet
                    }
                    lateRowTickAt = -1.0;
                }
                for (auto& row : rows) {
                    row->engine.tick(timeBase.now(), kPeriod);
                    row->controls.deliverPosted(row->engine);
                }
                rowTick += 40 * kMs;
            }
        });
        clock->stop();
    }

    // rowValues: what the port was handed for the row's controller, in order, as (time, value).
    std::vector<std::pair<std::int64_t, int>> rowValues(int controller)
    {
        std::vector<std::pair<std::int64_t, int>> values;
        for (const auto& handed : service->handed(0)) {
            if ((handed.word & 0xF0) == 0xB0 && static_cast<int>((handed.word >> 8) & 0x7F) == controller) {
                values.emplace_back(handed.ns, static_cast<int>((handed.word >> 16) & 0x7F));
            }
        }
        return values;
    }

    // judge: of the handed messages of status (all when 0), how many were judged, how many did not
    // land on the frame of their time (judged from the first 200 ms on, once the frame clock has
    // its first readings), and how many were not written.
    void judge(std::uint32_t status, std::size_t& judged, std::size_t& misses, std::size_t& lost)
    {
        const auto& written = service->port(0).written;
        std::vector<bool> used(written.size(), false);
        for (const auto& handed : service->handed(0)) {
            // What fell due after the last cycle was never to be written.
            if ((status != 0 && (handed.word & 0xFF) != status) || handed.ns > cycles->now()) {
                continue;
            }
            // The unused write of this word nearest the frame of its time.
            const auto due = static_cast<std::int64_t>(std::llround(cycles->frameOf(handed.ns)));
            std::size_t found = written.size();
            for (std::size_t i = 0; i < written.size(); ++i) {
                if (!used[i] && written[i].word == handed.word &&
                    (found == written.size() ||
                     std::llabs(static_cast<std::int64_t>(written[i].frame) - due) <
                         std::llabs(static_cast<std::int64_t>(written[found].frame) - due))) {
                    found = i;
                }
            }
            if (found == written.size()) {
                ++lost;
                continue;
            }
            used[found] = true;
            if (handed.ns >= cycles->nsOf(0.0) + 200 * kMs) {
                ++judged;
                misses += static_cast<std::int64_t>(written[found].frame) != due ? 1 : 0;
            }
        }
    }

    std::atomic<std::int64_t> virtualNs{0};
    TimeBase timeBase{[this] { return platform::TimePoint(std::chrono::nanoseconds(virtualNs.load())); }};
    std::unique_ptr<test::SimulatedJackCycles> cycles;
    std::shared_ptr<test::SimulatedJackService> service;
    std::unique_ptr<MidiSystem> system;
    std::vector<std::unique_ptr<Row>> rows;
    std::unique_ptr<MidiClock> clock;
    std::int64_t clockWake = -1;
};

// Periods up to 2048 frames (43 ms at 48 kHz): the senders look ahead by the port's lead on top.
class HandOverTiming : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(HandOverTiming, RowsAndTheClockOnOnePortLandOnTheFramesOfTheirTimes)
{
    Studio studio(GetParam());
    std::size_t judged = 0;
    std::size_t misses = 0;
    std::size_t lost = 0;
    studio.judge(0, judged, misses, lost);
    EXPECT_GT(judged, 1000U);
    EXPECT_GT(studio.rowValues(20).size(), 300U);
    EXPECT_EQ(lost, 0U);
    EXPECT_EQ(misses, 0U) << misses << " of " << judged << " messages missed their frame";
    EXPECT_EQ(studio.service->outputCounts(0), platform::PortCounts{});
}

INSTANTIATE_TEST_SUITE_P(Periods, HandOverTiming, ::testing::Values(256U, 1024U, 2048U));

TEST(HandOverTimingLate, ARowWhoseTickComesLateSendsEveryValueOfThePassInOrder)
{
    Studio steady;
    // 5 s in, mid-loop, the row timer stalls for 150 ms.
    Studio late(256, 5.0, 0.150);
    for (const int controller : {20, 21}) {
        const auto expected = steady.rowValues(controller);
        const auto values = late.rowValues(controller);
        ASSERT_EQ(values.size(), expected.size()) << "controller " << controller << ": values left out or repeated";
        EXPECT_EQ(values, expected) << "controller " << controller;
    }
    std::size_t judged = 0;
    std::size_t misses = 0;
    std::size_t lost = 0;
    late.judge(0, judged, misses, lost);
    EXPECT_EQ(lost, 0U);
    EXPECT_GT(late.service->outputCounts(0).late, 0U);
    // The clock's ticks never waited behind the late row's values.
    std::size_t clockJudged = 0;
    std::size_t clockMisses = 0;
    late.judge(0xF8, clockJudged, clockMisses, lost);
    EXPECT_GT(clockJudged, 300U);
    EXPECT_EQ(clockMisses, 0U);
}

} // namespace
} // namespace rondel
