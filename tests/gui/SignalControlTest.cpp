// The row display: incremental column drawing, the inverted cursor, the fill scaled into the
// output range under a raw outline, the take being recorded in red, and clearing on repaint.

#include "rows/SignalControl.h"

#include "tests/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <wx/panel.h>
#include <wx/utils.h>

#include <string>
#include <vector>

namespace rondel {
namespace {

// columnText: a column top to bottom, one letter a pixel: . black, d dark green, G bright green,
// r dark red, R bright red, W white, ? anything else.
std::string columnText(const wxImage& image, int x)
{
    std::string text;
    for (int y = 0; y < image.GetHeight(); ++y) {
        const wxColour pixel(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
        if (pixel == wxColour(0, 0, 0))
            text += '.';
        else if (pixel == wxColour(0, 80, 0))
            text += 'd';
        else if (pixel == wxColour(0, 255, 0))
            text += 'G';
        else if (pixel == wxColour(80, 0, 0))
            text += 'r';
        else if (pixel == wxColour(255, 0, 0))
            text += 'R';
        else if (pixel == wxColour(255, 255, 255))
            text += 'W';
        else
            text += '?';
    }
    return text;
}

// column: n1 letters a, then n2 letters b, then n3 letters c, top to bottom.
std::string column(int n1, char a, int n2 = 0, char b = '.', int n3 = 0, char c = '.')
{
    return std::string(n1, a) + std::string(n2, b) + std::string(n3, c);
}

BeatPosition at(double position)
{
    BeatPosition beat;
    beat.position = position;
    return beat;
}

// A 101 x 101 display, shown and painted (black) before each test.
class SignalControlTest : public testing::Test {
  protected:
    void SetUp() override
    {
        auto* panel = new wxPanel(frame.get());
        display = new SignalControl(panel, wxID_ANY);
        display->SetClientSize(101, 101);
        frame->Layout();
        ASSERT_TRUE(test::processEventsUntil([&] { return display->IsShownOnScreen(); }));
        // Let the first exposures pass, then paint once more now, so that no late repaint
        // clears what a test draws.
        wxMilliSleep(100);
        test::processPendingEvents();
        display->Refresh();
        display->Update();
    }

    // columnAt: the column as it is on the screen now (no events are handled, so no repaint
    // clears it in between).
    std::string columnAt(int x) { return columnText(test::windowImage(display), x); }

    test::TestFrame frame;
    SignalControl* display = nullptr;
    const std::vector<float> half = std::vector<float>(1024, 0.5f);
};

TEST_F(SignalControlTest, TheCursorIsAnInvertedColumnAtThePosition)
{
    ASSERT_EQ(display->GetClientSize(), wxSize(101, 101));
    display->drawCurve(std::vector<float>(1024, 0.0f), at(0.5), 0.0f, 1.0f);
    EXPECT_EQ(display->lastColumn(), 50) << "position 0.5 on 101 pixels is column 50";
    EXPECT_EQ(columnAt(50), column(101, 'W')) << "the cursor inverts the black column";
    EXPECT_EQ(columnAt(49), column(101, '.'));

    display->drawCurve(std::vector<float>(1024, 0.0f), at(0.5), 0.0f, 1.0f);
    EXPECT_EQ(columnAt(50), column(101, 'W')) << "a second update at the same place leaves the cursor visible";
}

TEST_F(SignalControlTest, FillScalesIntoTheOutputRangeUnderTheRawOutline)
{
    struct Case {
        const char* name;
        float lo;
        float hi;
        std::string expected; // column 30, top to bottom
    };
    const std::vector<Case> cases{
        // m = trunc(0.5 x 1 x 100) = 50: fill up to row 51, where the outline lies.
        {"left display, 0..1", 0.0f, 1.0f, column(51, '.', 1, 'G', 49, 'd')},
        // m = trunc(0.5 x 0.4 x 100) + trunc(100 x 0.2) = 40: fill up to row 61, outline at 51.
        {"right display, 0.2..0.6", 0.2f, 0.6f, column(51, '.', 1, 'G', 9, '.') + column(40, 'd')},
        {"muted, 0..0: outline only", 0.0f, 0.0f, column(51, '.', 1, 'G', 49, '.')},
    };
    for (const Case& c : cases) {
        display->Refresh();
        display->Update();
        test::processPendingEvents();
        display->drawCurve(half, at(0.999), c.lo, c.hi);
        EXPECT_EQ(columnAt(30), c.expected) << c.name;
    }
}

TEST_F(SignalControlTest, UpdatesDrawOnlyThePassedColumnsAndWrapAround)
{
    display->drawCurve(half, at(0.2), 0.0f, 1.0f);
    EXPECT_EQ(columnAt(10), column(51, '.', 1, 'G', 49, 'd'));
    EXPECT_EQ(columnAt(60), column(101, '.')) << "columns right of the cursor stay black";

    display->drawCurve(std::vector<float>(1024, 0.0f), at(0.9), 0.0f, 1.0f);
    EXPECT_EQ(columnAt(10), column(51, '.', 1, 'G', 49, 'd')) << "passed columns are not redrawn";
    EXPECT_EQ(columnAt(60), column(101, '.')) << "newly passed columns show the new curve";
    EXPECT_EQ(columnAt(90), column(101, 'W'));

    display->drawCurve(half, at(0.05), 0.0f, 1.0f);
    EXPECT_EQ(display->lastColumn(), 5);
    EXPECT_EQ(columnAt(95), column(51, '.', 1, 'G', 49, 'd')) << "the wrap draws the columns up to the right edge";
    EXPECT_EQ(columnAt(3), column(51, '.', 1, 'G', 49, 'd')) << "and from the left edge to the cursor";
    EXPECT_EQ(columnAt(90), column(51, '.', 1, 'G', 49, '.'))
        << "the old cursor is erased, leaving the zero curve and the outline segment into the next column";
}

TEST_F(SignalControlTest, TheTakeBeingRecordedIsDrawnInRedAtItsLatestValue)
{
    DataLoop<float> take;
    take.add(0.9f, 0.1);
    take.add(0.5f, 0.2);
    display->drawTake(take, at(0.4), 0.0f, 1.0f);
    EXPECT_EQ(columnAt(20), column(51, '.', 1, 'R', 49, 'r'));
}

TEST_F(SignalControlTest, ARepaintClearsAndTheNextUpdateDrawsFromTheLeftEdge)
{
    display->drawCurve(half, at(0.5), 0.0f, 1.0f);
    display->Refresh();
    display->Update();
    EXPECT_EQ(columnAt(20), column(101, '.'));
    EXPECT_EQ(display->lastColumn(), -1);

    display->drawCurve(half, at(0.6), 0.0f, 1.0f);
    EXPECT_EQ(columnAt(20), column(51, '.', 1, 'G', 49, 'd')) << "columns 0..c come back";
    EXPECT_EQ(columnAt(70), column(101, '.'));
}

} // namespace
} // namespace rondel
