#pragma once
// RondelProcess: the real rondel program as a child process, started in a home folder of the
// test's own: HOME and the working folder are that folder, so its settings are the file .Rondel
// there, its rows are kept in .local/state/rondel there and its loop library is loops/ there. DISPLAY and
// JACK_DEFAULT_SERVER are passed on as the test runs with them; stdout and stderr go to rondel.log in the folder.
//
// Threads: the test thread.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rondel::e2e {

class RondelProcess {
  public:
    // Starts the program with the given command-line arguments, and environment entries
    // ("NAME=value") that replace or add to this process's; started() tells whether the process
    // could be created. withDisplay false starts it with no X display in its environment
    // (DISPLAY and WAYLAND_DISPLAY left out), as on a machine without one.
    explicit RondelProcess(std::filesystem::path home, const std::vector<std::string>& arguments = {},
                           const std::vector<std::string>& environment = {}, bool withDisplay = true);
    // Kills the program (SIGKILL) when it is still running.
    ~RondelProcess();
    RondelProcess(const RondelProcess&) = delete;
    RondelProcess& operator=(const RondelProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // running: the process has not ended yet.
    bool running();

    // waitForWindow: waits until the program's main window is mapped on the display, which it is
    // once its construction (the settings restored included) is over. False when the program
    // ended or the timeout passed first.
    bool waitForWindow(std::chrono::milliseconds timeout);
    // closeWindow: sends the main window the window manager's polite close request
    // (WM_DELETE_WINDOW), as its close box does. False when no such window was found.
    bool closeWindow();
    // resizeWindow: asks the X server to give the main window this size, as a window manager
    // would when the user drags its border. False when no main window was found.
    bool resizeWindow(int width, int height);
    // pressKeys: gives the main window the keyboard focus and types each chord in turn (the keys of
    // a chord held together, for example {XK_Alt_L, XK_h}) through the X server's test extension,
    // as a keyboard would. False when no main window was found or a key has no code.
    bool pressKeys(const std::vector<std::vector<unsigned long>>& chords);
    // windowTitles: the titles of the program's shown top-level windows (its dialogs included).
    std::vector<std::string> windowTitles();

    // terminate: sends SIGTERM.
    bool terminate();
    // waitForExit: true once the process has ended within timeout.
    bool waitForExit(std::chrono::milliseconds timeout);

    // exitedNormally: the process ended by returning 0 from main.
    bool exitedNormally() const;
    // exitStatus: the status the process returned from main; nothing while it runs or when a
    // signal ended it.
    std::optional<int> exitStatus() const;
    // exitDescription: how the process ended, in words, for failure messages.
    std::string exitDescription() const;
    // log: what the program wrote to stdout and stderr so far.
    std::string log() const;

  private:
    // onMainWindow: act(display, main window) on a connection of its own, then a sync; false
    // when the program is not running or shows no main window.
    template <class Act> bool onMainWindow(Act act);
    void kill();

    std::filesystem::path m_home;
    pid_t m_pid = -1;
    std::optional<int> m_status; // waitpid status once the process has ended
};

} // namespace rondel::e2e
