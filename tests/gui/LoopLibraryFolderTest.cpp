// The loop library folder the command line names (--loops): the loop library pane lists it, and a
// saved loop's files go there; without it the library is "./loops".

#include "loop/LoopFile.h"
#include "tests/gui/GuiTestSupport.h"
#include "widgets/PanelLoops.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/textfile.h>

namespace rondel {
namespace {

class LoopLibraryFolderTest : public testing::Test {
  protected:
    void TearDown() override { LoopFile::setLibraryFolder(wxString()); }

    // writeLoop: a loop file and its thumbnail named name in folder.
    static void writeLoop(const wxString& folder, const wxString& name)
    {
        wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        wxTextFile file(folder + "/" + name + ".xml");
        file.Create();
        file.AddLine("<?xml version=\"1.0\"?>");
        file.AddLine("<Loop/>");
        file.Write();
        wxImage thumbnail(PanelLoops::thumbnailSize, PanelLoops::thumbnailSize);
        thumbnail.SaveFile(folder + "/" + name + ".png", wxBITMAP_TYPE_PNG);
    }

    test::TestFrame m_frame;
};

TEST_F(LoopLibraryFolderTest, TheNamedFolderIsListedAndNamesTheLoopFiles)
{
    const wxString folder = test::temporaryFolder() + "/second set";
    writeLoop(folder, "pulse");
    LoopFile::setLibraryFolder(folder);

    EXPECT_EQ(LoopFile::libraryFolder(), folder);
    EXPECT_EQ(LoopFile::xmlPath("pulse"), folder + "/pulse.xml");
    EXPECT_EQ(LoopFile::pngPath("pulse"), folder + "/pulse.png");
    auto* panel = new PanelLoops(m_frame.get());
    ASSERT_EQ(panel->loopList()->GetItemCount(), 1);
    EXPECT_EQ(panel->loopList()->GetItemText(0), "pulse");
}

TEST_F(LoopLibraryFolderTest, WithoutANamedFolderTheLibraryIsLoopsInTheWorkingFolder)
{
    LoopFile::setLibraryFolder("elsewhere");
    LoopFile::setLibraryFolder(wxString());
    EXPECT_EQ(LoopFile::libraryFolder(), "./loops");
}

} // namespace
} // namespace rondel
