#pragma once
// StateKeeper: keeps the rows and the settings safe while the program runs. At start it takes the
// state folder (StateFolder) and, when the last run did not end cleanly (a crash, a kill, a power
// cut), reads the rows it left and restores them (RowKeeping), setting aside a file it cannot
// read; after a clean end the rows start empty, as they always have. While it runs, every GUI tick looks whether a row
// changed (RowKeeping::Marks) and, when one did, hands a snapshot to the background writer, at most every MinInterval,
// so the rows file is on the disk within about a second of any change; the settings are looked at once a second and
// written the same way when they changed. At a clean end (and at a session manager's save) everything is written at
// once and waited for.
//
// Under a session manager (session set) the rows file is the running copy; the rows the session
// saved are in the saved file. A session opened after a clean end takes the saved rows (what was
// not saved is dropped, as the manager asked); after an unclean end it takes the running copy.
// dirty tells whether the rows differ from those saved.
//
// Threads: GUI thread; the writer's reports reach the GUI thread through the notice.

#include "app/RowKeeping.h"
#include "state/RowSnapshot.h"
#include "state/StateFolder.h"
#include "state/StateWriter.h"

#include <wx/string.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rondel {

class Row;

class StateKeeper {
  public:
    // MinInterval: the least time between two snapshots handed to the writer while rows change.
    static constexpr double MinInterval = 0.25;
    // SettingsInterval: how often the settings are looked at.
    static constexpr double SettingsInterval = 1.0;
    // FlushTimeout: how long a save waits for the disk.
    static constexpr std::chrono::milliseconds FlushTimeout{10000};

    struct Options {
        std::filesystem::path folder;       // the state folder
        std::filesystem::path settingsFile; // the settings file, written through the writer
        bool fresh = false;                 // --fresh
        bool session = false;               // under a session manager
    };
    // Notice: a message for the user (status bar and stderr), on the GUI thread.
    using Notice = std::function<void(const wxString& text)>;
    // SettingsText: the settings as they stand, as the file would hold them.
    using SettingsText = std::function<std::string()>;

    explicit StateKeeper(Options options);
    ~StateKeeper();

    void setNotice(Notice notice) { m_notice = std::move(notice); }
    // setDirtyHandler: told whenever the rows start or stop differing from those saved (session).
    void setDirtyHandler(std::function<void(bool dirty)> handler) { m_dirtyHandler = std::move(handler); }

    // restore: takes the folder and restores rows from what the last run left. secondsPerBeat
    // comes in as the tempo running now and goes out as the tempo kept (0 when none). Tells what
    // it did through the notice.
    void restore(const std::vector<Row*>& rows, double& secondsPerBeat);
    // watch: a GUI tick; secondsPerBeat is the internal clock's tempo, settings gives the
    // settings' text (called at most once a SettingsInterval). now: steady seconds.
    void watch(const std::vector<Row*>& rows, double secondsPerBeat, const SettingsText& settings, double now);
    // save: writes the rows and the settings now (under a session, as its saved rows too) and
    // waits for the disk; false with the reason in why when a write failed.
    bool save(const std::vector<Row*>& rows, double secondsPerBeat, const SettingsText& settings, std::string& why);
    // finish: the clean end: save, then the folder is let go as cleanly ended.
    bool finish(const std::vector<Row*>& rows, double secondsPerBeat, const SettingsText& settings);

    bool keeping() const { return m_folder && m_folder->owned(); }
    const std::filesystem::path& folder() const { return m_options.folder; }
    // writer: the background writer (tests, benchmarks).
    StateWriter& writer() { return m_writer; }

  private:
    // collectChanged: refreshes the kept snapshot of every row whose marks moved; true when any did.
    bool collectChanged(const std::vector<Row*>& rows, double secondsPerBeat);
    void submitRows();
    void submitSettings(const std::string& text);
    void tell(const wxString& text);
    void updateDirty();
    // readRows: the snapshot in file, or nothing (a missing file; a file set aside, told).
    std::optional<LooperSnapshot> readRows(const std::filesystem::path& file);

    Options m_options;
    Notice m_notice;
    std::function<void(bool)> m_dirtyHandler;
    std::unique_ptr<StateFolder> m_folder;
    LooperSnapshot m_snapshot;                             // the rows as last collected
    std::vector<std::optional<RowKeeping::Marks>> m_marks; // per row, the marks at the last collection
    std::optional<LooperSnapshot> m_saved;                 // under a session: the rows last saved
    bool m_pending = false;                                // rows changed since the last hand-over
    double m_lastSubmit = -1e300;
    double m_lastSettings = -1e300;
    std::string m_settingsText; // the settings last handed to the writer
    bool m_dirty = false;
    StateWriter m_writer;
};

} // namespace rondel
