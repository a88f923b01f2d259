// What --print-status writes: the tempo line only when it changed, at most once a second while only
// the beat moves, a row's state at every change, each line with its time.

#include "app/StatusPrint.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace rondel {
namespace {

class StatusPrintTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(file, nullptr); }
    void TearDown() override
    {
        if (file)
            std::fclose(file);
    }
    // lines: everything printed so far, line by line.
    std::vector<std::string> lines()
    {
        std::fflush(file);
        std::rewind(file);
        std::vector<std::string> result;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, file)) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            result.push_back(line);
        }
        return result;
    }

    std::FILE* file = std::tmpfile();
    StatusPrint print{file};
};

TEST_F(StatusPrintTest, TheTempoLineIsPrintedWhenItChangesAtMostOnceASecond)
{
    const std::string tempo = "BPM: 120.00 - Tapped: 120.00";
    // Three seconds of GUI ticks every 40 ms while the beat moves on (the line changes at every
    // tick), then two seconds standing still.
    for (int tick = 0; tick < 75; ++tick)
        print.tempoLine(10.0 + tick / 25.0, tempo + " - BEAT: 1." + std::to_string(tick), tempo);
    for (int tick = 75; tick < 125; ++tick)
        print.tempoLine(10.0 + tick / 25.0, tempo + " - BEAT: 1.74", tempo);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "status 10.000000 BPM: 120.00 - Tapped: 120.00 - BEAT: 1.0",
                           "status 11.000000 BPM: 120.00 - Tapped: 120.00 - BEAT: 1.25",
                           "status 12.000000 BPM: 120.00 - Tapped: 120.00 - BEAT: 1.50",
                           "status 13.000000 BPM: 120.00 - Tapped: 120.00 - BEAT: 1.74",
                       }))
        << "one line a second while the line moves, the line as it then stands, nothing while it stands still";
}

// A new tempo is printed at once (a script sees it within a beat), but a tempo that changes at every
// tick (a jittering received clock) at most four times a second.
TEST_F(StatusPrintTest, ANewTempoIsPrintedAtOnceAndAJitteringOneAtMostFourTimesASecond)
{
    print.tempoLine(20.0, "BPM: 60.00 - BEAT: 1.00", "BPM: 60.00");
    print.tempoLine(20.28, "BPM: 97.00 - BEAT: 1.07", "BPM: 97.00");
    for (int tick = 8; tick < 27; ++tick) {
        const std::string tempo = tick % 2 == 0 ? "BPM: 97.01" : "BPM: 96.99";
        print.tempoLine(20.0 + tick / 25.0, tempo + " - BEAT: 1." + std::to_string(tick), tempo);
    }
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "status 20.000000 BPM: 60.00 - BEAT: 1.00",
                           "status 20.280000 BPM: 97.00 - BEAT: 1.07",
                           "status 20.560000 BPM: 97.01 - BEAT: 1.14",
                           "status 20.840000 BPM: 96.99 - BEAT: 1.21",
                       }));
}

TEST_F(StatusPrintTest, EveryRowStateChangeIsALineOfItsOwn)
{
    print.tempoLine(5.0, "BPM: 60.00", "BPM: 60.00");
    print.rowState(5.02, 1, "Armed: starts in 2 beats");
    print.rowState(5.04, 1, "Recording 1 of 2");
    print.rowState(5.04, 8, "Playing");
    print.tempoLine(5.06, "BPM: 60.00 - BEAT: 1.01", "BPM: 60.00");
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "status 5.000000 BPM: 60.00",
                           "row 5.020000 1 Armed: starts in 2 beats",
                           "row 5.040000 1 Recording 1 of 2",
                           "row 5.040000 8 Playing",
                       }));
}

TEST_F(StatusPrintTest, TheLinkSessionsTextIsALineAtEveryChange)
{
    print.linkLine(1.0, "Link: 0 peers, 120.00 BPM");
    print.linkLine(1.04, "Link: 0 peers, 120.00 BPM");
    print.linkLine(1.5, "Link: 1 peer, 97.00 BPM");
    print.linkLine(1.52, "Link: 1 peer, 133.00 BPM");
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "link 1.000000 Link: 0 peers, 120.00 BPM",
                           "link 1.500000 Link: 1 peer, 97.00 BPM",
                           "link 1.520000 Link: 1 peer, 133.00 BPM",
                       }));
}

} // namespace
} // namespace rondel
