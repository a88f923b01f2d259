#include "tests/e2e/RondelProcess.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace rondel::e2e {

namespace {

// Compared as a whole string. If the program's title differs in one character, waitForWindow runs
// into its timeout and the window actions return false.
constexpr const char* MainWindowTitle = "Rondel v0.1.3";

// environmentWithHome: this process's environment with HOME replaced by home, the entries of
// extra in place of those of the same name, and without the display's variables unless
// withDisplay. GTK's accessibility bridge is kept off: there is no session bus under the test
// display, and looking for one only slows the start. The program keeps its rows below its home
// (no XDG_STATE_HOME of the test's) and runs without a session manager unless extra names one.
std::vector<std::string> environmentWithHome(const std::filesystem::path& home, const std::vector<std::string>& extra,
                                             bool withDisplay)
{
    std::vector<std::string> own{"HOME=" + home.string(), "NO_AT_BRIDGE=1"};
    own.insert(own.end(), extra.begin(), extra.end());
    const auto named = [](const char* entry, const char* name) {
        return std::strncmp(entry, name, std::strlen(name)) == 0;
    };
    const auto replaced = [&](const char* entry) {
        if (named(entry, "XDG_STATE_HOME=") || named(entry, "NSM_URL="))
            return true;
        if (!withDisplay && (named(entry, "DISPLAY=") || named(entry, "WAYLAND_DISPLAY=")))
            return true;
        return std::any_of(own.begin(), own.end(), [entry](const std::string& mine) {
            const std::size_t name = mine.find('=') + 1;
            return std::strncmp(entry, mine.c_str(), name) == 0;
        });
    };
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!replaced(*entry))
            entries.emplace_back(*entry);
    }
    entries.insert(entries.end(), own.begin(), own.end());
    return entries;
}

// unique_ptr does not call its deleter on null, so a failed XOpenDisplay never reaches
// XCloseDisplay.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

std::optional<long> windowPid(Display* display, Window window)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    // A window without the property still gives Success, but with no items, hence the check of
    // count. Xlib hands items of format 32 over as C longs, even where a long has 64 bits, so the
    // value is read as a long.
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
        pid = *reinterpret_cast<long*>(data);
    }
    // Xlib may allocate data even when the checks above fail, so it is freed apart from them.
    if (data != nullptr)
        XFree(data);
    return pid;
}

std::string windowTitle(Display* display, Window window)
{
    char* name = nullptr;
    std::string title;
    // A window without a name yields an empty title. The name is copied before Xlib's buffer is
    // freed.
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

// mappedWindowsOf: the viewable top-level windows of process pid with their titles. Without a
// window manager the top-level windows are the root window's children.
std::vector<std::pair<Window, std::string>> mappedWindowsOf(Display* display, pid_t pid)
{
    std::vector<std::pair<Window, std::string>> windows;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return windows;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        // windowPid is empty for a window that does not tell its process, and an empty optional
        // equals no pid, so such windows are left out.
        if (windowPid(display, children[i]) == pid)
            windows.emplace_back(children[i], windowTitle(display, children[i]));
    }
    if (children != nullptr)
        XFree(children);
    return windows;
}

// ignoreXErrors: a window may vanish between listing and asking; that is no failure here.
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

std::optional<Window> mainWindowOf(Display* display, pid_t pid)
{
    for (const auto& [window, title] : mappedWindowsOf(display, pid)) {
        if (title == MainWindowTitle)
            return window;
    }
    return std::nullopt;
}

DisplayPtr openDisplay()
{
    // The handler holds for the whole test process and stays set. Xlib's default one would end the
    // process on the first error, for example a BadWindow from a dialog that has just closed.
    XSetErrorHandler(&ignoreXErrors);
    return DisplayPtr(XOpenDisplay(nullptr));
}

// pressChord: the keys of chord pressed together and let go, through the X test extension.
bool pressChord(Display* display, const std::vector<unsigned long>& chord)
{
    // All keys are translated before the first is pressed, so an unknown key returns false with
    // nothing held down.
    std::vector<KeyCode> codes;
    for (const unsigned long key : chord) {
        const KeyCode code = XKeysymToKeycode(display, key);
        if (code == 0)
            return false;
        codes.push_back(code);
    }
    for (const KeyCode code : codes)
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    // Released in reverse order, so a modifier covers the key it modifies: Alt down, h down, h up,
    // Alt up.
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        XTestFakeKeyEvent(display, *code, False, CurrentTime);
    // Sends the buffered events and waits until the server has handled them, so the pause below
    // starts after the keys and not before.
    XSync(display, False);
    // A person's keys come apart; the program sees each chord before the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return true;
}

} // namespace

