// Renaming and deleting library loops: what each does to the folder, and that every refusal and
// failure leaves the folder exactly as it was.

#include "loop/LoopLibrary.h"
#include "loop/LoopFile.h"

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/init.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace rondel {
namespace {

namespace fs = std::filesystem;
using Files = std::set<std::string>;

class LoopLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / ("rondel-library-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        LoopFile::setLibraryFolder(wxString::FromUTF8(m_folder.string()));
    }
    void TearDown() override
    {
        LoopFile::setLibraryFolder(wxString());
        fs::permissions(m_folder, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(m_folder);
    }

    // create: each file with its own name as content ("a.xml" holds "a.xml").
    void create(const Files& files) const
    {
        for (const std::string& name : files)
            std::ofstream(m_folder / name) << name;
    }
    // files: every entry of the folder, each with the content it holds ("b.xml=a.xml" for a file
    // that was a.xml), so a test sees a renamed file and not only its name.
    Files files() const
    {
        Files found;
        for (const auto& entry : fs::directory_iterator(m_folder)) {
            std::ifstream in(entry.path());
            std::string content;
            std::getline(in, content);
            const std::string name = entry.path().filename().string();
            found.insert(content == name ? name : name + "=" + content);
        }
        return found;
    }

    wxInitializer m_wx;
    fs::path m_folder;
};

struct RenameCase {
    const char* name;
    Files before;
    const char* from;
    const char* to;
    Files after;       // equal to before when the rename is refused
    const char* error; // a part of the message; empty for none
};

std::ostream& operator<<(std::ostream& out, const RenameCase& c)
{
    return out << c.name;
}

class LoopRename : public LoopLibraryTest, public testing::WithParamInterface<RenameCase> {};

TEST_P(LoopRename, RenamesTheLoopAndItsThumbnailOrChangesNothing)
{
    const RenameCase& c = GetParam();
    create(c.before);
    wxString error;
    const bool renamed = LoopLibrary::rename(wxString::FromUTF8(c.from), wxString::FromUTF8(c.to), error);
    EXPECT_EQ(renamed, *c.error == '\0') << error;
    EXPECT_TRUE(error.Contains(wxString::FromUTF8(c.error))) << error;
    EXPECT_EQ(files(), c.after);
}

const std::vector<RenameCase> renameCases{
    {"ToAFreeName",
     {"a.xml", "a.png", "ab.xml", "notes.txt"},
     "a",
     "b",
     {"b.xml=a.xml", "b.png=a.png", "ab.xml", "notes.txt"},
     ""},
    {"WithoutAThumbnail", {"a.xml"}, "a", "b c", {"b c.xml=a.xml"}, ""},
    {"ToItsOwnName", {"a.xml", "a.png"}, "a", "a", {"a.xml", "a.png"}, ""},
    {"ToAnExistingLoop",
     {"a.xml", "a.png", "b.xml", "b.png"},
     "a",
     "b",
     {"a.xml", "a.png", "b.xml", "b.png"},
     "already exists"},
    {"OntoAStrayThumbnail", {"a.xml", "b.png"}, "a", "b", {"a.xml", "b.png"}, "in the way"},
    {"WithASlash", {"a.xml", "a.png"}, "a", "x/y", {"a.xml", "a.png"}, "\"/\""},
    {"WithDots", {"a.xml", "a.png"}, "a", "../a", {"a.xml", "a.png"}, "\"/\""},
    {"ToNothing", {"a.xml"}, "a", "  ", {"a.xml"}, "Enter a name"},
    {"OfALoopThatIsGone", {"b.xml"}, "a", "c", {"b.xml"}, "no longer"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoopRename, testing::ValuesIn(renameCases),
                         [](const testing::TestParamInfo<RenameCase>& info) { return std::string(info.param.name); });

TEST_F(LoopLibraryTest, DeletesTheLoopAndItsThumbnailAndNothingElse)
{
    create({"a.xml", "a.png", "ab.xml", "a.txt", "a.png.old", "b.xml"});
    wxString error;
    wxString warning;
    EXPECT_TRUE(LoopLibrary::remove("a", error, warning)) << error;
    EXPECT_TRUE(warning.empty()) << warning;
    EXPECT_EQ(files(), (Files{"ab.xml", "a.txt", "a.png.old", "b.xml"}));
    EXPECT_TRUE(LoopLibrary::remove("b", error, warning)) << "a loop without a thumbnail: " << error;
    EXPECT_EQ(files(), (Files{"ab.xml", "a.txt", "a.png.old"}));

    for (const char* name : {"a", "../ab", ""}) {
        EXPECT_FALSE(LoopLibrary::remove(name, error, warning)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    EXPECT_EQ(files(), (Files{"ab.xml", "a.txt", "a.png.old"})) << "a refused delete changed the folder";
}

TEST_F(LoopLibraryTest, AFolderThatVanishedIsSaidAndNotMadeAgain)
{
    create({"a.xml", "a.png"});
    fs::remove_all(m_folder);
    wxString error;
    wxString warning;
    EXPECT_FALSE(LoopLibrary::rename("a", "b", error));
    EXPECT_TRUE(error.Contains("is gone")) << error;
    EXPECT_FALSE(LoopLibrary::remove("a", error, warning));
    EXPECT_TRUE(error.Contains("is gone")) << error;
    EXPECT_FALSE(fs::exists(m_folder)) << "the folder was made again";
    fs::create_directories(m_folder);
}

// asUnprivileged: what may be run as a user the folder's permissions hold: the test's own user,
// or, when that is root (which no permission stops), a child process as the user nobody. The
// result is the text of the error (with a leading "!" when the operation succeeded).
std::string asUnprivileged(const std::function<std::string()>& act)
{
    if (::geteuid() != 0)
        return act();
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return "!no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string result = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? act() : "!could not become nobody";
        const ssize_t written = ::write(pipeEnds[1], result.data(), result.size());
        ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

TEST_F(LoopLibraryTest, AReadOnlyFolderIsSaidAndKeepsEveryFile)
{
    create({"a.xml", "a.png"});
    fs::permissions(m_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(m_folder, fs::perms::owner_write, fs::perm_options::remove);
    const std::string renamed = asUnprivileged([] {
        wxString error;
        return LoopLibrary::rename("a", "b", error) ? std::string("!renamed") : error.utf8_string();
    });
    EXPECT_NE(renamed.find("cannot be written"), std::string::npos) << renamed;
    const std::string deleted = asUnprivileged([] {
        wxString error;
        wxString warning;
        return LoopLibrary::remove("a", error, warning) ? std::string("!deleted") : error.utf8_string();
    });
    EXPECT_NE(deleted.find("cannot be written"), std::string::npos) << deleted;
    EXPECT_EQ(files(), (Files{"a.xml", "a.png"}));
}

} // namespace
} // namespace rondel
