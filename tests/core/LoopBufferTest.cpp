/*
 * Checks the loop recording buffer: DataLoop, one take of (position, value) samples on a loop from
 * 0 to 1, and DataList, which records into several takes in turn. Samples enter through add, load
 * or record; a position below the last one counts as a wrap, which completes the current take and
 * moves on as far as the take count allows. Lookups find the segment round a position in one take,
 * and valueAt and render average the complete takes. The last tests count allocations and run a
 * recorder, a clock and a reader against one list.
 */
#include "loop/DataList.h"
#include "loop/DataLoop.h"
#include "loop/DataSample.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace rondel {
namespace {

using Loop = DataLoop<float>;
using List = DataList<float>;
using Segment = Loop::Segment;
using Samples = std::vector<DataSample>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Lookups take the mode as a plain int, which lets the tests also pass numbers that no enumerator
// has.
constexpr int stepMode = static_cast<int>(InterpolationMode::None);
constexpr int linearMode = static_cast<int>(InterpolationMode::Linear);
// Ramps only where the value falls from one sample to the next and holds the earlier value where
// it rises.
constexpr int lowerMode = static_cast<int>(InterpolationMode::LinearLower);
constexpr int allModes[] = {stepMode, linearMode, lowerMode};

// The copy keeps the order in which visit hands the samples out, so comparing two results also
// compares their order.
Samples samplesOf(const Loop& take)
{
    Samples samples;
    take.visit([&](const DataSample& sample) { samples.push_back(sample); });
    return samples;
}

// Prints with std::to_string, thus six decimals: two samples that differ by less can look alike in
// a failure message.
std::string describe(const Samples& samples)
{
    std::string text = "{";
    for (const DataSample& s : samples)
        text += " (" + std::to_string(s.t) + ", " + std::to_string(s.v) + ")";
    return text + " }";
}

// A take of two samples, 0.2 at a quarter and 0.8 at three quarters: one rising segment inside
// the loop and one falling segment across its end.
const Samples quarterTake{{0.25, 0.2f}, {0.75, 0.8f}};

// ---- add ----------------------------------------------------------------------------------------

struct AddCase {
    const char* name;
    Samples before;
    // Position at which the test adds the value 0.9. The after list is what the take must hold
    // then.
    double t;
    Samples after;
};

TEST(DataLoop, AddAppendsLaterPositionsAndOverwritesTheLastValueOtherwise)
{
    const std::vector<AddCase> cases{
        {"into an empty take", {}, 0.3, {{0.3, 0.9f}}},
        {"after the last sample", {{0.1, 0.1f}, {0.2, 0.2f}}, 0.3, {{0.1, 0.1f}, {0.2, 0.2f}, {0.3, 0.9f}}},
        {"at the last sample's position", {{0.1, 0.1f}, {0.2, 0.2f}}, 0.2, {{0.1, 0.1f}, {0.2, 0.9f}}},
        {"before the last sample", {{0.1, 0.1f}, {0.2, 0.2f}}, 0.05, {{0.1, 0.1f}, {0.2, 0.9f}}},
    };
    for (const AddCase& c : cases) {
        Loop take;
        for (const DataSample& s : c.before)
            take.add(s.v, s.t);
        // A position at or before the last one changes only the last value: 0.05 after 0.2 leaves
        // the sample at 0.2 with value 0.9. Positions built up by add alone therefore rise
        // strictly, which the lookups rely on.
        take.add(0.9f, c.t);
        EXPECT_EQ(samplesOf(take), c.after) << c.name << ": got " << describe(samplesOf(take));
        EXPECT_EQ(take.size(), c.after.size()) << c.name;
    }
}

// ---- record, advance, clear ---------------------------------------------------------------------

TEST(DataList, RecordWithFourTakesMovesToTheNextTakeAtEachWrap)
{
    List list;
    // 0.1 and 0.5 go to take 0. 0.05 is below 0.5, a wrap, so it opens take 1, followed by 0.2 and
    // 0.9; 0.3 is below 0.9 and opens take 2. The value that reveals a wrap belongs to the new
    // take and is not lost.
    for (double position : {0.1, 0.5, 0.05, 0.2, 0.9, 0.3})
        list.record(static_cast<float>(position), position);

    EXPECT_EQ(samplesOf(list.take(0)), (Samples{{0.1, 0.1f}, {0.5, 0.5f}}));
    EXPECT_TRUE(list.take(0).complete()) << "the first wrap must close take 0";
    EXPECT_EQ(samplesOf(list.take(1)), (Samples{{0.05, 0.05f}, {0.2, 0.2f}, {0.9, 0.9f}}));
    EXPECT_TRUE(list.take(1).complete()) << "the second wrap must close take 1";
    EXPECT_EQ(samplesOf(list.take(2)), (Samples{{0.3, 0.3f}}));
    EXPECT_FALSE(list.take(2).complete()) << "the take being recorded must stay open";
    EXPECT_EQ(list.current(), 2u);
    EXPECT_TRUE(list.dirty());
    EXPECT_DOUBLE_EQ(list.lastPosition(), 0.3);
}

TEST(DataList, RecordWithOneTakeDropsEveryValueAfterTheFirstWrapUntilClear)
{
    List list;
    // With one take the next index is min(0 + 1, 1 - 1) = 0: the wrap completes take 0 and stays
    // there, and record stores nothing in a complete take.
    list.setTakeCount(1);
    list.record(0.1f, 0.1);
    list.record(0.6f, 0.6);
    list.record(0.2f, 0.2); // wrap: take 0 complete, nothing more is stored
    list.record(0.7f, 0.7);
    list.record(0.3f, 0.3); // wrap again: stays on take 0

    EXPECT_EQ(samplesOf(list.take(0)), (Samples{{0.1, 0.1f}, {0.6, 0.6f}}));
    EXPECT_TRUE(list.take(0).complete());
    EXPECT_EQ(list.current(), 0u) << "a single-take recording must never leave take 0";
    for (unsigned i = 1; i < List::takeLimit; ++i)
        EXPECT_EQ(list.take(i).size(), 0u) << "take " << i << " received values";

    list.clear();
    list.record(0.4f, 0.4);
    EXPECT_EQ(samplesOf(list.take(0)), (Samples{{0.4, 0.4f}})) << "clear must reopen take 0";
}

TEST(DataList, LoweringTakeCountDuringARecordingMovesTheNextWrapDownToTheLastPermittedTake)
{
    List list;
    list.record(0.5f, 0.5);
    list.record(0.1f, 0.1);  // wrap: take 1
    list.record(0.1f, 0.05); // wrap: take 2
    ASSERT_EQ(list.current(), 2u);
    // Permits only takes 0 and 1 while take 2 is being recorded. The lower count takes effect at
    // the next wrap, so take 2 is still completed in the ordinary way.
    list.setTakeCount(2);
    list.record(0.2f, 0.02); // wrap: min(2 + 1, 2 - 1) = 1, which is already complete
    EXPECT_EQ(list.current(), 1u);
    EXPECT_TRUE(list.take(2).complete());
    // The one sample is the 0.1 recorded before. The value at 0.02 found take 1 complete and was
    // dropped.
    EXPECT_EQ(list.take(1).size(), 1u) << "a value reached a take that was already complete";
}

TEST(DataList, AdvanceHandlesTheWrapWithoutStoringOrMarkingDirty)
{
    List list;
    // advance moves the position on when no value arrives. The second call is a wrap, so a pass
    // without values still ends as a complete, empty take.
    list.advance(0.5);
    list.advance(0.1);
    EXPECT_TRUE(list.take(0).complete());
    EXPECT_EQ(list.take(0).size(), 0u);
    EXPECT_EQ(list.current(), 1u);
    EXPECT_DOUBLE_EQ(list.lastPosition(), 0.1);
    EXPECT_FALSE(list.dirty()) << "advance must not mark the list dirty";

    // 0.3 lies after the 0.1 that advance left, so this is no wrap and the value lands in take 1.
    // record and advance share one last position.
    list.record(0.3f, 0.3);
    EXPECT_EQ(samplesOf(list.take(1)), (Samples{{0.3, 0.3f}}));
}

TEST(DataList, ClearKeepsTakeCountAndResetsEverythingElse)
{
    List list;
    list.setTakeCount(3);
    // Leaves take 0 complete, take 1 current, the last position at 0.5 and the list dirty, so each
    // state that clear must reset differs from its initial value beforehand.
    for (double position : {0.2, 0.8, 0.1, 0.5})
        list.record(0.5f, position);
    list.clear();

    EXPECT_EQ(list.takeCount(), 3u);
    EXPECT_EQ(list.current(), 0u);
    EXPECT_DOUBLE_EQ(list.lastPosition(), 0.0);
    EXPECT_FALSE(list.dirty());
    for (unsigned i = 0; i < List::takeLimit; ++i) {
        EXPECT_EQ(list.take(i).size(), 0u) << "take " << i;
        EXPECT_FALSE(list.take(i).complete()) << "take " << i;
    }
    EXPECT_FALSE(list.hasData());
}

TEST(DataList, NaNPositionsAreIgnoredByRecordAndAdvance)
{
    List list;
    list.record(0.5f, 0.5);
    // Every comparison with NaN is false. Were it kept as the last position, no later position
    // would be below it and the next wrap would go unseen.
    list.record(0.9f, nan);
    list.advance(nan);
    EXPECT_EQ(samplesOf(list.take(0)), (Samples{{0.5, 0.5f}})) << "a NaN position changed the take";
    EXPECT_DOUBLE_EQ(list.lastPosition(), 0.5);

    list.record(0.2f, 0.2);
    EXPECT_EQ(list.current(), 1u) << "after a NaN position the next wrap must still be seen";
}

TEST(DataList, SettersHoldTakeCountAndCurrentInRange)
{
    List list;
    // Out-of-range values are clamped, not refused: a count of 0 becomes 1 and 9 becomes 4, and
    // index 7 becomes 3, the last take.
    list.setTakeCount(0);
    EXPECT_EQ(list.takeCount(), 1u);
    list.setTakeCount(9);
    EXPECT_EQ(list.takeCount(), 4u);
    list.setCurrent(7);
    EXPECT_EQ(list.current(), 3u);
    // Shows that setCurrent really redirects the recording and does not only change the reported
    // index.
    list.record(0.5f, 0.5);
    EXPECT_EQ(list.take(3).size(), 1u);
}

// ---- lookups ------------------------------------------------------------------------------------

struct LookupCase {
    const char* name;
    Samples samples;
    int mode;
    // Position to look up. Values outside 0 to 1, infinities and NaN are valid input and must give
    // a defined result.
    double x;
    float expected;
};

TEST(DataLoop, LookupGivesTheValueOfEachModeAtAPosition)
{
    // In quarterTake the wrap segment runs from 0.75 (value 0.8) to 1.25 (value 0.2). At 0.875 a
    // quarter of it is done: 0.8 - 0.25 * 0.6 = 0.65. At 7.5 the fraction would be 13.5 and the
    // value -7.3, so the expected 0.2 needs the fraction held to 1.
    const std::vector<LookupCase> cases{
        {"step before the first sample holds the last value", quarterTake, stepMode, 0.1, 0.8f},
        {"step between samples holds the earlier value", quarterTake, stepMode, 0.5, 0.2f},
        {"step after the last sample holds the last value", quarterTake, stepMode, 0.9, 0.8f},
        {"step at the first sample", quarterTake, stepMode, 0.25, 0.2f},
        {"step at the last sample", quarterTake, stepMode, 0.75, 0.8f},
        {"linear between samples", quarterTake, linearMode, 0.5, 0.5f},
        {"linear at 0 uses the wrap from the previous pass", quarterTake, linearMode, 0.0, 0.5f},
        {"linear at 1 uses the wrap into the next pass", quarterTake, linearMode, 1.0, 0.5f},
        {"linear at the last sample", quarterTake, linearMode, 0.75, 0.8f},
        {"lower holds a rising segment", quarterTake, lowerMode, 0.5, 0.2f},
        {"lower ramps a falling segment across the wrap", quarterTake, lowerMode, 0.0, 0.5f},
        {"lower ramps a falling segment into the next pass", quarterTake, lowerMode, 0.875, 0.65f},
        {"step on one sample", {{0.6, 0.3f}}, stepMode, 0.1, 0.3f},
        {"linear on one sample", {{0.6, 0.3f}}, linearMode, 0.9, 0.3f},
        {"lower on one sample", {{0.6, 0.3f}}, lowerMode, 0.6, 0.3f},
        {"step on an empty take", {}, stepMode, 0.5, 0.0f},
        {"linear on an empty take", {}, linearMode, 0.5, 0.0f},
        {"lower on an empty take", {}, lowerMode, 0.5, 0.0f},
        {"step at +infinity holds the last value", quarterTake, stepMode, inf, 0.8f},
        {"step at -infinity holds the last value", quarterTake, stepMode, -inf, 0.8f},
        {"step at NaN reads position 0", quarterTake, stepMode, nan, 0.8f},
        {"linear at +infinity ends the wrap segment on the first value", quarterTake, linearMode, inf, 0.2f},
        {"linear at -infinity starts the wrap segment on the last value", quarterTake, linearMode, -inf, 0.8f},
        {"linear at NaN reads position 0", quarterTake, linearMode, nan, 0.5f},
        {"linear beyond the loop stays on its segment", quarterTake, linearMode, 7.5, 0.2f},
    };
    for (const LookupCase& c : cases) {
        Loop take;
        take.load(c.samples);
        EXPECT_NEAR(take.lookup(c.x, c.mode), c.expected, 1e-6) << c.name;
    }
}

TEST(DataLoop, NamedLookupsMatchTheirModeNumbers)
{
    Loop take;
    take.load({{0.1, 0.9f}, {0.4, 0.1f}, {0.7, 0.6f}});
    // One position per kind of segment: 0.0 and 0.95 on either side of the wrap, 0.2 on the
    // falling segment and 0.55 on the rising one. The results must be equal to the bit, hence no
    // tolerance.
    for (double x : {0.0, 0.2, 0.55, 0.95}) {
        EXPECT_EQ(take.lookupStep(x), take.lookup(x, stepMode)) << "x = " << x;
        EXPECT_EQ(take.lookupLinear(x), take.lookup(x, linearMode)) << "x = " << x;
        EXPECT_EQ(take.lookupLinearLower(x), take.lookup(x, lowerMode)) << "x = " << x;
    }
}

struct SegmentCase {
    const char* name;
    Samples samples;
    double x;
    // In the order x0, x1, y0, y1: both positions first, then both values.
    Segment expected;
};

TEST(DataLoop, FindSegmentGivesTheSamplesAroundAPositionAndTheWrapSegments)
{
    // Before the first sample the last one is moved back a pass, 0.75 - 1 = -0.25; after the last
    // sample the first is moved on, 0.25 + 1 = 1.25. With fewer than two samples both ends lie at
    // x itself, a segment of width 0 that no ramp may divide by.
    const std::vector<SegmentCase> cases{
        {"between samples", quarterTake, 0.5, {0.25, 0.75, 0.2f, 0.8f}},
        {"before the first sample", quarterTake, 0.0, {-0.25, 0.25, 0.8f, 0.2f}},
        {"after the last sample", quarterTake, 1.0, {0.75, 1.25, 0.8f, 0.2f}},
        {"empty take", {}, 0.4, {0.4, 0.4, 0.0f, 0.0f}},
        {"one sample", {{0.6, 0.3f}}, 0.4, {0.4, 0.4, 0.3f, 0.3f}},
        {"three samples, second segment", {{0.1, 0.1f}, {0.4, 0.4f}, {0.7, 0.7f}}, 0.5, {0.4, 0.7, 0.4f, 0.7f}},
    };
    for (const SegmentCase& c : cases) {
        Loop take;
        take.load(c.samples);
        const Segment found = take.findSegment(c.x);
        // Exact comparison works for the wrap cases because 0.25 and 0.75 have exact binary forms,
        // so moving them by 1 rounds nothing.
        EXPECT_EQ(found, c.expected) << c.name << ": got (" << found.x0 << ", " << found.x1 << ", " << found.y0 << ", "
                                     << found.y1 << ")";
    }
}

// The lookups written out as a scan over the samples, to check the search against. x must not
// equal a sample's position (there either neighbouring segment is a valid answer).
float referenceLookup(const Samples& s, double x, int mode)
{
    // Expects at least one sample, in rising order: front and back are read unchecked and the scan
    // below stops at the first later position.
    const std::size_t n = s.size();
    if (x < s.front().t || x > s.back().t) {
        if (mode == stepMode)
            return s.back().v;
        // Lays the wrap segment so that it contains x: from the last sample to the first plus 1
        // when x comes after the samples, from the last minus 1 to the first when x comes before
        // them.
        const double x0 = x > s.back().t ? s.back().t : s.back().t - 1.0;
        const double x1 = x > s.back().t ? s.front().t + 1.0 : s.front().t;
        const float y0 = s.back().v;
        const float y1 = s.front().v;
        // Equal values hold as well, since only a true fall ramps.
        if (mode == lowerMode && !(y0 > y1))
            return y0;
        return static_cast<float>(y0 + (x - x0) / (x1 - x0) * (y1 - y0));
    }
    std::size_t k = 0;
    // Ends on the last sample at or before x, so samples k and k + 1 enclose x.
    while (k + 1 < n && s[k + 1].t <= x)
        ++k;
    // k + 1 == n happens only when x is exactly the last position. There is then no following
    // sample to ramp to.
    if (mode == stepMode || k + 1 == n)
        return s[k].v;
    const float y0 = s[k].v;
    const float y1 = s[k + 1].v;
    if (mode == lowerMode && !(y0 > y1))
        return y0;
    return static_cast<float>(y0 + (x - s[k].t) / (s[k + 1].t - s[k].t) * (y1 - y0));
}

TEST(DataLoop, SearchFindsTheSegmentOfEveryPositionInTakesOfManySizes)
{
    // A fixed seed gives the same takes on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::size_t> sizes;
    // All small sizes, then sizes at and beside powers of two (63, 64, 65, 4097), where a search
    // by halving most easily ends one sample off.
    for (std::size_t n = 2; n <= 40; ++n)
        sizes.push_back(n);
    for (std::size_t n : {63u, 64u, 65u, 127u, 1000u, 4097u})
        sizes.push_back(n);

    for (std::size_t n : sizes) {
        std::vector<double> positions(n);
        for (double& t : positions)
            t = unit(random);
        // The random positions come unordered, while both the take and the reference scan need
        // them rising.
        std::sort(positions.begin(), positions.end());
        Samples samples;
        for (double t : positions)
            samples.push_back({t, static_cast<float>(unit(random))});
        Loop take;
        take.load(samples);

        for (int probe = 0; probe < 200; ++probe) {
            const double x = unit(random);
            for (int mode : allModes) {
                // ASSERT, because one wrong search would otherwise flood the output: 45 sizes, 200
                // probes and 3 modes make 27000 checks.
                ASSERT_NEAR(take.lookup(x, mode), referenceLookup(samples, x, mode), 1e-6)
                    << "mode " << mode << ", " << n << " samples, x = " << x;
            }
        }
    }
}

// ---- bad takes and positions --------------------------------------------------------------------

TEST(DataLoop, LookupsOnDisorderedTakesEndInsideTheSamplesWithAValueOfTheTake)
{
    // load takes samples as they come, so lookups can meet such takes. No particular value is
    // right here; the result only has to stay within the values the take holds.
    const std::vector<std::pair<const char*, Samples>> takes{
        {"descending", {{0.9, 0.1f}, {0.6, 0.2f}, {0.3, 0.3f}, {0.1, 0.4f}}},
        {"shuffled", {{0.5, 0.1f}, {0.1, 0.9f}, {0.8, 0.3f}, {0.2, 0.7f}, {0.6, 0.5f}, {0.3, 0.2f}}},
        {"repeated positions", {{0.4, 0.1f}, {0.4, 0.6f}, {0.4, 0.3f}, {0.4, 0.9f}}},
        {"NaN first", {{nan, 0.1f}, {0.3, 0.5f}, {0.6, 0.8f}}},
        {"NaN last", {{0.2, 0.1f}, {0.3, 0.5f}, {nan, 0.8f}}},
        {"NaN inside", {{0.1, 0.1f}, {nan, 0.5f}, {nan, 0.6f}, {0.5, 0.7f}, {0.9, 0.8f}}},
        {"all NaN", {{nan, 0.1f}, {nan, 0.2f}, {nan, 0.3f}}},
        {"infinite positions", {{-inf, 0.2f}, {0.5, 0.4f}, {inf, 0.6f}}},
        {"far outside the loop", {{-40.0, 0.3f}, {1e300, 0.5f}, {-1e300, 0.7f}, {12.0, 0.9f}}},
    };
    // Includes positions near the largest double and the smallest positive one, where the ramp's
    // differences and quotients reach their extremes.
    const double positions[] = {nan, inf, -inf, -1.0, 0.0, 0.15, 0.4, 0.5, 0.95, 1.0, 2.5, 1e308, -1e308, 5e-324};

    for (const auto& [name, samples] : takes) {
        Loop take;
        take.load(samples);
        // Compares by value, not by position, since the bounds are needed for v. Each take in the
        // table has a sample, so both iterators can be dereferenced.
        const auto [low, high] = std::minmax_element(
            samples.begin(), samples.end(), [](const DataSample& a, const DataSample& b) { return a.v < b.v; });
        for (double x : positions) {
            for (int mode : allModes) {
                // The linear formula may land one float step beyond a segment's end value.
                const float value = take.lookup(x, mode);
                // Written as two conditions that must hold, so a NaN result fails too. With
                // infinite positions a careless ramp would compute inf - inf or inf / inf, which
                // are NaN.
                EXPECT_TRUE(value >= low->v - 1e-6f && value <= high->v + 1e-6f)
                    << name << ", mode " << mode << ", x = " << x << ": " << value << " lies outside the take's values";
                // Step mode copies a sample's value without arithmetic, so exact equality is asked
                // for.
                if (mode == stepMode) {
                    const bool isSampleValue =
                        std::any_of(samples.begin(), samples.end(), [&](const DataSample& s) { return s.v == value; });
                    EXPECT_TRUE(isSampleValue)
                        << name << ", x = " << x << ": step gave " << value << ", which no sample holds";
                }
            }
        }
    }
}

TEST(DataLoop, NaNPositionReadsAsPositionZeroInEveryMode)
{
    Loop take;
    // Position 0 lies halfway along the wrap from 0.4 at 0.8 to 0.9 at 1.2: step and lower give
    // 0.4 because the wrap rises, linear gives 0.65.
    take.load({{0.2, 0.9f}, {0.5, 0.1f}, {0.8, 0.4f}});
    for (int mode : allModes)
        EXPECT_EQ(take.lookup(nan, mode), take.lookup(0.0, mode)) << "mode " << mode;
}

// ---- valueAt, render, hasData -------------------------------------------------------------------

TEST(DataList, ValueAtAveragesTheCompleteTakesWhateverTakeCountSays)
{
    List list;
    // Takes 0 and 1 count: (0.4 + 0) / 2 = 0.2. Including the open take 2 would give about 0.47,
    // and heeding the take count of 1 would give 0.4. load marks its take complete, so take 0
    // needs no setComplete.
    list.take(0).load({{0.5, 0.4f}});
    list.take(1).setComplete(true); // complete and empty: counts with 0
    list.take(2).add(1.0f, 0.5);    // not complete: left out
    list.setTakeCount(1);
    for (double x : {0.0, 0.3, 0.5, 1.0}) {
        // A take with one sample has the same value everywhere in each mode, so one expected
        // number serves for all positions.
        for (int mode : allModes)
            EXPECT_FLOAT_EQ(list.valueAt(x, mode), 0.2f) << "mode " << mode << ", x = " << x;
    }

    List empty;
    // add leaves the take open, so the average has nothing to divide by and must fall back to 0.
    empty.take(0).add(0.7f, 0.5);
    EXPECT_EQ(empty.valueAt(0.5, stepMode), 0.0f) << "with no complete take the value must be 0";
}

TEST(DataList, AModeOutsideTheKnownOnesGivesZero)
{
    List list;
    list.take(0).load({{0.2, 0.6f}, {0.7, 0.9f}});
    // Starts at 0.5 so that zeros afterwards prove render wrote them; an unknown mode must clear
    // the curve, not leave it alone.
    std::vector<float> curve(16, 0.5f);
    for (int mode : {-1, 3, 42, INT_MIN, INT_MAX}) {
        EXPECT_EQ(list.valueAt(0.5, mode), 0.0f) << "mode " << mode;
        EXPECT_EQ(list.take(0).lookup(0.5, mode), 0.0f) << "mode " << mode;
        list.render(curve, mode);
        EXPECT_TRUE(std::all_of(curve.begin(), curve.end(), [](float v) { return v == 0.0f; }))
            << "render in mode " << mode << " left a non-zero value";
    }
}

// A list of three complete takes of random data, as a finished recording leaves it, plus an open take.
class RenderedList : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Seeded with a constant, so each test of the fixture sees the same list.
        std::mt19937 random(99);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (unsigned take = 0; take < List::takeLimit; ++take) {
            // Positions are i / 50 plus less than 0.01. The steps of 0.02 are larger than that
            // addition, so they rise strictly and no take wraps by accident.
            for (int i = 0; i < 50; ++i)
                m_list.record(static_cast<float>(unit(random)), i / 50.0 + unit(random) / 100.0);
            // Position 0 is below the last one and so acts as the wrap that completes the take and
            // opens the next. The fourth take gets no such call and stays open.
            if (take < 3)
                m_list.advance(0.0);
        }
    }

    List m_list;
};

