#include "loop/LoopFile.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>
#include <wx/xml/xml.h>

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace rondel {

namespace {

// The longest file name the usual Linux file systems take, in bytes.
constexpr std::size_t maxFileNameBytes = 255;

bool readDocument(wxInputStream& stream, wxXmlDocument& document, wxString& error)
{
    // The toolkit would report a parse error in a dialog of its own; the caller reports instead.
    wxLogNull quiet;
    // The root is tested too because loadDocument dereferences it without a check.
    if (!document.Load(stream) || !document.GetRoot()) {
        error = _("The loop file is not a readable loop.");
        return false;
    }
    return true;
}

LoopFile::Info infoOf(const wxXmlDocument& document)
{
    LoopFile::Info info;
    unsigned long beats = 0;
    if (document.GetRoot()->GetAttribute("beats").ToULong(&beats) && beats >= 1 && beats <= 64)
        info.beats = static_cast<unsigned>(beats);
    for (const wxXmlNode* node = document.GetRoot()->GetChildren(); node && info.takes < DataList<float>::takeLimit;
         node = node->GetNext())
        ++info.takes;
    return info;
}

// openDocument: the loop file at path parsed; false with a message in error.
bool openDocument(const wxString& path, wxXmlDocument& document, wxString& error)
{
    if (!wxFileName::FileExists(path)) {
        error = wxString::Format(_("There is no loop file \"%s\"."), path);
        return false;
    }
    const wxULongLong size = wxFileName::GetSize(path);
    if (size == wxInvalidSize || size > wxULongLong(LoopFile::maxFileSize)) {
        error = wxString::Format(_("The loop file \"%s\" is too large."), path);
        return false;
    }
    wxFileInputStream stream(path);
    if (!stream.IsOk()) {
        error = wxString::Format(_("Cannot read the loop file \"%s\"."), path);
        return false;
    }
    return readDocument(stream, document, error);
}

bool loadDocument(const wxXmlDocument& document, DataList<float>& buffer, LoopFile::Info* info)
{
    if (info)
        *info = infoOf(document);
    std::vector<std::vector<DataSample>> takes;
    for (const wxXmlNode* node = document.GetRoot()->GetChildren(); node && takes.size() < DataList<float>::takeLimit;
         node = node->GetNext()) {
        std::vector<DataSample>& samples = takes.emplace_back();
        for (const wxXmlNode* e = node->GetChildren(); e; e = e->GetNext()) {
            wxString tText;
            wxString vText;
            double t = 0.0;
            double v = 0.0;
            // "nan" and "inf" parse, but no recording holds them: such a sample is skipped like an
            // unreadable one.
            if (e->GetAttribute("t", &tText) && e->GetAttribute("v", &vText) && LoopFile::parseNumber(tText, t) &&
                LoopFile::parseNumber(vText, v) && std::isfinite(t) && std::isfinite(static_cast<float>(v)))
                samples.push_back({t, static_cast<float>(v)});
        }
    }
    for (std::size_t i = 0; i < takes.size(); ++i)
        buffer.take(static_cast<unsigned>(i)).load(std::move(takes[i]));
    return true;
}

// A function-local static, built on the first call, so it is ready however early in start-up the
// folder is set or read.
wxString& chosenLibraryFolder()
{
    static wxString folder;
    return folder;
}

} // namespace

wxString LoopFile::libraryFolder()
{
    const wxString& chosen = chosenLibraryFolder();
    return chosen.empty() ? wxString(defaultLibraryFolder) : chosen;
}

void LoopFile::setLibraryFolder(const wxString& folder)
{
    chosenLibraryFolder() = folder;
}

wxString LoopFile::checkName(const wxString& name)
{
    if (name.empty() || name.Strip(wxString::both).empty())
        return _("Enter a name for the loop.");
    if (name.find_first_of("/\\") != wxString::npos)
        return _("A loop name cannot contain \"/\" or \"\\\".");
    // Two dots are refused anywhere, so "a..b" fails as well; a single dot fails when it is the
    // whole name.
    if (name == "." || name.Contains(".."))
        return _("A loop name cannot contain \"..\".");
    for (const wxUniChar c : name) {
        if (c < 0x20 || c == 0x7F)
            return _("A loop name cannot contain control characters.");
    }
    // The limit counts UTF-8 bytes including the extension, which leaves 251 for the name: 125
    // two-byte letters give 254 and pass, 126 give 256 and fail. The picture's extension is
    // equally long, so its name fits too.
    const wxScopedCharBuffer utf8 = (name + ".xml").utf8_str();
    if (utf8.length() > maxFileNameBytes)
        return _("The loop name is too long.");
    return wxString();
}

wxString LoopFile::xmlPath(const wxString& name)
{
    return libraryFolder() + "/" + name + ".xml";
}

wxString LoopFile::pngPath(const wxString& name)
{
    return libraryFolder() + "/" + name + ".png";
}

wxString LoopFile::formatNumber(double value, int decimals)
{
    // The toolkit's own formatting follows the C library's locale; to_chars never does.
    std::array<char, 400> text{};
    // The largest double has 309 digits before the point; with a sign, the point and nine decimals
    // that makes 320 characters, inside the 400. A larger decimals could overrun the buffer, which
    // to_chars reports as an error.
    const auto [end, ec] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return "0";
    return wxString::FromAscii(text.data(), static_cast<std::size_t>(end - text.data()));
}

bool LoopFile::parseNumber(const wxString& text, double& value)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    std::string s(utf8.data(), utf8.length());
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return false;
    s = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
    // from_chars accepts a minus sign but no leading plus.
    if (s.front() == '+')
        s.erase(0, 1);
    // A lone comma becomes the decimal point: "0,5" reads as 0.5. "1,234.5" and "1,2,3" are
    // refused because the comma might be grouping digits.
    const auto comma = s.find(',');
    if (comma != std::string::npos) {
        if (s.find('.') != std::string::npos || s.find(',', comma + 1) != std::string::npos)
            return false;
        s[comma] = '.';
    }
    double parsed = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
    // Text left over after the number, as in "0.5x", fails the whole parse; value is written on
    // success alone.
    if (ec != std::errc() || end != s.data() + s.size())
        return false;
    value = parsed;
    return true;
}

