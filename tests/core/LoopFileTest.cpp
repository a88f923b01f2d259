#include "loop/LoopFile.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/init.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace rondel {
namespace {

class LoopFileTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // CreateTempFileName picks a unique name by creating a file of that name. The file has to
        // go before a folder can take its place.
        m_folder = wxFileName::CreateTempFileName("rondel-loops");
        wxRemoveFile(m_folder);
        ASSERT_TRUE(wxFileName::Mkdir(m_folder));
    }
    // Removal is recursive because tests leave loop files and subfolders behind, and a plain Rmdir
    // fails on a folder that is not empty.
    void TearDown() override { wxFileName::Rmdir(m_folder, wxPATH_RMDIR_RECURSIVE); }

    wxString path(const wxString& name) const { return m_folder + "/" + name + ".xml"; }

    // Binary mode puts the bytes on disk exactly as given, including a zero byte. The file is
    // closed when out goes out of scope, so a load right after the call sees the whole content.
    // The return type must stay void, because a failing ASSERT_TRUE returns without a value.
    static void writeText(const wxString& file, const std::string& text)
    {
        wxFFile out(file, "wb");
        ASSERT_TRUE(out.IsOpened());
        out.Write(text.data(), text.size());
    }
    static std::string readText(const wxString& file)
    {
        wxFFile in(file, "rb");
        wxString text;
        in.ReadAll(&text);
        return text.utf8_string();
    }
    // Flattens a take into a vector in visiting order, so one comparison covers the number, order,
    // positions and values of its samples.
    static std::vector<DataSample> samplesOf(const DataLoop<float>& take)
    {
        std::vector<DataSample> samples;
        take.visit([&](const DataSample& s) { samples.push_back(s); });
        return samples;
    }
    static void fill(DataLoop<float>& take, std::vector<DataSample> samples) { take.load(std::move(samples)); }

    // Declared before m_folder so that wxWidgets is initialised first and shut down last, around
    // all use of the folder.
    wxInitializer m_wx;
    wxString m_folder;
};