TEST_F(RenderedList, RenderFillsEachElementWithTheValueAtItsEvenlySpacedPosition)
{
    // Confirms that SetUp produced exactly three wraps; with another number the comparison below
    // would run on a different list than intended.
    ASSERT_EQ(m_list.current(), 3u);
    std::vector<float> curve(1024);
    for (int mode : allModes) {
        m_list.render(curve, mode);
        EXPECT_EQ(curve.front(), m_list.valueAt(0.0, mode)) << "mode " << mode;
        EXPECT_EQ(curve.back(), m_list.valueAt(1.0, mode)) << "mode " << mode;
        // 1024 elements span 0 to 1 with both ends included, so element i sits at i / 1023:
        // element 0 at 0, element 1023 at 1. render must equal valueAt exactly, however it finds
        // its segments.
        for (std::size_t i = 0; i < curve.size(); ++i)
            ASSERT_EQ(curve[i], m_list.valueAt(i / 1023.0, mode)) << "mode " << mode << ", element " << i;
    }
}

TEST_F(RenderedList, RenderOfAnEmptyCurveTouchesNothingAndOneElementTakesPositionZero)
{
    // The second element is a guard that shows any write past the span.
    std::vector<float> storage{7.0f, 7.0f};
    m_list.render(std::span<float>(storage.data(), 0), linearMode);
    EXPECT_EQ(storage, (std::vector<float>{7.0f, 7.0f})) << "an empty curve was written to";

    // With one element the spacing 1 / (size - 1) would divide by 0, so this length needs its own
    // rule: position 0.
    m_list.render(std::span<float>(storage.data(), 1), linearMode);
    EXPECT_EQ(storage[0], m_list.valueAt(0.0, linearMode));
    EXPECT_EQ(storage[1], 7.0f) << "render wrote past a one-element curve";
}

