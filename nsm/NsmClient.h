#pragma once
// NsmClient: the program's side of a session manager that speaks the NSM protocol over OSC
// (New Session Manager, RaySession, Agordejo): the announce with the capabilities the program has,
// the open that names the session's folder and the JACK client name, and afterwards save, show
// and hide of the window, with the program's replies and its dirty / clean and shown / hidden
// reports. Quit is no message: the manager sends SIGTERM, which the program answers with a clean
// end.
//
// Every message goes out from the one socket the announce left from, as the protocol asks, and
// only to the manager's address. The socket is bound to the manager's own address (127.0.0.1 for
// a manager on this machine), so nothing listens on any other network.
//
// Threads: connect on the main thread before anything else starts; the handlers run on the
// client's own thread (they should only hand the work on); the reports and replies may be sent
// from any thread (they are queued to the client's thread).

#include <lo/lo_types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace rondel {

class NsmClient {
  public:
    // The protocol's error codes the program replies with.
    static constexpr int ErrGeneral = -1;
    static constexpr int ErrNotNow = -8;
    static constexpr int ErrCreateFailed = -10;
    // How long connect waits for the manager's answer to the announce, and then for the open.
    static constexpr std::chrono::milliseconds AnnounceTimeout{5000};
    static constexpr std::chrono::milliseconds OpenTimeout{10000};

    struct Session {
        std::string path;           // the folder (or file stem) the program keeps the session's files in
        std::string displayName;    // the name the manager shows
        std::string clientId;       // the JACK client name to use
        std::string managerName;    // the manager, as it names itself
        bool managerHasGui = false; // it answers show and hide (":optional-gui:")
    };
    struct Handlers {
        std::function<void()> save;                // reply with replySave once written
        std::function<void(bool show)> showWindow; // report the result with windowShown
    };

    // connect: announces the program (applicationName, capabilities such as ":dirty:optional-gui:",
    // executable) to the manager at url and waits for its answer and its open. Null, with the reason
    // in problem, when url is no OSC address, the manager does not answer in time or refuses the
    // program; the program then runs as without a manager.
    static std::unique_ptr<NsmClient> connect(const std::string& url, const std::string& applicationName,
                                              const std::string& capabilities, const std::string& executable,
                                              std::string& problem);
    ~NsmClient();
    NsmClient(const NsmClient&) = delete;
    NsmClient& operator=(const NsmClient&) = delete;

    const Session& session() const { return m_session; }
    void setHandlers(Handlers handlers);

    // replyOpen, replySave: the answer to the open and to a save; code 0 for success.
    void replyOpen(int code, const std::string& message);
    void replySave(int code, const std::string& message);
    // dirty: the program holds changes the session has not saved (or no longer does).
    void dirty(bool dirty);
    // windowShown: the window is now shown (or hidden).
    void windowShown(bool shown);
    // flush: waits until what was queued so far has been sent, at most timeout.
    bool flush(std::chrono::milliseconds timeout);

  private:
    struct Outgoing {
        std::string path;
        std::string types;
        std::string text1;
        int number = 0;
        std::string text2;
    };
    struct Lo;

    NsmClient();
    void run();
    void queue(Outgoing message);
    void sendNow(const Outgoing& message);
    static int onMessage(const char* path, const char* types, lo_arg** argv, int argc, lo_message message, void* self);

    std::unique_ptr<Lo> m_lo;
    Session m_session;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    Handlers m_handlers;
    std::deque<Outgoing> m_outgoing;
    std::size_t m_queued = 0;
    std::size_t m_sent = 0;
    bool m_announced = false; // the manager answered the announce
    bool m_refused = false;   // it refused the program
    std::string m_refusal;
    bool m_opened = false; // the open arrived
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace rondel
