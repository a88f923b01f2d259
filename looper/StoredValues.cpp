#include "looper/StoredValues.h"

#include <wx/fileconf.h>
#include <wx/mstream.h>

namespace rondel::stored {

std::optional<wxString> readString(wxConfigBase& config, const wxString& key)
{
    const bool expanding = config.IsExpandingEnvVars();
    config.SetExpandEnvVars(false);
    wxString value;
    const bool found = config.Read(key, &value);
    config.SetExpandEnvVars(expanding);
    if (!found)
        return std::nullopt;
    return value;
}

std::optional<long> readLong(wxConfigBase& config, const wxString& key)
{
    std::optional<wxString> text = readString(config, key);
    long value = 0;
    if (!text || !text->Trim(true).Trim(false).ToLong(&value))
        return std::nullopt;
    return value;
}

bool readBool(wxConfigBase& config, const wxString& key, bool fallback)
{
    const std::optional<long> value = readLong(config, key);
    if (!value || (*value != 0 && *value != 1))
        return fallback;
    return *value == 1;
}

std::string text(wxConfigBase& config)
{
    auto* file = dynamic_cast<wxFileConfig*>(&config);
    wxMemoryOutputStream out;
    if (!file || !file->Save(out, wxConvUTF8))
        return {};
    std::string text(out.GetLength(), '\0');
    out.CopyTo(text.data(), text.size());
    return text;
}

} // namespace rondel::stored
