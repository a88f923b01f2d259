#pragma once
// StoredValues: reading the settings store as this program writes it, and the store's whole text.
// A stored text is taken exactly as written: a device name or a controller path may hold a "$"
// that must not be taken for an environment variable. A number is the whole text (blanks around
// it allowed); a flag is 1 or 0.
//
// Threads: the thread that owns the store.

#include <wx/config.h>

#include <optional>
#include <string>

namespace rondel::stored {

// readString: the text under key, or nothing when the key is missing.
std::optional<wxString> readString(wxConfigBase& config, const wxString& key);
// readLong: the number under key, or nothing when the key is missing or holds no number.
std::optional<long> readLong(wxConfigBase& config, const wxString& key);
// readBool: 1 or 0 as the store writes them; anything else gives fallback.
bool readBool(wxConfigBase& config, const wxString& key, bool fallback);
// text: the store's settings as its file would hold them (empty for a store that is no file).
std::string text(wxConfigBase& config);

} // namespace rondel::stored
