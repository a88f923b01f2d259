#pragma once
// StateWriter: writes files in the background, each through AtomicFile, so that the thread that
// asks never waits for the disk. Requests for one file coalesce: a file asked for again before its
// write began is written once, with the latest contents. The contents are made on the writer's
// thread (a snapshot formatted there), not on the thread that asks.
//
// A write that fails is told once through the report (with the reason), and again only after a
// write of that file succeeded in between; the writer keeps going, and the next request tries
// again.
//
// Threads: submit, flush and the destructor on one thread (the GUI thread); the contents and the
// report run on the writer's own thread. Nothing here is called from the audio, tick or MIDI paths.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace rondel {

class StateWriter {
  public:
    using Contents = std::function<std::string()>;
    // Report: a write of path failed (ok false, why says how) or succeeded again after a failure.
    using Report = std::function<void(const std::filesystem::path& path, bool ok, const std::string& why)>;

    explicit StateWriter(Report report = {});
    // Writes what is still asked for, then stops the thread.
    ~StateWriter();
    StateWriter(const StateWriter&) = delete;
    StateWriter& operator=(const StateWriter&) = delete;

    // submit: path is to hold what contents gives, made and written soon (at once when the writer
    // is idle). Never waits for a write.
    void submit(const std::filesystem::path& path, Contents contents);
    // flush: waits until everything submitted so far is written (or failed); false when timeout
    // passed first. lastFlushOk: whether each of those writes succeeded.
    bool flush(std::chrono::milliseconds timeout);
    bool lastFlushOk() const;
    // writes: the files written so far (each successful write once).
    std::size_t writes() const;

  private:
    void run();

    Report m_report;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::filesystem::path, Contents> m_pending;
    std::map<std::filesystem::path, bool> m_failing; // paths whose last write failed
    std::size_t m_submitted = 0;
    std::size_t m_finished = 0;
    std::size_t m_writes = 0;
    bool m_flushOk = true;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace rondel
