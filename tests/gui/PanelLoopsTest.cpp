#include "widgets/PanelLoops.h"
#include "tests/gui/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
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

// NameEntry: answers a name dialog with a name and OK, or cancels it.
class NameEntry : public wxExpectModalBase<wxTextEntryDialog, NameEntry> {
  public:
    explicit NameEntry(const wxString& name, int answer = wxID_OK)
        : m_name(name)
        , m_answer(answer)
    {
    }

  protected:
    int OnInvoked(wxTextEntryDialog* dialog) const override
    {
        dialog->SetValue(m_name);
        return m_answer;
    }

  private:
    wxString m_name;
    int m_answer;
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

    // names: the entries' names in list order.
    static std::vector<std::string> names(const PanelLoops& panel)
    {
        std::vector<std::string> result;
        for (long i = 0; i < panel.loopList()->GetItemCount(); ++i)
            result.push_back(panel.loopList()->GetItemText(i).utf8_string());
        return result;
    }
    static long indexOf(const PanelLoops& panel, const wxString& name) { return panel.loopList()->FindItem(-1, name); }
    // files: the names in the library folder.
    std::set<std::string> files() const
    {
        std::set<std::string> found;
        if (std::filesystem::exists(m_loops))
            for (const auto& entry : std::filesystem::directory_iterator(m_loops))
                found.insert(entry.path().filename().string());
        return found;
    }
    // saveLoop: a loop of takes passes saved with its length.
    static void saveLoop(const wxString& name, unsigned beats, unsigned takes)
    {
        DataList<float> buffer;
        buffer.setTakeCount(takes);
        for (unsigned take = 0; take < takes; ++take) {
            buffer.record(0.5f, 0.25);
            buffer.advance(0.1);
        }
        wxString error;
        ASSERT_TRUE(LoopFile::save(LoopFile::xmlPath(name), buffer, error, beats)) << error;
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

TEST_F(PanelLoopsTest, EachLoopsTooltipSaysItsLengthItsPassesAndWhenItWasSaved)
{
    saveLoop("groove", 8, 2);
    saveLoop("one", 1, 1);
    std::filesystem::create_directories(m_loops);
    std::ofstream(m_loops / "old.xml") << "<loop><take><e t=\"0.5\" v=\"0.5\"/></take></loop>";
    std::ofstream(m_loops / "broken.xml") << "<loop><take>";
    auto* panel = new PanelLoops(m_frame.get());
    const wxString today = wxDateTime::Now().Format("%Y-%m-%d");

    struct TipCase {
        const char* name;
        std::vector<wxString> says;
    };
    const std::vector<TipCase> cases{
        {"groove", {"groove\n", "8 beats, 2 passes averaged", "Saved " + today, "Drag it onto a row"}},
        {"one", {"1 beat, 1 pass\n"}},
        {"old", {"length not kept", "1 pass"}},
        {"broken", {"broken\n", "not a readable loop"}},
        {"gone", {"gone\n", "There is no loop file"}},
    };
    for (const TipCase& c : cases) {
        const wxString tip = panel->describe(c.name);
        for (const wxString& part : c.says)
            EXPECT_TRUE(tip.Contains(part)) << c.name << " says \"" << tip << "\", not \"" << part << "\"";
    }

    // A loop saved again under its name says what it is now.
    const auto saved = std::filesystem::last_write_time(m_loops / "groove.xml");
    saveLoop("groove", 3, 4);
    std::filesystem::last_write_time(m_loops / "groove.xml", saved + std::chrono::seconds(2));
    EXPECT_TRUE(panel->describe("groove").Contains("3 beats, 4 passes averaged")) << panel->describe("groove");
}

TEST_F(PanelLoopsTest, TheMouseOverALoopShowsItsTooltipAndNoneOverTheSpaceBeside)
{
    saveLoop("groove", 8, 2);
    m_frame->SetSize(wxSize(400, 300));
    auto* panel = new PanelLoops(m_frame.get());
    panel->SetSize(m_frame->GetClientSize());
    wxRect item;
    ASSERT_TRUE(panel->loopList()->GetItemRect(0, item));
    wxWindow* inside = panel->loopList()->GetChildren().GetFirst()->GetData();
    test::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));

    wxUIActionSimulator mouse;
    // hover: the tooltip of the list's window once the mouse has come to at (list coordinates).
    const auto hover = [&](const wxPoint& at, const std::string& expected) {
        mouse.MouseMove(panel->loopList()->ClientToScreen(at));
        test::processEventsUntil(
            [&] { return inside->GetToolTipText().utf8_string().find(expected) != std::string::npos; },
            std::chrono::milliseconds(1000));
        return inside->GetToolTipText().utf8_string();
    };
    EXPECT_NE(hover(item.GetPosition() + wxPoint(item.width / 2, 8), "8 beats").find("8 beats, 2 passes averaged"),
              std::string::npos);
    const wxSize listSize = panel->loopList()->GetClientSize();
    const wxPoint beside(listSize.x - 10, listSize.y - 10);
    int flags = 0;
    ASSERT_EQ(panel->loopList()->HitTest(beside, flags), wxNOT_FOUND) << "the list is too small for the test";
    EXPECT_EQ(hover(beside, ""), "") << "no loop, no tooltip";
}