TEST(DataList, RenderGivesTheValueAtEachPositionAlsoWhereSamplesSitOnTheCurvesPositions)
{
    // Samples exactly on curve positions (where two segments meet and the search decides), a take
    // out of order and one with a repeated position, each rendered alone.
    const std::vector<std::pair<const char*, Samples>> takes{
        {"on curve positions",
         {{0.0, 0.3f}, {100 / 1023.0, 0.9f}, {101 / 1023.0, 0.1f}, {500 / 1023.0, 0.6f}, {1.0, 0.2f}}},
        {"out of order", {{0.6, 0.2f}, {0.2, 0.8f}, {0.9, 0.4f}, {0.4, 0.1f}}},
        {"repeated position", {{0.1, 0.2f}, {0.5, 0.8f}, {0.5, 0.4f}, {0.7, 0.1f}}},
    };
    std::vector<float> curve(1024);
    for (const auto& [name, samples] : takes) {
        List list;
        // Only take 1 is complete, so the average is that take alone and a difference cannot be
        // hidden by others.
        list.take(1).load(samples);
        for (int mode : allModes) {
            list.render(curve, mode);
            // Exact equality also fixes which of two meeting segments wins, so render and valueAt
            // must settle ties in the same way, even in a take out of order.
            for (std::size_t i = 0; i < curve.size(); ++i)
                ASSERT_EQ(curve[i], list.valueAt(i / 1023.0, mode)) << name << ", mode " << mode << ", element " << i;
        }
    }
}

