#include "loop/LoopLibrary.h"

#include "loop/LoopFile.h"

#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace rondel {

namespace {

std::string native(const wxString& path)
{
    const wxCharBuffer name = path.fn_str();
    return std::string(name.data(), name.length());
}

// present: something (a file, a folder, a link, even one that leads nowhere) stands at path.
bool present(const wxString& path)
{
    struct stat status {};
    return ::lstat(native(path).c_str(), &status) == 0;
}

// renameWithoutReplacing: 0, or the error number of the failure. Never replaces a file at to; on
// a file system without that kind of rename the caller has checked that nothing stands there.
int renameWithoutReplacing(const wxString& from, const wxString& to)
{
    const std::string source = native(from);
    const std::string target = native(to);
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    return std::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// why: the error number's text, and what it means for the folder when it cannot be written.
wxString why(int code)
{
    wxString text = wxSysErrorMsgStr(static_cast<unsigned long>(code));
    if (code == EACCES || code == EPERM || code == EROFS)
        text += wxString::Format(_(" (the loop library folder \"%s\" cannot be written)"), LoopFile::libraryFolder());
    return text;
}

// checkPresent: empty when the folder and the loop's file are there, else why not.
wxString checkPresent(const wxString& name)
{
    if (!wxDirExists(LoopFile::libraryFolder()))
        return wxString::Format(_("The loop library folder \"%s\" is gone; nothing was changed."),
                                LoopFile::libraryFolder());
    if (!present(LoopFile::xmlPath(name)))
        return wxString::Format(_("The loop \"%s\" is no longer in the loop library folder \"%s\"."), name,
                                LoopFile::libraryFolder());
    return wxString();
}

} // namespace

bool LoopLibrary::rename(const wxString& from, const wxString& to, wxString& error)
{
    error = LoopFile::checkName(to);
    if (error.empty())
        error = LoopFile::checkName(from);
    if (error.empty())
        error = checkPresent(from);
    if (!error.empty())
        return false;
    if (from == to)
        return true;
    if (present(LoopFile::xmlPath(to))) {
        error = wxString::Format(_("A loop named \"%s\" already exists; choose another name."), to);
        return false;
    }
    // A thumbnail of the new name without its loop would become the renamed loop's picture.
    if (present(LoopFile::pngPath(to))) {
        error = wxString::Format(_("The file \"%s\" is in the way; choose another name."), LoopFile::pngPath(to));
        return false;
    }
    if (const int code = renameWithoutReplacing(LoopFile::xmlPath(from), LoopFile::xmlPath(to)); code != 0) {
        error = wxString::Format(_("The loop \"%s\" could not be renamed: %s."), from, why(code));
        return false;
    }
    if (!present(LoopFile::pngPath(from)))
        return true;
    if (const int code = renameWithoutReplacing(LoopFile::pngPath(from), LoopFile::pngPath(to)); code != 0) {
        // The loop and its picture keep one name: the file goes back.
        renameWithoutReplacing(LoopFile::xmlPath(to), LoopFile::xmlPath(from));
        error = wxString::Format(_("The loop \"%s\" could not be renamed: its thumbnail: %s."), from, why(code));
        return false;
    }
    return true;
}

bool LoopLibrary::remove(const wxString& name, wxString& error, wxString& warning)
{
    warning.clear();
    error = LoopFile::checkName(name);
    if (error.empty())
        error = checkPresent(name);
    if (!error.empty())
        return false;
    if (::unlink(native(LoopFile::xmlPath(name)).c_str()) != 0) {
        error = wxString::Format(_("The loop \"%s\" could not be deleted: %s."), name, why(errno));
        return false;
    }
    const wxString thumbnail = LoopFile::pngPath(name);
    if (present(thumbnail) && ::unlink(native(thumbnail).c_str()) != 0)
        warning = wxString::Format(_("The loop \"%s\" is deleted, but its thumbnail \"%s\" could not be: %s."), name,
                                   thumbnail, why(errno));
    return true;
}

} // namespace rondel