RondelProcess::RondelProcess(std::filesystem::path home, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& extraEnvironment, bool withDisplay)
    : m_home(std::move(home))
{
    const std::string logFile = (m_home / "rondel.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, m_home.c_str());

    std::string program = RONDEL_EXECUTABLE;
    std::vector<std::string> words = arguments;
    std::vector<char*> argv{program.data()};
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = environmentWithHome(m_home, extraEnvironment, withDisplay);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

RondelProcess::~RondelProcess()
{
    kill();
}

bool RondelProcess::running()
{
    // A child can be reaped only once, and its pid may be reused afterwards, so waitpid is not
    // called again when a status is stored.
    if (m_pid <= 0 || m_status)
        return false;
    int status = 0;
    const pid_t result = waitpid(m_pid, &status, WNOHANG);
    if (result == m_pid) {
        m_status = status;
        return false;
    }
    // 0 means that the child still runs. An error from waitpid counts as not running, with
    // m_status left empty.
    return result == 0;
}

bool RondelProcess::waitForWindow(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    DisplayPtr display = openDisplay();
    if (!display)
        return false;
    // A program that ends early is noticed at once, without sitting out the timeout. The window is
    // looked for before the clock is read, so even a zero timeout gets one look.
    while (running()) {
        if (mainWindowOf(display.get(), m_pid))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

template <class Act> bool RondelProcess::onMainWindow(Act act)
{
    DisplayPtr display = openDisplay();
    if (!display || !running())
        return false;
    const std::optional<Window> window = mainWindowOf(display.get(), m_pid);
    if (!window)
        return false;
    // The result tells only that act made its requests. The sync lets the server handle them, but
    // the program reacts in its own time.
    const bool done = act(display.get(), *window);
    XSync(display.get(), False);
    return done;
}

bool RondelProcess::closeWindow()
{
    return onMainWindow([](Display* display, Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        // Format 32 selects the data.l fields: the first names the protocol, the second the time.
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the X server delivers the event to the client that created the
        // window, whatever events that client has selected.
        return XSendEvent(display, window, False, NoEventMask, &event) != 0;
    });
}

bool RondelProcess::resizeWindow(int width, int height)
{
    return onMainWindow([&](Display* display, Window window) {
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        return true;
    });
}

bool RondelProcess::pressKeys(const std::vector<std::vector<unsigned long>>& chords)
{
    return onMainWindow([&](Display* display, Window window) {
        // Test key events name no window and go to the one with the focus, so the focus must be
        // set and synced before the first chord.
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        // Stops at the first chord that cannot be typed; the chords before it have already reached
        // the program.
        for (const std::vector<unsigned long>& chord : chords)
            if (!pressChord(display, chord))
                return false;
        return true;
    });
}

std::vector<std::string> RondelProcess::windowTitles()
{
    std::vector<std::string> titles;
    DisplayPtr display = openDisplay();
    // An empty list can mean no display or an ended program as well as no shown window.
    if (!display || !running())
        return titles;
    for (const auto& [window, title] : mappedWindowsOf(display.get(), m_pid))
        titles.push_back(title);
    return titles;
}

bool RondelProcess::terminate()
{
    // running() comes first so that no signal goes to a pid that has already been reaped.
    return running() && ::kill(m_pid, SIGTERM) == 0;
}

bool RondelProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // False when the loop ended on a waitpid error, where no status was stored.
    return m_status.has_value();
}

bool RondelProcess::exitedNormally() const
{
    // An end by SIGTERM's default action is not normal here, even when terminate() asked for it:
    // the program must handle the signal and return 0.
    return m_status && WIFEXITED(*m_status) && WEXITSTATUS(*m_status) == 0;
}

std::optional<int> RondelProcess::exitStatus() const
{
    if (!m_status || !WIFEXITED(*m_status))
        return std::nullopt;
    // The stored value is waitpid's packed status, not the exit code: on Linux a return of 3 is
    // kept as 768, and this macro gives back 3.
    return WEXITSTATUS(*m_status);
}

std::string RondelProcess::exitDescription() const
{
    if (!m_status)
        return "still running";
    if (WIFEXITED(*m_status))
        return "exited with status " + std::to_string(WEXITSTATUS(*m_status));
    if (WIFSIGNALED(*m_status))
        return std::string("killed by signal ") + strsignal(WTERMSIG(*m_status));
    return "ended in an unknown way";
}

std::string RondelProcess::log() const
{
    std::ifstream file(m_home / "rondel.log");
    std::ostringstream text;
    // A log file that is missing or empty adds nothing, so the text stays empty.
    text << file.rdbuf();
    std::string result = text.str();
    // Name the other windows the program shows: a dialog that blocks the start is told here.
    if (DisplayPtr display = openDisplay(); display && m_pid > 0 && !m_status) {
        for (const auto& [window, title] : mappedWindowsOf(display.get(), m_pid))
            result += "[window on screen: \"" + title + "\"]\n";
    }
    return result;
}

void RondelProcess::kill()
{
    // Besides testing, running() reaps a child that has already ended and keeps its true status.
    // The wait below may block, since SIGKILL cannot be caught.
    if (!running())
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    if (waitpid(m_pid, &status, 0) == m_pid)
        m_status = status;
}

} // namespace rondel::e2e
