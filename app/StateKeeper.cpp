#include "app/StateKeeper.h"

#include "looper/Row.h"
#include "state/AtomicFile.h"
#include "state/StateFile.h"

#include <wx/app.h>
#include <wx/intl.h>

#include <cstdio>

namespace rondel {

namespace {

wxString fromPath(const std::filesystem::path& path)
{
    return wxString::FromUTF8(path.string());
}

wxString loopsText(unsigned loops)
{
    return wxString::Format(wxPLURAL("%u loop", "%u loops", loops), loops);
}

} // namespace

StateKeeper::StateKeeper(Options options)
    : m_options(std::move(options))
    , m_writer([this](const std::filesystem::path& path, bool ok, const std::string& why) {
        // On the writer's thread: the message goes to the GUI thread.
        const wxString text =
            ok ? wxString::Format(_("%s is written again"), fromPath(path))
               : wxString::Format(_("Cannot keep %s safe: %s"), fromPath(path.filename()), wxString::FromUTF8(why));
        if (wxTheApp)
            wxTheApp->CallAfter([this, text] { tell(text); });
        else
            std::fprintf(stderr, "Rondel: %s\n", static_cast<const char*>(text.utf8_str()));
    })
{
}

StateKeeper::~StateKeeper() = default;

void StateKeeper::tell(const wxString& text)
{
    std::fprintf(stderr, "Rondel: %s\n", static_cast<const char*>(text.utf8_str()));
    std::fflush(stderr);
    if (m_notice)
        m_notice(text);
}

std::optional<LooperSnapshot> StateKeeper::readRows(const std::filesystem::path& file)
{
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        return std::nullopt;
    std::string bytes;
    std::string why;
    StateFile::Read read;
    if (AtomicFile::read(file, StateFile::maxSize, bytes, why)) {
        read = StateFile::parse(bytes);
    } else {
        read.status = StateFile::Status::Damaged;
        read.problem = why;
    }
    if (read.status == StateFile::Status::Ok)
        return std::move(read.snapshot);
    // Never overwritten: a file this program cannot take is kept aside for whoever can.
    const std::filesystem::path aside =
        StateFolder::setAside(file, read.status == StateFile::Status::Newer ? "newer" : "damaged");
    tell(wxString::Format(_("The rows kept from the last run could not be restored (%s); the file is kept as %s"),
                          wxString::FromUTF8(read.problem), aside.empty() ? fromPath(file) : fromPath(aside)));
    return std::nullopt;
}

void StateKeeper::restore(const std::vector<Row*>& rows, double& secondsPerBeat)
{
    const double running = secondsPerBeat;
    secondsPerBeat = 0.0;
    m_folder = std::make_unique<StateFolder>(m_options.folder);
    const StateFolder::Opened opened = m_folder->open();
    switch (opened) {
    case StateFolder::Opened::Busy:
        tell(wxString::Format(_("Another Rondel keeps its rows in %s: the rows of this one are not kept"),
                              fromPath(m_options.folder)));
        break;
    case StateFolder::Opened::Failed:
        tell(wxString::Format(_("The rows are not kept: %s"), wxString::FromUTF8(m_folder->problem())));
        break;
    case StateFolder::Opened::Ready:
    case StateFolder::Opened::Unclean:
        break;
    }
    std::optional<LooperSnapshot> kept;
    if (keeping()) {
        const std::filesystem::path rowsFile = m_folder->rowsFile();
        if (m_options.session) {
            m_saved = readRows(m_folder->savedFile());
            // After a clean end what the session saved holds; after a crash, the running copy.
            kept = opened == StateFolder::Opened::Unclean ? readRows(rowsFile) : m_saved;
            if (!kept && opened == StateFolder::Opened::Unclean)
                kept = m_saved;
        } else if (opened == StateFolder::Opened::Unclean) {
            // After a clean end the rows start empty, as they always have: the performer closed
            // the program. After a crash or a power cut they come back as they were.
            kept = readRows(rowsFile);
        }
        if (m_options.fresh && kept) {
            std::error_code error;
            const std::filesystem::path aside =
                std::filesystem::exists(rowsFile, error) ? StateFolder::setAside(rowsFile, "before-fresh") : "";
            tell(wxString::Format(_("Started with empty rows; the rows of the last run are kept as %s"),
                                  aside.empty() ? fromPath(rowsFile) : fromPath(aside)));
            kept.reset();
        }
    }

    m_snapshot.rows.assign(rows.size(), {});
    if (kept) {
        unsigned refused = 0;
        for (std::size_t i = 0; i < rows.size() && i < kept->rows.size(); ++i) {
            if (!RowKeeping::apply(kept->rows[i], *rows[i]))
                ++refused;
        }
        secondsPerBeat = kept->secondsPerBeat;
        // Rows without a loop come back quietly (their settings are all there is to them).
        if (const unsigned loops = kept->loopCount(); loops > 0 || refused > 0) {
            wxString text = wxString::Format(_("Restored %s from the last run"), loopsText(loops));
            if (opened == StateFolder::Opened::Unclean)
                text += _(", which did not end cleanly");
            if (refused > 0)
                text += wxString::Format(_(" (%u rows could not take theirs)"), refused);
            tell(text);
        }
    }
    // What the rows hold now is what the folder holds: nothing to write until something changes.
    m_marks.assign(rows.size(), std::nullopt);
    collectChanged(rows, kept && kept->secondsPerBeat > 0.0 ? kept->secondsPerBeat : running);
    m_pending = false;
    // A session that saved nothing yet starts clean with what the rows hold now.
    if (m_options.session && !m_saved)
        m_saved = m_snapshot;
    m_dirty = false;
    updateDirty();
}

bool StateKeeper::collectChanged(const std::vector<Row*>& rows, double secondsPerBeat)
{
    bool changed = false;
    m_marks.resize(rows.size());
    m_snapshot.rows.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RowKeeping::Marks now = RowKeeping::marks(*rows[i]);
        if (m_marks[i] == now)
            continue;
        m_marks[i] = now;
        RowSnapshot row = RowKeeping::collect(*rows[i]);
        if (row != m_snapshot.rows[i]) {
            m_snapshot.rows[i] = std::move(row);
            changed = true;
        }
    }
    if (secondsPerBeat != m_snapshot.secondsPerBeat) {
        m_snapshot.secondsPerBeat = secondsPerBeat;
        changed = true;
    }
    return changed;
}

