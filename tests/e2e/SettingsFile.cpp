/*
 * Writes and reads the settings file through wxFileConfig, turning a flat map into the store's
 * tree of groups and back. A key is a path with slashes: write() passes it on whole and the store
 * files it under its groups, while read() walks the groups and joins the names again.
 * missingOrChanged compares two such maps for a test's failure message.
 */
#include "tests/e2e/SettingsFile.h"

#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/log.h>

#include <functional>
#include <memory>

namespace rondel::e2e {

namespace {

// The file store needs the toolkit's base library initialised; once for the test binary.
void initialiseToolkit()
{
    // Built on the first call and kept until the process ends; later calls do nothing.
    static wxInitializer initializer;
}

// openStore: the file store on path. A damaged file is read as the program reads it, without the
// toolkit's complaints: a line without a key trips one of its assertions, which here would only
// print.
std::unique_ptr<wxFileConfig> openStore(const std::filesystem::path& path)
{
    initialiseToolkit();
    wxLogNull quiet;
    // The assertion handler is process-wide. It is off only while the constructor parses the file,
    // then put back so that later assertions are still reported.
    const wxAssertHandler_t handler = wxSetAssertHandler(nullptr);
    auto store = std::make_unique<wxFileConfig>("Rondel", wxEmptyString, wxString::FromUTF8(path.string()),
                                                wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    wxSetAssertHandler(handler);
    return store;
}

std::string utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

} // namespace

SettingsFile::SettingsFile(const std::filesystem::path& home)
    : m_path(home / ".Rondel")
{
}

bool SettingsFile::write(const Settings& settings) const
{
    std::error_code ignored;
    // The store loads an existing file first, so without the removal old entries would remain
    // beside the new ones.
    std::filesystem::remove(m_path, ignored);
    auto store = openStore(m_path);
    for (const auto& [key, value] : settings) {
        if (!store->Write(wxString::FromUTF8(key), wxString::FromUTF8(value)))
            return false;
    }
    // The entries reach the disk here, so a file that cannot be written shows up as false.
    return store->Flush();
}

Settings SettingsFile::read() const
{
    Settings settings;
    if (!exists())
        return settings;
    auto store = openStore(m_path);
    // Values come back as stored: a text such as $HOME is not replaced by the variable's value.
    store->SetExpandEnvVars(false);
    const std::function<void(const wxString&)> readGroup = [&](const wxString& group) {
        store->SetPath(group);
        wxString name;
        long cookie = 0;
        for (bool more = store->GetFirstEntry(name, cookie); more; more = store->GetNextEntry(name, cookie)) {
            wxString value;
            store->Read(name, &value);
            // Group "/MIDI/Clock" with entry "IsInput" gives "MIDI/Clock/IsInput"; an entry in the
            // root keeps its bare name.
            settings[utf8((group == "/" ? wxString() : group.Mid(1) + "/") + name)] = utf8(value);
        }
        // Listing follows the store's current path, which the recursion moves, so the child names
        // are gathered before descending.
        std::vector<wxString> groups;
        for (bool more = store->GetFirstGroup(name, cookie); more; more = store->GetNextGroup(name, cookie))
            groups.push_back(name);
        for (const wxString& child : groups)
            readGroup((group == "/" ? wxString() : group) + "/" + child);
        // The children have moved the path, so it is set back to this group before returning.
        store->SetPath(group);
    };
    readGroup("/");
    return settings;
}

std::string missingOrChanged(const Settings& expected, const Settings& actual)
{
    std::string report;
    // Only expected keys are checked: extra ones in actual go unreported, and an empty report
    // means that all expected values match.
    for (const auto& [key, value] : expected) {
        const auto found = actual.find(key);
        if (found == actual.end())
            report += "  " + key + ": missing, expected \"" + value + "\"\n";
        else if (found->second != value)
            report += "  " + key + ": \"" + found->second + "\", expected \"" + value + "\"\n";
    }
    return report;
}

} // namespace rondel::e2e
