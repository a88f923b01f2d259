// The controller map's stored form: SaveControllerMap and LoadControllerMap against a file-backed
// configuration store in a temporary folder, read back through a fresh store from the same file.

#include "mapping/ControllerMap.h"
#include "tests/gui/MapPanelFixture.h"

#include <wx/fileconf.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace rondel {
namespace {

// The trailing slash lets a test append a controller's name directly. storedKeys puts in its own
// "/", so the tests pass it the same path without the slash.
const wxString Base = "MIDI/Controllers/Input/";

using StoredKeys = std::map<std::string, std::string>;

// storedKeys: every entry below path (from the root), by its full key.
StoredKeys storedKeys(wxConfigBase& config, const wxString& path)
{
    StoredKeys keys;
    // wxFileConfig::SetPath creates a group that does not exist, so an absent path must return
    // here. Otherwise this look at the store would itself make the group, and a later HasGroup
    // check would find it.
    if (!config.HasGroup("/" + path))
        return keys;
    const wxString old = config.GetPath();
    config.SetPath("/" + path);
    wxString name;
    long cookie = 0;
    for (bool more = config.GetFirstEntry(name, cookie); more; more = config.GetNextEntry(name, cookie))
        keys[(path + "/" + name).utf8_string()] = config.Read(name, wxString()).utf8_string();
    // Subgroup names are collected first and the old path is restored before the recursion. Both
    // the enumeration and Read work relative to the current path, which the recursive calls
    // change.
    std::vector<wxString> groups;
    for (bool more = config.GetFirstGroup(name, cookie); more; more = config.GetNextGroup(name, cookie))
        groups.push_back(name);
    config.SetPath(old);
    // No entry is lost in the merge, because each key carries its full path: the group Pad below
    // "MIDI/Controllers/Input" yields keys that start with "MIDI/Controllers/Input/Pad/".
    for (const wxString& group : groups)
        keys.merge(storedKeys(config, path + "/" + group));
    return keys;
}

// Tests build a map in the tree or write raw keys, then go through save, reopenStore, clearMap and
// load as needed. Checks on stored keys come after reopenStore, so they see what reached the file
// and not just what the old store held in memory.
class ControllerMapTest : public test::MapPanelFixture {
  protected:
    void SetUp() override
    {
        // "Pad" is the one input device started here, so any other device name in a stored map
        // stands for an absent device.
        startPanels({"Pad"}, {});
        m_folder = std::filesystem::path(test::temporaryFolder().utf8_string()) / "controller-map";
        std::filesystem::create_directories(m_folder);
        openStore();
    }

    void TearDown() override
    {
        // The store goes before the folder: wxFileConfig writes unsaved changes when it is
        // destroyed, which must not happen after its folder is removed.
        m_config.reset();
        std::filesystem::remove_all(m_folder);
        MapPanelFixture::TearDown();
    }

    // reopenStore: writes the store to its file and reads it back into a new store.
    void reopenStore()
    {
        // The flush has to come first, because openStore constructs the new store, which reads the
        // file, before the assignment destroys the old one.
        ASSERT_TRUE(m_config->Flush());
        openStore();
    }

    void openStore()
    {
        // With only the local file in the style flags, no system-wide configuration file can add
        // keys to what the tests read.
        m_config = std::make_unique<wxFileConfig>("", "", wxString::FromUTF8((m_folder / "Rondel").string()), "",
                                                  wxCONFIG_USE_LOCAL_FILE);
    }

    wxTreeCtrl& tree() { return m_input->tree(); }
    wxTreeItemId branch() { return m_input->controllersBranch(); }
    // Returns the new item, so calls can be nested: the innermost makes the controller, the next
    // its channel and the outermost the control.
    wxTreeItemId add(const wxTreeItemId& parent, const wxString& label, int channel, int controller,
                     std::shared_ptr<MidiDevice> device)
    {
        return addItem(tree(), parent, label, channel, controller, std::move(device));
    }
    std::shared_ptr<MidiDevice> pad() { return inputDevice(0); }

    void save() { SaveControllerMap(*m_config, Base, branch(), *m_input); }
    void load() { LoadControllerMap(*m_config, Base, branch(), *m_input); }
    // Emptied between save and load, so that whatever map() shows afterwards came from the store.
    void clearMap() { tree().DeleteChildren(branch()); }
    // In the expected strings an item reads label[channel in effect/channel kept,controller,dev],
    // with its children in braces. "dev" appears when the device is present; without it the first
    // number is 0 while the second keeps the stored channel.
    std::string map() { return mapText(tree(), branch()); }