struct HasDataCase {
    const char* name;
    bool complete;
    Samples samples;
    bool expected;
};

TEST(DataList, HasDataNeedsACompleteTakeWithASample)
{
    const std::vector<HasDataCase> cases{
        {"complete take with a sample", true, {{0.5, 0.5f}}, true},
        {"complete take without samples", true, {}, false},
        {"open take with a sample", false, {{0.5, 0.5f}}, false},
    };
    for (const HasDataCase& c : cases) {
        List list;
        // Uses take 2, so hasData has to look beyond the first take.
        list.take(2).load(c.samples);
        // Must follow load, which marks the take complete itself; in the other order the open case
        // would be tested as complete.
        list.take(2).setComplete(c.complete);
        EXPECT_EQ(list.hasData(), c.expected) << c.name;
    }
}

// ---- access for loading, saving and drawing -----------------------------------------------------

TEST(DataLoop, LoadReplacesTheSamplesInTheirOrderAndMarksTheTakeComplete)
{
    Loop take;
    // Gives load something to replace: this sample must be gone afterwards.
    take.add(0.1f, 0.1);
    take.load({{0.7, 0.2f}, {0.3, 0.4f}});
    EXPECT_TRUE(take.complete());
    EXPECT_EQ(samplesOf(take), (Samples{{0.7, 0.2f}, {0.3, 0.4f}})) << "load must keep the file's order";
    EXPECT_EQ(take.size(), 2u);
    // The last value is that of the last sample in order, 0.4 at position 0.3, not that of the
    // highest position.
    EXPECT_EQ(take.lastValue(), 0.4f);

    take.clear();
    EXPECT_FALSE(take.complete());
    // An empty take answers with no value, which keeps it distinct from a take whose last value is
    // 0.
    EXPECT_EQ(take.lastValue(), std::nullopt);
}

