#include "loop/LoopFile.h"
#include "rows/ControlInstance.h"
#include "rows/SignalControl.h"
#include "tests/gui/FrameTestSupport.h"
#include "widgets/PanelLoops.h"

#include <gtest/gtest.h>

#include <wx/dnd.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textdlg.h>

namespace rondel::test {
namespace {

// NameEntry: answers the loop name dialog with a name and OK.
class NameEntry : public wxExpectModalBase<wxTextEntryDialog, NameEntry> {
  public:
    explicit NameEntry(const wxString& name)
        : m_name(name)
    {
    }

  protected:
    int OnInvoked(wxTextEntryDialog* dialog) const override
    {
        dialog->SetValue(m_name);
        return wxID_OK;
    }

  private:
    wxString m_name;
};

class LoopFilesTest : public FrameTest {
  protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        wxFileName::Rmdir(LoopFile::libraryFolder(), wxPATH_RMDIR_RECURSIVE);
        m_frame = openFrame();
        ASSERT_EQ(m_frame->controlInstances().size(), 8u);
    }

    ControlInstance& row(unsigned n) { return *m_frame->controlInstances()[n]; }
    wxListCtrl& library() { return *find<wxListCtrl>(PanelLoops::listId); }

    // record: one complete take of the given values at evenly spaced positions.
    static void record(ControlInstance& row, const std::vector<float>& values)
    {
        DataList<float>& buffer = row.engine().buffer();
        for (std::size_t i = 0; i < values.size(); ++i)
            buffer.record(values[i], static_cast<double>(i) / values.size());
        buffer.advance(0.0);
        row.engine().renderRecordCurve();
    }

    RondelFrame* m_frame = nullptr;
};

TEST_F(LoopFilesTest, SavedLoopIsListedFirstAndADropOfItsNameLoadsItIntoAnotherRow)
{
    record(row(0), {0.2f, 0.8f});
    ASSERT_TRUE(row(0).engine().buffer().hasData());
    const int listedBefore = library().GetItemCount();

    wxTEST_DIALOG(row(0).onSaveLoop(), NameEntry("groove"));

    EXPECT_TRUE(wxFileName::FileExists("./loops/groove.xml"));
    EXPECT_TRUE(wxFileName::FileExists("./loops/groove.png"));
    ASSERT_EQ(library().GetItemCount(), listedBefore + 1);
    EXPECT_EQ(library().GetItemText(0), "groove");
    wxListItem item;
    item.SetId(0);
    item.SetMask(wxLIST_MASK_IMAGE);
    ASSERT_TRUE(library().GetItem(item));
    EXPECT_GE(item.GetImage(), 0) << "the entry shows its thumbnail";

    ASSERT_FALSE(row(3).engine().buffer().hasData());
    wxDropTarget* target = row(3).leftDisplay()->GetDropTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(static_cast<wxTextDropTarget*>(target)->OnDropText(5, 5, "groove"));
    EXPECT_TRUE(row(3).engine().buffer().hasData());
    EXPECT_EQ(row(3).engine().recordCurve(), row(0).engine().recordCurve());
    EXPECT_EQ(row(3).engine().outputCurve(), std::vector<float>(1024, 0.0f)) << "the output side waits for a Drop";
}

TEST_F(LoopFilesTest, RefusedNamesAreExplainedAndSaveNothing)
{
    record(row(0), {0.5f});
    const int listedBefore = library().GetItemCount();
    for (const char* name : {"", "../outside", "a/b"}) {
        wxTEST_DIALOG(row(0).onSaveLoop(), NameEntry(name),
                      wxExpectModal<wxMessageDialog>(wxID_OK).Describe(wxString("refusal of ") + name));
    }
    EXPECT_EQ(library().GetItemCount(), listedBefore);
    EXPECT_FALSE(wxFileName::FileExists("./outside.xml"));
    EXPECT_FALSE(wxFileName::DirExists("./loops/a"));
}

TEST_F(LoopFilesTest, DroppedTextThatNamesNoLibraryLoopLeavesTheRowAsItWas)
{
    record(row(1), {0.3f});
    const std::vector<float> before = row(1).engine().recordCurve();
    auto* target = static_cast<wxTextDropTarget*>(row(1).leftDisplay()->GetDropTarget());
    for (const char* text : {"no such loop", "../../etc/passwd", "MIDI/IN/Pad/CH1/CC7"}) {
        EXPECT_TRUE(target->OnDropText(5, 5, text)) << "the drop is accepted";
        wxTEST_DIALOG(processPendingEvents(), wxExpectModal<wxMessageDialog>(wxID_OK).Describe(text));
        EXPECT_EQ(row(1).engine().recordCurve(), before) << text;
    }
}

} // namespace
} // namespace rondel::test