    std::filesystem::path m_folder;
    std::unique_ptr<wxFileConfig> m_config;
};

TEST_F(ControllerMapTest, EmptyBranchDeletesTheOldMapAndLoadingNothingAddsNothing)
{
    // These keys exist only in the store; the tree branch stays empty, so the save has nothing to
    // write in their place.
    m_config->Write(Base + "Old/Device", "MIDI/IN/Pad");
    m_config->Write(Base + "Old/Channel/Bass/Channel", 3L);
    save();
    reopenStore();
    EXPECT_TRUE(storedKeys(*m_config, "MIDI/Controllers/Input").empty()) << "the old map must be gone";

    load();
    EXPECT_FALSE(tree().ItemHasChildren(branch()));
    EXPECT_FALSE(m_config->HasGroup("MIDI/Controllers/Input")) << "loading an absent map must not create it";
}

TEST_F(ControllerMapTest, KeysAreTheBasePathAndTheNamesJoined)
{
    // The channel's number is stored as a value and its label loses the suffix, so "Bass (3)"
    // becomes the group Bass with Channel 3. The control keeps its whole label as key, with
    // controller 74 as value.
    add(add(add(branch(), "Pad", 0, -1, pad()), "Bass (3)", 3, -1, pad()), "Cutoff", 3, 74, pad());
    save();
    reopenStore();

    EXPECT_EQ(storedKeys(*m_config, "MIDI/Controllers/Input"),
              (StoredKeys{{"MIDI/Controllers/Input/Pad/Device", "MIDI/IN/Pad"},
                          {"MIDI/Controllers/Input/Pad/Channel/Bass/Channel", "3"},
                          {"MIDI/Controllers/Input/Pad/Channel/Bass/Control/Cutoff", "74"}}));
}

TEST_F(ControllerMapTest, ControllerWithoutDeviceSavesAnEmptyDeviceAndUnassignedControls)
{
    // The knob is given controller 7, yet its channel is 0, so -1 is stored. Cutting "CH 0 (0)" at
    // its last space keeps the inner space and leaves "CH 0".
    add(add(add(branch(), "Box", 0, -1, nullptr), "CH 0 (0)", 0, -1, nullptr), "Knob", 0, 7, nullptr);
    save();
    reopenStore();

    EXPECT_EQ(storedKeys(*m_config, "MIDI/Controllers/Input"),
              (StoredKeys{{"MIDI/Controllers/Input/Box/Device", ""},
                          {"MIDI/Controllers/Input/Box/Channel/CH 0/Channel", "0"},
                          {"MIDI/Controllers/Input/Box/Channel/CH 0/Control/Knob", "-1"}}))
        << "a Control without a channel addresses nothing and saves -1";
}

TEST_F(ControllerMapTest, ControlWithoutControllerSavesAndLoadsAsMinusOne)
{
    add(add(add(branch(), "Pad", 0, -1, pad()), "Keys (2)", 2, -1, pad()), "Spare", 2, -1, pad());
    save();
    reopenStore();
    // The default of 0 differs from the expected -1, so a missing entry fails as well.
    EXPECT_EQ(m_config->Read(Base + "Pad/Channel/Keys/Control/Spare", 0L), -1L);

    clearMap();
    load();
    EXPECT_EQ(map(), "Pad[0/0,-1,dev]{Keys (2)[2/2,-1,dev]{Spare[2/2,-1,dev];};};");
}

TEST_F(ControllerMapTest, ChannelsOfOneNameMergeIntoOneGroup)
{
    const auto controller = add(branch(), "Pad", 0, -1, pad());
    // Both labels shorten to "Bass", so the second channel writes 5 over the first one's 3. Low
    // was built on channel 3 and therefore comes back on channel 5, still with controller 10.
    add(add(controller, "Bass (3)", 3, -1, pad()), "Low", 3, 10, pad());
    add(add(controller, "Bass (5)", 5, -1, pad()), "High", 5, 11, pad());
    save();
    reopenStore();
    clearMap();
    load();

    const std::string loaded = map();
    // Either order of the two controls is accepted, since only their being together matters here.
    EXPECT_TRUE(loaded == "Pad[0/0,-1,dev]{Bass (5)[5/5,-1,dev]{High[5/5,11,dev];Low[5/5,10,dev];};};" ||
                loaded == "Pad[0/0,-1,dev]{Bass (5)[5/5,-1,dev]{Low[5/5,10,dev];High[5/5,11,dev];};};")
        << "the last Channel's number wins and the Controls end up together in one Channel: " << loaded;
}

TEST_F(ControllerMapTest, ChannelLabelWithoutSpaceSavesUnderAnEmptyName)
{
    add(add(branch(), "Pad", 0, -1, pad()), "Solo", 4, -1, pad());
    save();
    reopenStore();
    // wxConfig skips the empty part between the two slashes, so this reads the entry Channel
    // directly inside Pad/Channel.
    EXPECT_EQ(m_config->Read(Base + "Pad/Channel//Channel", 0L), 4L);
    EXPECT_FALSE(m_config->HasGroup(Base + "Pad/Channel/Solo")) << "the name is the label before its last space";
}

TEST_F(ControllerMapTest, UnreadableValuesLoadAsNone)
{
    // The device is present, so the zeros expected below come from the bad values and not from a
    // missing device.
    m_config->Write(Base + "Pad/Device", "MIDI/IN/Pad");
    m_config->Write(Base + "Pad/Channel/Text/Channel", "five");
    m_config->Write(Base + "Pad/Channel/Text/Control/Word", "seven");
    m_config->Write(Base + "Pad/Channel/Text/Control/Big", 999L);
    // 17 and -2 lie just outside the usable range on either side: MIDI channels run from 1 to 16,
    // and 0 stands for none.
    m_config->Write(Base + "Pad/Channel/Over/Channel", 17L);
    m_config->Write(Base + "Pad/Channel/Below/Channel", -2L);
    reopenStore();
    load();

    // Searching for pieces leaves the order of the channels open. The brace straight after Big
    // still proves that Word was not loaded.
    const std::string loaded = map();
    EXPECT_NE(loaded.find("Text (0)[0/0,-1,dev]{Big[0/0,-1,dev];}"), std::string::npos)
        << "a channel that is no number loads as 0, a Control that is no number is skipped and one out of "
           "range has no controller: "
        << loaded;
    EXPECT_NE(loaded.find("Over (0)[0/0,-1,dev]"), std::string::npos) << loaded;
    EXPECT_NE(loaded.find("Below (0)[0/0,-1,dev]"), std::string::npos) << loaded;
}

TEST_F(ControllerMapTest, RoundTripKeepsEveryNumberOfAnAbsentDevice)
{
    const StoredKeys stored = {
        {"MIDI/Controllers/Input/Gone/Device", "MIDI/IN/Gone"},
        {"MIDI/Controllers/Input/Gone/Channel/Lead/Channel", "5"},
        {"MIDI/Controllers/Input/Gone/Channel/Lead/Control/Cutoff", "74"},
        {"MIDI/Controllers/Input/Gone/Channel/Lead/Control/Spare", "-1"},
        {"MIDI/Controllers/Input/Gone/Channel/Off/Channel", "0"},
        {"MIDI/Controllers/Input/Pad/Device", "MIDI/IN/Pad"},
        {"MIDI/Controllers/Input/Pad/Channel/Drums/Channel", "10"},
        {"MIDI/Controllers/Input/Pad/Channel/Drums/Control/Kick", "36"},
    };
    for (const auto& [key, value] : stored)
        m_config->Write(wxString::FromUTF8(key), wxString::FromUTF8(value));
    reopenStore();
    load();

    const std::string loaded = map();
    // Lead shows 0/5: no channel in effect without the device, but 5 kept for the next save.
    EXPECT_NE(loaded.find("Gone[0/0,-1]{Lead (5)[0/5,-1]{Cutoff[0/5,74];Spare[0/5,-1];};Off (0)[0/0,-1];}"),
              std::string::npos)
        << "the absent device's items address nothing but keep their numbers: " << loaded;
    EXPECT_NE(loaded.find("Pad[0/0,-1,dev]{Drums (10)[10/10,-1,dev]{Kick[10/10,36,dev];};}"), std::string::npos)
        << "the present device's items are resolved: " << loaded;

    save();
    reopenStore();
    // Cutoff must save 74 although its channel in effect is 0, so the save has to go by the kept
    // channel 5. Comparing the whole set also catches keys that were added or dropped.
    EXPECT_EQ(storedKeys(*m_config, "MIDI/Controllers/Input"), stored);
}

} // namespace
} // namespace rondel