// ---- allocation on the recording path -----------------------------------------------------------

TEST(DataList, RecordAllocatesOnlyToGrowAndNothingOnceTheTakesHaveGrown)
{
    constexpr int values = 100000;
    List list;
    // Sends every value to take 0, so the counts below concern the growth of a single buffer.
    list.setTakeCount(1);
    {
        test::AllocationScope scope;
        // Positions run from 0 to 0.99999 and always rise, so each call appends and none is a
        // wrap.
        for (int i = 0; i < values; ++i)
            list.record(0.5f, static_cast<double>(i) / values);
        // Doubling reaches 100000 samples in about 17 steps and growth by half in about 29, so 40
        // leaves room for either, while growth by a fixed amount would go far beyond it.
        EXPECT_LE(scope.count(), 40u) << "growing a take must allocate a logarithmic number of times";
    }
    {
        test::AllocationScope scope;
        // The first of these positions lies after 0.99999 and is appended; the other 999 equal it
        // and only overwrite its value.
        for (int i = 0; i < 1000; ++i)
            list.record(0.25f, 0.999999);
        EXPECT_EQ(scope.count(), 0u) << "overwriting the last sample allocated";
    }
    list.clear();
    // Allocated before the scope that measures render, so the curve's own memory is not counted.
    std::vector<float> curve(1024);
    {
        test::AllocationScope scope;
        for (int i = 0; i < values; ++i)
            list.record(0.5f, static_cast<double>(i) / values);
        // Completes the take by a wrap. Otherwise render would find no complete take and the next
        // check would measure a trivial case.
        list.advance(0.0);
        EXPECT_EQ(scope.count(), 0u) << "recording again after clear allocated: clear must keep the capacity";
    }
    {
        test::AllocationScope scope;
        list.render(curve, linearMode);
        EXPECT_EQ(scope.count(), 0u) << "render allocated";
    }
}

