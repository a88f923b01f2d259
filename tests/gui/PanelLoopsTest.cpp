#include "widgets/PanelLoops.h"
#include "tests/gui/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace rondel {
namespace {

// RecordingLog: keeps what is logged while it is the active target, so a test sees the toolkit's
// reports without a message box.
class RecordingLog : public wxLog {
  public:
    RecordingLog()
        : m_previous(wxLog::SetActiveTarget(this))
    {
    }
    ~RecordingLog() override { wxLog::SetActiveTarget(m_previous); }

    std::vector<wxString> messages;

  protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Warning)
            messages.push_back(message);
    }

  private:
    wxLog* m_previous;
};

struct Entry {
    wxString name;
    // ownPicture: the entry shows the loop's own thumbnail (red in these tests), not the
    // placeholder of a loop without a usable one.
    bool ownPicture;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& entry)
{
    return out << entry.name.utf8_string() << (entry.ownPicture ? " (own thumbnail)" : " (placeholder)");
}

class PanelLoopsTest : public testing::Test {
  protected:
    void SetUp() override { std::filesystem::remove_all(m_loops); }
    void TearDown() override { std::filesystem::remove_all(m_loops); }

    void createFile(const std::string& name)
    {
        std::filesystem::create_directories(m_loops);
        std::ofstream(m_loops / name) << "<loop/>";
    }

    void createThumbnail(const std::string& name, int size = PanelLoops::thumbnailSize)
    {
        std::filesystem::create_directories(m_loops);
        wxImage image(size, size);
        image.SetRGB(wxRect(0, 0, size, size), 200, 40, 40);
        ASSERT_TRUE(image.SaveFile(wxString::FromUTF8((m_loops / name).string()), wxBITMAP_TYPE_PNG));
    }

    // scanOrder: the loop names in the order the platform's directory enumeration returns them.
    std::vector<wxString> scanOrder() const
    {
        std::vector<wxString> names;
        wxDir dir("./loops");
        wxString entry;
        for (bool found = dir.GetFirst(&entry, "*.xml", wxDIR_FILES); found; found = dir.GetNext(&entry))
            names.push_back(wxFileName(entry).GetName());
        return names;
    }

    static std::vector<Entry> entries(const PanelLoops& panel)
    {
        std::vector<Entry> result;
        wxListCtrl* list = panel.loopList();
        for (long i = 0; i < list->GetItemCount(); ++i) {
            wxListItem item;
            item.SetId(i);
            item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE);
            list->GetItem(item);
            EXPECT_GE(item.GetImage(), 0) << "every entry has a picture: " << item.GetText().utf8_string();
            bool own = false;
            if (item.GetImage() >= 0) {
                const wxImage picture =
                    list->GetImageList(wxIMAGE_LIST_NORMAL)->GetBitmap(item.GetImage()).ConvertToImage();
                own = picture.GetRed(16, 8) == 200 && picture.GetGreen(16, 8) == 40;
            }
            result.push_back({item.GetText(), own});
        }
        return result;
    }

    const std::filesystem::path m_loops = std::filesystem::path(".") / "loops";
    test::TestFrame m_frame;
};

TEST_F(PanelLoopsTest, ListsEveryXmlFileLastFoundFirstWithAPlaceholderForABadThumbnail)
{
    createFile("a.xml");
    createFile("b.xml");
    createFile("d.xml");
    createThumbnail("b.png");
    createThumbnail("c.png");
    createFile("d.png"); // not a picture
    std::filesystem::create_directories(m_loops / "x.xml");

    RecordingLog log;
    auto* panel = new PanelLoops(m_frame.get());

    std::vector<Entry> expected;
    for (const wxString& name : scanOrder())
        expected.insert(expected.begin(), Entry{name, name == "b"});
    ASSERT_EQ(expected.size(), 3u) << "the scan must find a.xml, b.xml and d.xml";
    EXPECT_EQ(entries(*panel), expected) << "each loop file once, newest insertion first; only b has its own "
                                            "thumbnail; c.png alone and the folder x.xml are no loops";
    EXPECT_TRUE(log.messages.empty()) << "a missing or damaged thumbnail is no message: "
                                      << log.messages.front().utf8_string();
}

TEST_F(PanelLoopsTest, MissingFolderGivesAnEmptyListWithoutAMessage)
{
    RecordingLog log;
    auto* panel = new PanelLoops(m_frame.get());
    EXPECT_EQ(panel->loopList()->GetItemCount(), 0);
    EXPECT_TRUE(log.messages.empty()) << "a missing loop library is not an error";
}

TEST_F(PanelLoopsTest, AddedLoopGoesFirstEvenWhenItsNameIsListed)
{
    createFile("a.xml");
    createThumbnail("a.png");
    auto* panel = new PanelLoops(m_frame.get());
    panel->addLoop("a");
    EXPECT_EQ(entries(*panel), (std::vector<Entry>{{"a", true}, {"a", true}}));

    createThumbnail("z.png");
    panel->addLoop("z");
    EXPECT_EQ(entries(*panel).front(), (Entry{"z", true})) << "a newly saved loop stands first";
}

TEST_F(PanelLoopsTest, ThumbnailOfAnotherSizeIsShownAt32By32)
{
    createFile("big.xml");
    createThumbnail("big.png", 48);
    auto* panel = new PanelLoops(m_frame.get());
    ASSERT_EQ(entries(*panel), (std::vector<Entry>{{"big", true}}));

    wxListItem item;
    item.SetId(0);
    item.SetMask(wxLIST_MASK_IMAGE);
    panel->loopList()->GetItem(item);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(panel->loopList()->GetImageList(wxIMAGE_LIST_NORMAL)->GetSize(item.GetImage(), width, height));
    EXPECT_EQ(wxSize(width, height), wxSize(32, 32));
}

} // namespace
} // namespace rondel