bool LoopFile::save(const wxString& path, const DataList<float>& buffer, wxString& error, unsigned beats)
{
    wxLogNull quiet;
    const wxFileName file(path);
    if (!file.DirExists() && !wxFileName::Mkdir(file.GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL)) {
        error = wxString::Format(_("Cannot create the folder \"%s\"."), file.GetPath());
        return false;
    }

    wxXmlDocument document;
    auto* root = new wxXmlNode(wxXML_ELEMENT_NODE, "loop");
    document.SetRoot(root);
    if (beats >= 1 && beats <= 64)
        root->AddAttribute("beats", wxString::Format("%u", beats));
    wxXmlNode* lastTake = nullptr;
    for (unsigned i = 0; i < DataList<float>::takeLimit; ++i) {
        const DataLoop<float>& take = buffer.take(i);
        if (take.size() == 0)
            continue;
        auto* takeNode = new wxXmlNode(wxXML_ELEMENT_NODE, "take");
        root->InsertChildAfter(takeNode, lastTake);
        lastTake = takeNode;
        wxXmlNode* lastSample = nullptr;
        take.visit([&](const DataSample& sample) {
            auto* e = new wxXmlNode(wxXML_ELEMENT_NODE, "e");
            e->AddAttribute("t", formatNumber(sample.t, positionDecimals));
            e->AddAttribute("v", formatNumber(static_cast<double>(sample.v)));
            takeNode->InsertChildAfter(e, lastSample);
            lastSample = e;
        });
    }

    wxTempFileOutputStream stream(path);
    if (!stream.IsOk() || !document.Save(stream, 1) || !stream.Commit()) {
        stream.Discard();
        error = wxString::Format(_("Cannot write the loop file \"%s\"."), path);
        return false;
    }
    return true;
}

bool LoopFile::load(const wxString& path, DataList<float>& buffer, wxString& error, Info* info)
{
    wxLogNull quiet;
    wxXmlDocument document;
    if (!openDocument(path, document, error))
        return false;
    return loadDocument(document, buffer, info);
}

bool LoopFile::loadFromMemory(const void* data, std::size_t size, DataList<float>& buffer, wxString& error, Info* info)
{
    if (size > maxFileSize) {
        error = _("The loop file is too large.");
        return false;
    }
    wxMemoryInputStream stream(data, size);
    wxXmlDocument document;
    if (!readDocument(stream, document, error))
        return false;
    return loadDocument(document, buffer, info);
}

bool LoopFile::readInfo(const wxString& path, Info& info, wxString& error)
{
    wxLogNull quiet;
    wxXmlDocument document;
    if (!openDocument(path, document, error))
        return false;
    info = infoOf(document);
    return true;
}

} // namespace rondel
