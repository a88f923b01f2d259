#pragma once
// StateFolder: the folder the rows are kept in between runs, owned by one running program at a
// time. The folder is $XDG_STATE_HOME/rondel, else ~/.local/state/rondel; with a settings file of
// its own (--settings FILE) the program keeps them beside it, in FILE.state. It holds:
//   rows      the rows as the latest write left them (StateFile)
//   saved     the rows as a session manager last asked to save them (only under one)
//   running   present while a program runs here; still there at the next start means the last
//             run did not end cleanly. A lock on it keeps a second program out.
// A file that cannot be read as ours is set aside under a name that says why and when, never
// overwritten.
//
// Threads: the GUI thread (start-up, the clean end); the file names from any thread.

#include <filesystem>
#include <string>

namespace rondel {

class StateFolder {
  public:
    // locate: the folder for a settings file named settingsFile (empty: the program's default
    // settings), with the values of XDG_STATE_HOME and HOME (either may be empty).
    static std::filesystem::path locate(const std::string& settingsFile, const std::string& xdgStateHome,
                                        const std::string& home);
    // locate: the same with this process's environment.
    static std::filesystem::path locate(const std::string& settingsFile);

    enum class Opened {
        Ready,   // the folder is ours; the last run ended cleanly (or there was none)
        Unclean, // the folder is ours; the last run did not end cleanly
        Busy,    // another running program holds the folder
        Failed,  // the folder cannot be created or used (problem says why)
    };

    explicit StateFolder(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    ~StateFolder();
    StateFolder(const StateFolder&) = delete;
    StateFolder& operator=(const StateFolder&) = delete;

    // open: creates the folder when missing and takes it for this program.
    Opened open();
    // problem: why open failed.
    const std::string& problem() const { return m_problem; }
    // owned: open took the folder (Ready or Unclean).
    bool owned() const { return m_lock >= 0; }
    // markClean: this run ends cleanly: the running mark goes, and so does the lock.
    void markClean();

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path rowsFile() const { return m_path / "rows"; }
    std::filesystem::path savedFile() const { return m_path / "saved"; }

    // setAside: renames file to "<file>.<why>-<local date and time>" (a number added when that
    // exists); the new name, or an empty path when the rename failed.
    static std::filesystem::path setAside(const std::filesystem::path& file, const std::string& why);

  private:
    std::filesystem::path m_path;
    std::string m_problem;
    int m_lock = -1;
};

} // namespace rondel