void StateKeeper::submitRows()
{
    if (!keeping())
        return;
    m_pending = false;
    m_writer.submit(m_folder->rowsFile(), [snapshot = m_snapshot] { return StateFile::format(snapshot); });
    updateDirty();
}

void StateKeeper::submitSettings(const std::string& text)
{
    if (m_options.settingsFile.empty() || text == m_settingsText)
        return;
    m_settingsText = text;
    m_writer.submit(m_options.settingsFile, [text] { return text; });
}

void StateKeeper::watch(const std::vector<Row*>& rows, double secondsPerBeat, const SettingsText& settings, double now)
{
    if (collectChanged(rows, secondsPerBeat))
        m_pending = true;
    if (m_pending && now >= m_lastSubmit + MinInterval) {
        m_lastSubmit = now;
        submitRows();
    }
    if (settings && now >= m_lastSettings + SettingsInterval) {
        m_lastSettings = now;
        submitSettings(settings());
    }
}

bool StateKeeper::save(const std::vector<Row*>& rows, double secondsPerBeat, const SettingsText& settings,
                       std::string& why)
{
    collectChanged(rows, secondsPerBeat);
    if (keeping()) {
        submitRows();
        if (m_options.session) {
            m_writer.submit(m_folder->savedFile(), [snapshot = m_snapshot] { return StateFile::format(snapshot); });
            m_saved = m_snapshot;
        }
    }
    if (settings) {
        m_settingsText.clear();
        submitSettings(settings());
    }
    const bool done = m_writer.flush(FlushTimeout);
    const bool ok = done && m_writer.lastFlushOk();
    if (!done)
        why = "the disk did not take the files in time";
    else if (!ok)
        why = "a file could not be written (see the messages before)";
    updateDirty();
    return ok;
}

bool StateKeeper::finish(const std::vector<Row*>& rows, double secondsPerBeat, const SettingsText& settings)
{
    std::string why;
    const bool ok = save(rows, secondsPerBeat, settings, why);
    if (m_folder)
        m_folder->markClean();
    return ok;
}

void StateKeeper::updateDirty()
{
    if (!m_options.session)
        return;
    const bool dirty = m_saved && !(*m_saved == m_snapshot);
    if (dirty == m_dirty)
        return;
    m_dirty = dirty;
    if (m_dirtyHandler)
        m_dirtyHandler(dirty);
}

} // namespace rondel