// ---- threads ------------------------------------------------------------------------------------

TEST(DataList, RecordAdvanceRenderAndReadersRunConcurrently)
{
    List list;
    // The main thread publishes each position here before it calls advance. The recorder may still
    // use an older one, which then looks like a wrap, so the test checks ranges and order but not
    // which take holds what.
    std::atomic<double> tickPosition{0.0};
    std::atomic<bool> done{false};
    constexpr int ticks = 800;
    constexpr int ticksPerPass = 20;

    std::thread midi([&] {
        unsigned value = 0;
        while (!done) {
            // Values run over 0 / 127 to 127 / 127, which gives the range 0 to 1 that the rendered
            // curves are checked against.
            list.record(static_cast<float>(value % 128) / 127.0f, tickPosition);
            ++value;
            std::this_thread::yield();
        }
    });
    std::thread gui([&] {
        std::vector<float> curve(256);
        unsigned round = 0;
        while (!done) {
            // Cycles the count through 1 to 4 while recording goes on, so wraps also meet a count
            // below the current take.
            list.setTakeCount(1 + round % List::takeLimit);
            list.render(curve, static_cast<int>(round % 3));
            for (unsigned i = 0; i < List::takeLimit; ++i) {
                // Starts below any recorded position and afresh for each take, so the first sample
                // passes and only the order within a take is checked.
                double previous = -1.0;
                list.take(i).visit([&](const DataSample& s) {
                    EXPECT_GT(s.t, previous) << "take " << i << " lost its order";
                    previous = s.t;
                });
                (void)list.take(i).lastValue();
            }
            (void)list.hasData();
            (void)list.valueAt(0.5, linearMode);
            ++round;
            std::this_thread::yield();
        }
    });

    std::vector<float> curve(1024);
    for (int tick = 0; tick < ticks; ++tick) {
        const double position = static_cast<double>(tick % ticksPerPass) / ticksPerPass;
        tickPosition = position;
        list.advance(position);
        // True on ticks 79, 159 and so on, the end of every fourth pass. That makes 10 renders and
        // clears in 800 ticks, and tick % 3 takes each of the three modes in turn.
        if (tick % (4 * ticksPerPass) == 4 * ticksPerPass - 1) {
            list.render(curve, tick % 3);
            for (float v : curve)
                ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << "render gave " << v << " from values in 0..1";
            // Clears while the other two threads are recording and reading, and reopens the takes,
            // which would otherwise all end up complete and accept nothing more.
            list.clear();
        }
        std::this_thread::yield();
    }
    // Has to be set before the joins, as both threads loop until they see it.
    done = true;
    midi.join();
    gui.join();

    // Whatever the interleaving, the current index must still name an existing take.
    EXPECT_LT(list.current(), List::takeLimit);
}

} // namespace
} // namespace rondel
