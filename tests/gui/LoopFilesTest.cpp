#include "loop/ControlInstance.h"
#include "loop/LoopFile.h"
#include "loop/RowStateView.h"
#include "loop/SignalControl.h"
#include "mapping/MidiToggleButton.h"
#include "tests/gui/FrameTestSupport.h"
#include "widgets/PanelLoops.h"

#include <gtest/gtest.h>

#include <wx/dnd.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>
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
        // The answer goes into the dialog's own field, where a caller reads it after ShowModal;
        // the returned id stands in for the button.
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
        // Must come before openFrame: a groove.xml left by an earlier run would satisfy the
        // FileExists checks without any save.
        wxFileName::Rmdir(LoopFile::libraryFolder(), wxPATH_RMDIR_RECURSIVE);
        m_frame = openFrame();
        // row() indexes without a bounds check, so a fatal failure here keeps the test bodies from
        // running with missing rows.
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
        // Two values are recorded at positions 0.0 and 0.5; going back to 0.0 closes the cycle,
        // and with it the take.
        buffer.advance(0.0);
        // The tests compare recordCurve(), so the curve is brought up to date with the buffer
        // here.
        row.engine().renderRecordCurve();
    }

    // saveFrom: records a take on row and saves it under name with a loop of beats.
    void saveFrom(ControlInstance& row, const wxString& name, unsigned beats)
    {
        row.engine().setBeatCount(beats);
        record(row, {0.2f, 0.8f, 0.5f});
        wxTEST_DIALOG(row.onSaveLoop(), NameEntry(name));
    }
    std::string status() const
    {
        return m_frame->GetStatusBar()->GetStatusText(RondelFrame::RowStatusField).utf8_string();
    }
    static wxTextDropTarget& dropTarget(wxWindow* window)
    {
        return *static_cast<wxTextDropTarget*>(window->GetDropTarget());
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

    // Row 3 has to start without data, or hasData() after the drop would prove nothing.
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
        // Two dialogs are expected in this order, the name and then the refusal; a missing one
        // fails the test.
        wxTEST_DIALOG(row(0).onSaveLoop(), NameEntry(name),
                      wxExpectModal<wxMessageDialog>(wxID_OK).Describe(wxString("refusal of ") + name));
    }
    EXPECT_EQ(library().GetItemCount(), listedBefore);
    // Joined to ./loops, "../outside" would land here, and "a/b" would need the folder checked
    // next.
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

TEST_F(LoopFilesTest, ADraggedLoopShowsTheRowsThatTakeItAndADropSaysWhatItDid)
{
    saveFrom(row(0), "groove", 2);
    // Row 3 records: it takes no loop meanwhile.
    row(2).engine().setBeatCount(1);
    row(2).recToggle()->PostToggleState(true);
    // The row's state as its band shows it (the display tick after the engine started recording).
    ASSERT_TRUE(processEventsUntil([&] { return row(2).state().activity == RowActivity::Recording; },
                                   std::chrono::milliseconds(3000)));
    PanelLoops::Rows* rows = m_frame->loopsPanel()->rows();
    ASSERT_NE(rows, nullptr) << "the library does not reach the rows";

    rows->dragStarted("groove");
    for (unsigned n = 0; n < 8; ++n) {
        const RowStateView& band = *row(n).stateView();
        EXPECT_EQ(band.dropHint(), n == 2 ? RowStateView::DropHint::None : RowStateView::DropHint::Takes) << n;
        EXPECT_EQ(band.shownText().utf8_string(), n == 2 ? band.text().utf8_string() : "Drop a loop here") << n;
    }
    // A row that starts recording while the drag lasts shows its recording instead.
    row(6).engine().setBeatCount(1);
    row(6).recToggle()->PostToggleState(true);
    EXPECT_TRUE(processEventsUntil([&] { return row(6).state().activity == RowActivity::Recording; },
                                   std::chrono::milliseconds(3000)));
    EXPECT_EQ(row(6).stateView()->dropHint(), RowStateView::DropHint::None);
    EXPECT_EQ(row(6).stateView()->shownText().utf8_string(), row(6).stateView()->text().utf8_string());
    EXPECT_EQ(dropTarget(row(2).leftDisplay()).OnEnter(5, 5, wxDragCopy), wxDragNone) << "a recording row takes none";
    EXPECT_EQ(row(2).stateView()->dropHint(), RowStateView::DropHint::None);
    wxTextDropTarget& band = dropTarget(row(4).stateView());
    EXPECT_EQ(band.OnEnter(5, 5, wxDragCopy), wxDragCopy) << "the state band is a drop target too";
    EXPECT_EQ(row(4).stateView()->shownText().utf8_string(), "Release: load the loop");
    band.OnLeave();
    EXPECT_EQ(row(4).stateView()->dropHint(), RowStateView::DropHint::Takes);
    band.OnEnter(5, 5, wxDragCopy);
    EXPECT_TRUE(band.OnDropText(5, 5, "groove"));
    EXPECT_EQ(row(4).engine().recordCurve(), row(0).engine().recordCurve());
    EXPECT_EQ(row(4).beatsControl()->GetValue(), 2) << "the loop keeps the length it was saved with";
    EXPECT_EQ(row(4).engine().recordPosition().beatCount, 2u);
    EXPECT_EQ(status(), "Row 5: loop \"groove\" loaded, 2 beats; press Drop to play it");
    rows->dragEnded("groove");
    for (unsigned n = 0; n < 8; ++n)
        EXPECT_EQ(row(n).stateView()->dropHint(), RowStateView::DropHint::None) << n;
    EXPECT_EQ(status(), "Row 5: loop \"groove\" loaded, 2 beats; press Drop to play it")
        << "a drag that loaded says nothing more";

    rows->dragStarted("groove");
    rows->dragEnded("groove");
    EXPECT_EQ(status(), "The loop \"groove\" was not loaded: drop it on a row's upper display or its state band");

    EXPECT_TRUE(dropTarget(row(2).leftDisplay()).OnDropText(5, 5, "groove"));
    EXPECT_EQ(status(), "Row 3 is recording: the loop \"groove\" was not loaded");
    EXPECT_EQ(row(2).engine().recordPosition().beatCount, 1u) << "the recording row was changed";
    EXPECT_TRUE(row(2).engine().recording());
}