std::size_t countOf(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // The search resumes one character after the last hit, so overlapping matches would count too.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(LoopFileTest, SavesOnlyTakesWithSamplesAndLoadsThemAsCompleteTakes)
{
    DataList<float> recorded;
    // record takes the value first and the position second, while a DataSample lists the position
    // first: this call comes back as {0.1, 0.25f}.
    recorded.record(0.25f, 0.1);
    recorded.record(0.75f, 0.6);
    recorded.advance(0.05); // wrap: take 0 complete, take 1 open and empty
    wxString error;
    ASSERT_TRUE(LoopFile::save(path("two"), recorded, error)) << error;

    const std::string text = readText(path("two"));
    EXPECT_EQ(countOf(text, "<take>"), 1u) << text;
    // The space after "<e" limits the count to sample elements that carry attributes.
    EXPECT_EQ(countOf(text, "<e "), 2u) << text;

    DataList<float> fresh;
    ASSERT_TRUE(LoopFile::load(path("two"), fresh, error)) << error;
    EXPECT_TRUE(fresh.take(0).complete());
    EXPECT_FALSE(fresh.take(1).complete());
    EXPECT_EQ(samplesOf(fresh.take(0)), (std::vector<DataSample>{{0.1, 0.25f}, {0.6, 0.75f}}));
    // Position 0.3 lies between the samples at 0.1 and 0.6, so the value from 0.1 is still held.
    // The result is 0.25 and not 0.125, which shows that the incomplete take 1 does not enter the
    // average.
    EXPECT_FLOAT_EQ(fresh.valueAt(0.3, 0), 0.25f);
}

TEST_F(LoopFileTest, SampleIsWrittenWithNineDecimalsForThePositionAndSixForTheValueAndReadBack)
{
    DataList<float> recorded;
    recorded.record(32.0f / 127.0f, 0.5);
    wxString error;
    ASSERT_TRUE(LoopFile::save(path("one"), recorded, error)) << error;
    const std::string text = readText(path("one"));
    EXPECT_NE(text.find("<e t=\"0.500000000\" v=\"0.251969\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string::npos) << text;

    DataList<float> loaded;
    ASSERT_TRUE(LoopFile::load(path("one"), loaded, error)) << error;
    // The expected value is the six-decimal text read back, not the 32/127 that was recorded: the
    // file rounds 0.2519685 to 0.251969.
    EXPECT_EQ(samplesOf(loaded.take(0)), (std::vector<DataSample>{{0.5, 0.251969f}}));
}

TEST_F(LoopFileTest, PositionsKeepSubMillisecondTimesOfTheLongestSlowestLoop)
{
    // 64 beats at 20 beats per minute: 192 s. Samples 0.1 ms apart must stay apart and in place.
    constexpr double loopSeconds = 64 * 3.0;
    DataList<float> recorded;
    std::vector<double> positions;
    // Neighbouring positions differ by 0.0001 / 192, about 5.2e-7. Nine decimals round by at most
    // 5e-10, or about 0.1 microseconds of this loop, well inside the tolerance below. With six
    // decimals one step would be 0.19 ms, and neighbours could fall on the same position.
    for (int i = 0; i < 20; ++i)
        positions.push_back((100.0 + i * 1e-4) / loopSeconds);
    for (double p : positions)
        recorded.record(0.5f, p);
    wxString error;
    ASSERT_TRUE(LoopFile::save(path("long"), recorded, error)) << error;
    DataList<float> loaded;
    ASSERT_TRUE(LoopFile::load(path("long"), loaded, error)) << error;
    const std::vector<DataSample> samples = samplesOf(loaded.take(0));
    // This has to stop the test on a mismatch, since the loop below indexes positions by the
    // number of loaded samples.
    ASSERT_EQ(samples.size(), positions.size()) << "samples 0.1 ms apart merged in the file";
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_NEAR(samples[i].t * loopSeconds, positions[i] * loopSeconds, 1e-6) << "sample " << i;
}

TEST_F(LoopFileTest, OneTakeReplacesTakeZeroAndKeepsTheOthers)
{
    DataList<float> row;
    for (unsigned i = 0; i < 4; ++i)
        fill(row.take(i), {{0.0, 0.8f}});
    writeText(path("single"), "<loop><take><e t=\"0.0\" v=\"0.4\"/></take></loop>");
    wxString error;
    ASSERT_TRUE(LoopFile::load(path("single"), row, error)) << error;
    EXPECT_EQ(samplesOf(row.take(0)), (std::vector<DataSample>{{0.0, 0.4f}}));
    for (unsigned i = 1; i < 4; ++i)
        EXPECT_EQ(samplesOf(row.take(i)), (std::vector<DataSample>{{0.0, 0.8f}})) << "take " << i;
    // All four takes count in the average: (0.4 + 3 * 0.8) / 4 = 0.7.
    EXPECT_FLOAT_EQ(row.valueAt(0.5, 0), (0.4f + 3 * 0.8f) / 4);
}

TEST_F(LoopFileTest, ChildNodesPairWithTakesAndBadSamplesAreSkipped)
{
    DataList<float> row;
    // Children map to takes by their order, whatever their element name. In the second child the
    // first three samples lack a value, lack a position or have a position that is no number. In
    // the fourth, 1e39 is a finite double but exceeds the largest float, about 3.4e38, so it is
    // dropped along with nan and inf.
    writeText(path("odd"), "<loop>"
                           "<take/>" // empty complete take
                           "<take><e t=\"0.1\"/><e v=\"0.2\"/><e t=\"x\" v=\"0.3\"/>"
                           "<e t=\"0.4\" v=\"0.5\"/></take>"         // only the last loads
                           "<other><e t=\"0.9\" v=\"0.1\"/></other>" // any element counts
                           "<take><e t=\"nan\" v=\"0.1\"/><e t=\"0.3\" v=\"inf\"/><e t=\"0.5\" v=\"1e39\"/>"
                           "<e t=\"0.6\" v=\"0.7\"/></take>"       // not finite: skipped
                           "<take><e t=\"0.2\" v=\"0.2\"/></take>" // a fifth take: ignored
                           "</loop>");
    wxString error;
    ASSERT_TRUE(LoopFile::load(path("odd"), row, error)) << error;
    EXPECT_TRUE(row.take(0).complete());
    EXPECT_EQ(row.take(0).size(), 0u);
    EXPECT_EQ(samplesOf(row.take(1)), (std::vector<DataSample>{{0.4, 0.5f}}));
    EXPECT_EQ(samplesOf(row.take(2)), (std::vector<DataSample>{{0.9, 0.1f}}));
    EXPECT_EQ(samplesOf(row.take(3)), (std::vector<DataSample>{{0.6, 0.7f}}));
}

TEST_F(LoopFileTest, UnreadableFilesLeaveTheRowUnchanged)
{
    // The binary case passes its length, 3 bytes plus the 6 of "<loop>", because the leading zero
    // byte would otherwise end the string at once.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"text", "not xml at all"},
        {"truncated", "<loop><take><e t=\"0.1\" v=\"0.2\"/>"},
        {"binary", std::string("\x00\xff\xfe<loop>", 9)},
    };
    for (const auto& [name, text] : cases) {
        DataList<float> row;
        // The row starts with a known sample, so a load that cleared or partly filled it before
        // failing would show. This matters most for the truncated case, which holds a readable
        // sample before the XML breaks off.
        fill(row.take(0), {{0.3, 0.3f}});
        writeText(path(name), text);
        wxString error;
        EXPECT_FALSE(LoopFile::load(path(name), row, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        EXPECT_EQ(samplesOf(row.take(0)), (std::vector<DataSample>{{0.3, 0.3f}})) << name;
    }
    DataList<float> row;
    wxString error;
    EXPECT_FALSE(LoopFile::load(path("missing"), row, error));
}

TEST_F(LoopFileTest, SavingOverAnExistingLoopReplacesItAndLeavesNoTemporaryFile)
{
    DataList<float> first;
    first.record(0.1f, 0.2);
    DataList<float> second;
    second.record(0.9f, 0.7);
    wxString error;
    ASSERT_TRUE(LoopFile::save(path("same"), first, error));
    ASSERT_TRUE(LoopFile::save(path("same"), second, error));
    EXPECT_NE(readText(path("same")).find("t=\"0.700000000\""), std::string::npos);
    wxArrayString files;
    wxDir::GetAllFiles(m_folder, &files);
    // The folder belongs to this test alone, so the one file allowed is the saved loop itself.
    EXPECT_EQ(files.size(), 1u) << "a temporary file was left behind";
}

TEST_F(LoopFileTest, TheLoopsLengthInBeatsIsKeptAndFilesWithoutOneStillLoad)
{
    DataList<float> recorded;
    recorded.setTakeCount(2);
    recorded.record(0.25f, 0.1);
    recorded.advance(0.05);
    recorded.record(0.5f, 0.2);
    recorded.advance(0.05);
    wxString error;
    ASSERT_TRUE(LoopFile::save(path("eight"), recorded, error, 8)) << error;
    EXPECT_NE(readText(path("eight")).find("<loop beats=\"8\">"), std::string::npos) << readText(path("eight"));
    ASSERT_TRUE(LoopFile::save(path("unsaid"), recorded, error)) << error;
    EXPECT_EQ(readText(path("unsaid")).find("beats"), std::string::npos) << "no length, no attribute";

    struct InfoCase {
        const char* name;
        const char* text; // the file; empty: the one saved above under this name
        unsigned beats;
        unsigned takes;
    };
    const std::vector<InfoCase> cases{
        {"eight", "", 8, 2},
        {"unsaid", "", 0, 2},
        {"old", "<loop><take><e t=\"0.5\" v=\"0.5\"/></take></loop>", 0, 1},
        {"zero", "<loop beats=\"0\"><take/></loop>", 0, 1},
        {"long", "<loop beats=\"65\"><take/></loop>", 0, 1},
        {"word", "<loop beats=\"four\"><take/></loop>", 0, 1},
        {"negative", "<loop beats=\"-4\"><take/></loop>", 0, 1},
        {"many", "<loop beats=\"64\"><take/><take/><take/><take/><take/></loop>", 64, 4},
    };
    for (const InfoCase& c : cases) {
        if (*c.text)
            writeText(path(c.name), c.text);
        LoopFile::Info info;
        ASSERT_TRUE(LoopFile::readInfo(path(c.name), info, error)) << c.name << ": " << error;
        EXPECT_EQ(info.beats, c.beats) << c.name;
        EXPECT_EQ(info.takes, c.takes) << c.name;
        DataList<float> row;
        LoopFile::Info loaded;
        ASSERT_TRUE(LoopFile::load(path(c.name), row, error, &loaded)) << c.name << ": " << error;
        EXPECT_EQ(loaded.beats, c.beats) << c.name << ", as loaded";
    }
    LoopFile::Info info;
    EXPECT_FALSE(LoopFile::readInfo(path("missing"), info, error));
    writeText(path("broken"), "<loop><take>");
    EXPECT_FALSE(LoopFile::readInfo(path("broken"), info, error));
}

TEST_F(LoopFileTest, FailedWritesAreReportedAndKeepWhatWasThere)
{
    DataList<float> row;
    row.record(0.5f, 0.5);
    wxString error;
    // A folder stands where the file should go: the write cannot replace it.
    ASSERT_TRUE(wxFileName::Mkdir(path("blocked")));
    EXPECT_FALSE(LoopFile::save(path("blocked"), row, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(wxFileName::DirExists(path("blocked")));
    // The library folder cannot be created below a plain file.
    writeText(m_folder + "/plain", "x");
    // Emptied so that the check below proves the second failure sets its own message, rather than
    // seeing the one left from the first.
    error.clear();
    EXPECT_FALSE(LoopFile::save(m_folder + "/plain/loop.xml", row, error));
    EXPECT_FALSE(error.empty());
}

// Here the parent folder is merely absent, so save creates it. In the test above a plain file
// occupies that place, and save fails.
TEST_F(LoopFileTest, MissingLibraryFolderIsCreatedOnSave)
{
    DataList<float> row;
    row.record(0.5f, 0.5);
    wxString error;
    EXPECT_TRUE(LoopFile::save(m_folder + "/new/loop.xml", row, error)) << error;
    EXPECT_TRUE(wxFileName::FileExists(m_folder + "/new/loop.xml"));
}

// A locale with a decimal comma, built once into a private folder when the system has none.
bool useCommaLocale()
{
    // setlocale returns null and changes nothing when the system lacks the locale. Only then is
    // one built.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        return true;
    // Lies outside the fixture's folder, so TearDown leaves it in place and later runs can skip
    // the localedef step.
    const wxString target = wxFileName::GetTempDir() + "/rondel-test-locale";
    if (!wxFileName::DirExists(target + "/de_DE.UTF-8")) {
        wxFileName::Mkdir(target);
        const wxString command = "localedef -i de_DE -f UTF-8 " + target + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(command.utf8_str()) != 0)
            return false;
    }
    // LOCPATH tells the C library where to look for locales. It is needed only while setlocale
    // loads the data; the chosen locale stays in effect after the variable is removed.
    setenv("LOCPATH", target.utf8_str(), 1);
    const bool ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    return ok;
}

TEST_F(LoopFileTest, FilesFromEitherDecimalSeparatorLoadUnderEitherLocale)
{
    writeText(path("point"), "<loop><take><e t=\"0.500000000\" v=\"0.251969\"/></take></loop>");
    writeText(path("comma"), "<loop><take><e t=\"0,500000\" v=\"0,251969\"/></take></loop>");
    const std::vector<DataSample> expected{{0.5, 0.251969f}};

    // The first pass runs under the locale the process already has, the second after the switch to
    // the decimal comma. Each pass reads both spellings and then saves, and the saved text must
    // have points either way.
    for (const bool comma : {false, true}) {
        if (comma) {
            ASSERT_TRUE(useCommaLocale()) << "no decimal-comma locale could be set up";
        }
        for (const char* name : {"point", "comma"}) {
            DataList<float> row;
            wxString error;
            ASSERT_TRUE(LoopFile::load(path(name), row, error)) << name << ": " << error;
            EXPECT_EQ(samplesOf(row.take(0)), expected) << name << (comma ? " under a comma locale" : "");
        }
        DataList<float> row;
        row.record(32.0f / 127.0f, 0.5);
        wxString error;
        ASSERT_TRUE(LoopFile::save(path("written"), row, error));
        EXPECT_NE(readText(path("written")).find("t=\"0.500000000\" v=\"0.251969\""), std::string::npos)
            << (comma ? "written under a comma locale" : "written under a point locale");
    }
    // LC_NUMERIC applies to the whole process, so once both passes are through it is set back and
    // does not carry over into later tests.
    std::setlocale(LC_NUMERIC, "C");
}

TEST(LoopFileNumbers, ParsesPointAndCommaAndRefusesTheRest)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const std::vector<Case> cases = {
        {"0.5", true, 0.5},     {"0,5", true, 0.5},  {" 1.250000 ", true, 1.25},
        {"-0,25", true, -0.25}, {"+3", true, 3.0},   {"1e3", true, 1000.0},
        {"", false, 0},         {"   ", false, 0},   {"abc", false, 0},
        {"1.5x", false, 0},     {"1,5,0", false, 0}, {"1.5,0", false, 0},
        {"--1", false, 0},      {"1 2", false, 0},
    };
    for (const Case& c : cases) {
        // No case expects -99, so a parse that reports success without storing a result fails the
        // comparison. For refused texts the value is not checked, and the zeros in the table are
        // unused.
        double value = -99.0;
        EXPECT_EQ(LoopFile::parseNumber(c.text, value), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(LoopFileNames, RefusesNamesThatCannotStayInTheLibraryFolder)
{
    const std::vector<std::pair<wxString, bool>> cases = {
        {"Bass line", true},
        {wxString::FromUTF8("\xc3\xbcnicode \xe2\x99\xab"), true},
        {"a.b", true},
        {"", false},
        {"   ", false},
        {"a/b", false},
        {"../escape", false},
        {"..", false},
        {".", false},
        {"back\\slash", false},
        {wxString("tab\there"), false},
        {wxString(300, 'x'), false},
    };
    // checkName returns an empty string for an accepted name and a non-empty one for a refusal,
    // hence the comparison of empty() with ok. Dots alone are no reason to refuse: "a.b" passes,
    // while "." and ".." do not.
    for (const auto& [name, ok] : cases)
        EXPECT_EQ(LoopFile::checkName(name).empty(), ok) << '"' << name << '"';
}

} // namespace
} // namespace rondel