// DragWatch: rows that only note the drags the library tells them of.
struct DragWatch : PanelLoops::Rows {
    int count() const override { return 0; }
    bool takes(int) override { return false; }
    void load(int, const wxString&) override {}
    void dragStarted(const wxString& name) override { events.push_back("started " + name.utf8_string()); }
    void dragEnded(const wxString& name) override { events.push_back("ended " + name.utf8_string()); }
    void tell(const wxString&) override {}
    std::vector<std::string> events;
};

// A quick drag: the pointer is off the entry at its first move. The list's own drag needs three
// moves over the entry, and never started such a drag.
TEST_F(PanelLoopsTest, AQuickDragThatLeavesTheEntryAtOnceStillDragsTheLoop)
{
    saveLoop("groove", 8, 2);
    m_frame->SetSize(wxSize(400, 300));
    auto* panel = new PanelLoops(m_frame.get());
    panel->SetSize(m_frame->GetClientSize());
    DragWatch rows;
    panel->setRows(&rows);
    wxRect item;
    ASSERT_TRUE(panel->loopList()->GetItemRect(0, item));
    test::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));

    wxUIActionSimulator mouse;
    const wxPoint start = panel->loopList()->ClientToScreen(item.GetPosition() + wxPoint(item.width / 2, 8));
    mouse.MouseMove(start);
    test::processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    mouse.MouseDown();
    test::processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    // The button goes up a while after the move, from inside the drag if one runs.
    wxTimer release;
    release.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { mouse.MouseUp(); });
    release.StartOnce(500);
    mouse.MouseMove(start + wxPoint(0, item.height + 40));
    test::processEventsUntil([&] { return !release.IsRunning() && rows.events.size() != 1; },
                             std::chrono::milliseconds(3000));
    test::processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    panel->setRows(nullptr);
    EXPECT_EQ(rows.events, (std::vector<std::string>{"started groove", "ended groove"}));
}

TEST_F(PanelLoopsTest, RenameRenamesTheLoopsFilesOrExplainsWhyNotAndChangesNothing)
{
    struct RenameCase {
        const char* name;
        wxString to;
        int answer;   // the name dialog's answer
        bool refused; // a message box says why not
        std::set<std::string> files;
    };
    const std::set<std::string> before{"a.png", "a.xml", "taken.xml"};
    const std::vector<RenameCase> cases{
        {"to a free name", "b", wxID_OK, false, {"b.png", "b.xml", "taken.xml"}},
        {"to a name that is taken", "taken", wxID_OK, true, before},
        {"to a name with a slash", "x/y", wxID_OK, true, before},
        {"to a name with dots", "..", wxID_OK, true, before},
        {"to its own name", "a", wxID_OK, false, before},
        {"cancelled", "c", wxID_CANCEL, false, before},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_loops);
        createFile("a.xml");
        createThumbnail("a.png");
        createFile("taken.xml");
        m_frame->DestroyChildren();
        auto* panel = new PanelLoops(m_frame.get());
        const long index = indexOf(*panel, "a");
        ASSERT_NE(index, -1);
        if (c.refused) {
            wxTEST_DIALOG(panel->runCommand(index, PanelLoops::Rename), NameEntry(c.to, c.answer),
                          wxExpectModal<wxMessageDialog>(wxID_OK).Describe("the refusal"));
        } else {
            wxTEST_DIALOG(panel->runCommand(index, PanelLoops::Rename), NameEntry(c.to, c.answer));
        }
        EXPECT_EQ(files(), c.files);
        const bool renamed = c.files != before;
        EXPECT_EQ(indexOf(*panel, renamed ? c.to : wxString("a")), index) << "the entry shows the loop's name";
        EXPECT_EQ(names(*panel).size(), 2u);
    }
}

TEST_F(PanelLoopsTest, DeleteRemovesTheLoopAndItsThumbnailAfterAConfirmationAndNothingElse)
{
    createFile("a.xml");
    createThumbnail("a.png");
    createFile("ab.xml");
    createFile("a.txt");
    auto* panel = new PanelLoops(m_frame.get());
    panel->addLoop("a"); // saved a second time: listed twice
    ASSERT_EQ(names(*panel).size(), 3u);

    wxTEST_DIALOG(panel->runCommand(indexOf(*panel, "a"), PanelLoops::Delete),
                  wxExpectModal<wxMessageDialog>(wxID_NO).Describe("the confirmation, answered Keep"));
    EXPECT_EQ(files(), (std::set<std::string>{"a.png", "a.txt", "a.xml", "ab.xml"})) << "Keep deleted something";
    EXPECT_EQ(names(*panel).size(), 3u);

    wxTEST_DIALOG(panel->runCommand(indexOf(*panel, "a"), PanelLoops::Delete),
                  wxExpectModal<wxMessageDialog>(wxID_YES).Describe("the confirmation, answered Delete"));
    EXPECT_EQ(files(), (std::set<std::string>{"a.txt", "ab.xml"}));
    EXPECT_EQ(names(*panel), std::vector<std::string>{"ab"}) << "every entry of the deleted loop goes";

    // The folder vanished meanwhile: the delete says so, and the list stays as it was.
    std::filesystem::remove_all(m_loops);
    wxTEST_DIALOG(panel->runCommand(indexOf(*panel, "ab"), PanelLoops::Delete),
                  wxExpectModal<wxMessageDialog>(wxID_YES).Describe("the confirmation"),
                  wxExpectModal<wxMessageDialog>(wxID_OK).Describe("the folder is gone"));
    EXPECT_EQ(names(*panel), std::vector<std::string>{"ab"});
    EXPECT_FALSE(std::filesystem::exists(m_loops)) << "the folder was made again";
}

} // namespace
} // namespace rondel