TEST_F(LoopFilesTest, TheLoopLengthBoxFollowsTheRecordSideThroughALoadAndItsUndo)
{
    saveFrom(row(0), "short", 2);
    system().internalClock().setSecondsPerBeat(0.25);
    ASSERT_EQ(row(3).beatsControl()->GetValue(), 4);
    m_frame->loadLoopIntoRow(3, "short");
    EXPECT_EQ(row(3).beatsControl()->GetValue(), 2);
    row(3).engine().requestUndo();
    EXPECT_TRUE(processEventsUntil([&] { return row(3).engine().recordPosition().beatCount == 4; },
                                   std::chrono::milliseconds(3000)))
        << "the undo did not give the record side its length back";
    // The box follows the record side on the displays' next refresh.
    EXPECT_TRUE(
        processEventsUntil([&] { return row(3).beatsControl()->GetValue() == 4; }, std::chrono::milliseconds(3000)))
        << "the box shows a length the next recording will not have";
}

TEST_F(LoopFilesTest, TheLibraryMenuLoadsIntoARowAndADeletedLoopPlaysOnInItsRow)
{
    saveFrom(row(0), "pulse", 1);
    // Four beats a second: the Drop waits for the played side's loop of four beats at most a second.
    system().internalClock().setSecondsPerBeat(0.25);
    PanelLoops& library = *m_frame->loopsPanel();
    const long index = library.loopList()->FindItem(-1, "pulse");
    ASSERT_NE(index, -1);

    const std::unique_ptr<wxMenu> menu = library.createMenu(index);
    ASSERT_EQ(menu->GetMenuItemCount(), 4u) << "Load into Row, a separator, Rename..., Delete...";
    wxMenu* rows = menu->FindItemByPosition(0)->GetSubMenu();
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->GetMenuItemCount(), 8u);
    for (unsigned n = 0; n < 8; ++n) {
        EXPECT_EQ(rows->FindItemByPosition(n)->GetItemLabelText(), wxString::Format("Row %u", n + 1));
        EXPECT_TRUE(rows->FindItemByPosition(n)->IsEnabled());
    }
    EXPECT_EQ(menu->FindItemByPosition(2)->GetItemLabelText(), "Rename...");
    EXPECT_EQ(menu->FindItemByPosition(3)->GetItemLabelText(), "Delete...");

    library.runCommand(index, PanelLoops::LoadIntoRow + 5);
    EXPECT_EQ(row(5).engine().recordCurve(), row(0).engine().recordCurve());
    EXPECT_EQ(status(), "Row 6: loop \"pulse\" loaded, 1 beat; press Drop to play it");
    row(5).dropToggle()->PostToggleState(true);
    ASSERT_TRUE(processEventsUntil([&] { return row(5).state().activity == RowActivity::Playing; },
                                   std::chrono::milliseconds(3000)));
    const std::vector<float> playing = row(5).engine().outputCurve();

    wxTEST_DIALOG(library.runCommand(library.loopList()->FindItem(-1, "pulse"), PanelLoops::Delete),
                  wxExpectModal<wxMessageDialog>(wxID_YES).Describe("the confirmation"));
    EXPECT_FALSE(wxFileName::FileExists("./loops/pulse.xml"));
    EXPECT_FALSE(wxFileName::FileExists("./loops/pulse.png"));
    EXPECT_EQ(library.loopList()->FindItem(-1, "pulse"), -1);
    EXPECT_EQ(status(), "Loop \"pulse\" deleted");
    processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(row(5).state().activity, RowActivity::Playing) << "the row plays its copy on";
    EXPECT_EQ(row(5).engine().outputCurve(), playing);
}

} // namespace
} // namespace rondel::test
