#include "rows/LoopThumbnail.h"

#include "tests/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <string>
#include <vector>

namespace rondel {
namespace {

enum class Pixel { Black, Dark, Bright, Other };

Pixel pixelAt(const wxImage& image, int x, int y)
{
    const unsigned char r = image.GetRed(x, y);
    const unsigned char g = image.GetGreen(x, y);
    const unsigned char b = image.GetBlue(x, y);
    if (r == 0 && b == 0 && g == 0)
        return Pixel::Black;
    if (r == 0 && b == 0 && g == 127)
        return Pixel::Dark;
    if (r == 0 && b == 0 && g == 255)
        return Pixel::Bright;
    // Any shade outside the three exact colours, such as a blended edge, shows up as '?' in
    // columnText and fails the comparison.
    return Pixel::Other;
}

// columnText: a column top to bottom, one letter a pixel: . black, d dark green, B bright green.
std::string columnText(const wxImage& image, int x)
{
    std::string text;
    for (int y = 0; y < image.GetHeight(); ++y) {
        switch (pixelAt(image, x, y)) {
        case Pixel::Black:
            text += '.';
            break;
        case Pixel::Dark:
            text += 'd';
            break;
        case Pixel::Bright:
            text += 'B';
            break;
        case Pixel::Other:
            text += '?';
            break;
        }
    }
    return text;
}

TEST(LoopThumbnail, EachColumnShowsTheCurveRangeAboveABarToItsMinimum)
{
    struct Case {
        const char* name;
        std::vector<float> curve;
        std::string column; // every column of the picture
    };
    // Values run 0, 1, 0, 1, so the 32 samples behind a column (1024 / 32) contain both extremes.
    std::vector<float> alternating(1024);
    for (std::size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = static_cast<float>(i % 2);
    // Row 0 is the top. A curve of 0.5 leaves 16 of 32 rows black, while a curve of 0 still marks
    // the bottom row.
    const std::vector<Case> cases = {
        {"constant 0: only the bottom row, dark", std::vector<float>(1024, 0.0f), std::string(31, '.') + "d"},
        {"constant 1: dark over the whole height", std::vector<float>(1024, 1.0f), std::string(32, 'd')},
        {"constant 0.5: dark up to the middle", std::vector<float>(1024, 0.5f),
         std::string(16, '.') + std::string(16, 'd')},
        {"0 and 1 in every slice: the whole range bright", alternating, std::string(32, 'B')},
        {"values beyond 0..1 are held to it", std::vector<float>(1024, 7.0f), std::string(32, 'd')},
    };
    for (const Case& c : cases) {
        const wxImage image = LoopThumbnail::draw(c.curve);
        ASSERT_EQ(image.GetWidth(), 32) << c.name;
        ASSERT_EQ(image.GetHeight(), 32) << c.name;
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(columnText(image, x), c.column) << c.name << ", column " << x;
    }
}

TEST(LoopThumbnail, ARampRisesFromLeftToRight)
{
    std::vector<float> ramp(1024);
    // Dividing by 1023 makes the last sample exactly 1.0. Column 0 covers samples 0 to 31, up to
    // 31/1023 = 0.0303, which is below one row (1/32 = 0.03125), so its range stays in the bottom
    // row.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i) / 1023.0f;
    const wxImage image = LoopThumbnail::draw(ramp);
    EXPECT_EQ(columnText(image, 0), std::string(31, '.') + "B");
    EXPECT_EQ(pixelAt(image, 31, 0), Pixel::Bright);
    // The last column spans about 0.97 to 1.0: bright at the top, with the dark bar beneath
    // reaching the bottom.
    EXPECT_EQ(pixelAt(image, 31, 31), Pixel::Dark);
}

TEST(LoopThumbnail, IsSavedAsA32By32Png)
{
    const wxString path = test::temporaryFolder() + "/thumbnail-test.png";
    wxString error;
    ASSERT_TRUE(LoopThumbnail::save(path, std::vector<float>(1024, 1.0f), error)) << error;
    wxImage loaded;
    ASSERT_TRUE(loaded.LoadFile(path, wxBITMAP_TYPE_PNG));
    EXPECT_EQ(loaded.GetWidth(), 32);
    EXPECT_EQ(columnText(loaded, 5), std::string(32, 'd'));
    wxRemoveFile(path);

    // The parent folder does not exist, so save must return false and put a reason into error.
    EXPECT_FALSE(LoopThumbnail::save(test::temporaryFolder() + "/no/such/folder/x.png", {}, error));
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace rondel
