// The frame's status bar draws a changed field straight onto the window: the new text must replace
// the old one completely and leave the size grip alone.

#include "app/StatusLine.h"
#include "tests/gui/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <chrono>
#include <vector>

namespace rondel {
namespace {

using test::processEventsUntil;

// inkColumns: how many pixel columns of the rectangle hold a pixel clearly darker than the bar.
int inkColumns(const wxImage& image, const wxRect& rect)
{
    int columns = 0;
    for (int x = rect.x; x < rect.GetRight() && x < image.GetWidth(); ++x) {
        for (int y = rect.y; y < rect.GetBottom() && y < image.GetHeight(); ++y) {
            if (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < 3 * 128) {
                ++columns;
                break;
            }
        }
    }
    return columns;
}

class StatusLineTest : public testing::Test {
  protected:
    StatusLineTest()
        : frame(wxSize(500, 200))
    {
        status = new StatusLine(frame.get(), wxID_ANY, wxST_SIZEGRIP | wxNO_BORDER, "statusBar");
        status->SetFieldsCount(2);
        const int widths[] = {-1, 60};
        status->SetStatusWidths(2, widths);
        frame.get()->SetStatusBar(status);
        frame.get()->SendSizeEvent();
        processEventsUntil([this] { return status->IsShownOnScreen() && status->GetClientSize().x > 400; });
        status->GetFieldRect(0, field);
        settle();
    }

    // settle: lets the toolkit paint what is pending (a freshly shown bar, an exposure).
    void settle()
    {
        status->Update();
        processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    }

    int ink() { return inkColumns(test::windowImage(status), field); }

    test::TestFrame frame;
    StatusLine* status = nullptr;
    wxRect field;
};

TEST_F(StatusLineTest, ANewTextReplacesTheOldOneCompletely)
{
    ASSERT_EQ(ink(), 0) << "an empty field shows no text";

    status->SetStatusText("BPM: 120.00 - Tapped: 120.00 - BEAT: 4.23", 0);
    const int longText = ink();
    EXPECT_GT(longText, 100) << "the text is drawn as soon as it is set";

    status->SetStatusText("B", 0);
    const int shortText = ink();
    EXPECT_GT(shortText, 0);
    EXPECT_LT(shortText, 15) << "nothing of the longer text may stay behind";

    status->SetStatusText("", 0);
    EXPECT_EQ(ink(), 0);
}

TEST_F(StatusLineTest, TextNeverCoversTheSizeGripAndAnExposedBarShowsItAgain)
{
    const wxImage before = test::windowImage(status);
    status->SetStatusText("BPM: 60.00 - Tapped: 60.00 - BEAT: 1.00", 0);
    status->SetStatusText(wxString('W', 200), 1);
    settle();
    const wxImage after = test::windowImage(status);
    const wxSize size = status->GetClientSize();
    int changed = 0;
    for (int x = size.x - size.y; x < size.x; ++x)
        for (int y = 0; y < size.y; ++y)
            changed += before.GetRed(x, y) != after.GetRed(x, y);
    EXPECT_EQ(changed, 0) << "the second field's text must stop short of the size grip";

    status->Refresh();
    settle();
    EXPECT_GT(ink(), 100) << "a full repaint draws the text again";
}

// A text drawn from a changed word on looks exactly as the whole text drawn afresh: the part that
// stays, the redrawn part at its place, and nothing of a longer text before it.
TEST_F(StatusLineTest, ATextChangedAfterAWordLooksAsTheWholeTextDrawnAfresh)
{
    struct Case {
        const char* name;
        std::vector<wxString> texts; // set one after the other
    };
    const std::vector<Case> cases{
        {"the beat counts on",
         {"BPM: 120.00 - Tapped: 120.00 - BEAT: 4.22", "BPM: 120.00 - Tapped: 120.00 - BEAT: 4.23",
          "BPM: 120.00 - Tapped: 120.00 - BEAT: 1.00"}},
        {"a shorter last word", {"BPM: 60.00 - Tapped: 60.00 - BEAT: 16.23", "BPM: 60.00 - Tapped: 60.00 - BEAT: 1.0"}},
        {"the tempo changes too",
         {"BPM: 60.00 - Tapped: 60.00 - BEAT: 1.00", "BPM: 61.50 - Tapped: 60.00 - BEAT: 1.01",
          "BPM: 61.50 - Tapped: 60.00 - BEAT: 1.02"}},
        {"only the end stays", {"Row 1: recording 1 of 2", "Row 2: recording 1 of 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const wxString& text : c.texts)
            status->SetStatusText(text, 0);
        const wxImage drawn = test::windowImage(status).GetSubImage(field);
        status->SetStatusText("", 0);
        status->SetStatusText(c.texts.back(), 0);
        const wxImage afresh = test::windowImage(status).GetSubImage(field);
        ASSERT_EQ(drawn.GetSize(), afresh.GetSize());
        int differing = 0;
        for (int x = 0; x < drawn.GetWidth(); ++x)
            for (int y = 0; y < drawn.GetHeight(); ++y)
                differing += drawn.GetRed(x, y) != afresh.GetRed(x, y) || drawn.GetGreen(x, y) != afresh.GetGreen(x, y);
        EXPECT_EQ(differing, 0) << "pixels that differ from the text drawn afresh";
        EXPECT_GT(ink(), 50) << "the text is there";
    }
}

} // namespace
} // namespace rondel
