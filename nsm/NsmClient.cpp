#include "nsm/NsmClient.h"

#include <lo/lo.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace rondel {

namespace {

constexpr int ApiMajor = 1;
constexpr int ApiMinor = 1;
// How long the client's thread waits for a message before it sends what was queued.
constexpr int PollMs = 10;

std::string text(const char* types, lo_arg** argv, int argc, int index)
{
    if (index >= argc || (types[index] != 's' && types[index] != 'S'))
        return {};
    // A string argument starts where its argument does; liblo aligns arguments to 4 bytes only, so
    // the address is read as the bytes it is, not through the 8-byte union.
    return reinterpret_cast<const char*>(argv[index]);
}

} // namespace

struct NsmClient::Lo {
    lo_address manager = nullptr;
    lo_server server = nullptr;
    ~Lo()
    {
        if (server)
            lo_server_free(server);
        if (manager)
            lo_address_free(manager);
    }
};

NsmClient::NsmClient()
    : m_lo(std::make_unique<Lo>())
{
}

NsmClient::~NsmClient()
{
    if (m_thread.joinable()) {
        flush(std::chrono::milliseconds(1000));
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_thread.join();
    }
}

std::unique_ptr<NsmClient> NsmClient::connect(const std::string& url, const std::string& applicationName,
                                              const std::string& capabilities, const std::string& executable,
                                              std::string& problem)
{
    std::unique_ptr<NsmClient> client(new NsmClient());
    Lo& lo = *client->m_lo;
    // A URL liblo cannot read, or one of another protocol than UDP (the one nsmd speaks).
    if (lo_url_get_protocol_id(url.c_str()) != LO_UDP || !(lo.manager = lo_address_new_from_url(url.c_str())) ||
        !lo_address_get_hostname(lo.manager) || !lo_address_get_port(lo.manager)) {
        problem = "NSM_URL \"" + url + "\" is not an OSC address over UDP";
        return nullptr;
    }
    // Our socket on the manager's own address only (its numeric form: a name would be looked up).
    char* host = lo_url_get_hostname(url.c_str());
    std::string bindTo = host ? host : "";
    std::free(host);
    if (bindTo == "localhost")
        bindTo = "127.0.0.1";
    lo.server = lo_server_new_multicast_iface(nullptr, nullptr, nullptr, bindTo.c_str(), nullptr);
    if (!lo.server) {
        problem = "cannot open a socket to the session manager at " + url;
        return nullptr;
    }
    lo_server_add_method(lo.server, nullptr, nullptr, &NsmClient::onMessage, client.get());
    client->m_thread = std::thread([c = client.get()] { c->run(); });

    client->queue({"/nsm/server/announce", "sssiii", applicationName, 0, capabilities + "\n" + executable});
    std::unique_lock lock(client->m_lock);
    if (!client->m_changed.wait_for(lock, AnnounceTimeout, [&] { return client->m_announced || client->m_refused; })) {
        problem = "the session manager at " + url + " did not answer";
        return nullptr;
    }
    if (client->m_refused) {
        problem = "the session manager refused the program: " + client->m_refusal;
        return nullptr;
    }
    if (!client->m_changed.wait_for(lock, OpenTimeout, [&] { return client->m_opened; })) {
        problem = "the session manager at " + url + " sent no session to open";
        return nullptr;
    }
    return client;
}

void NsmClient::setHandlers(Handlers handlers)
{
    std::lock_guard lock(m_lock);
    m_handlers = std::move(handlers);
}

void NsmClient::replyOpen(int code, const std::string& message)
{
    if (code == 0)
        queue({"/reply", "ss", "/nsm/client/open", 0, message});
    else
        queue({"/error", "sis", "/nsm/client/open", code, message});
}

void NsmClient::replySave(int code, const std::string& message)
{
    if (code == 0)
        queue({"/reply", "ss", "/nsm/client/save", 0, message});
    else
        queue({"/error", "sis", "/nsm/client/save", code, message});
}

void NsmClient::dirty(bool dirty)
{
    queue({dirty ? "/nsm/client/is_dirty" : "/nsm/client/is_clean", "", "", 0, ""});
}

void NsmClient::windowShown(bool shown)
{
    queue({shown ? "/nsm/client/gui_is_shown" : "/nsm/client/gui_is_hidden", "", "", 0, ""});
}

bool NsmClient::flush(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_lock);
    const std::size_t target = m_queued;
    return m_changed.wait_for(lock, timeout, [&] { return m_sent >= target || m_stopping; });
}

void NsmClient::queue(Outgoing message)
{
    std::lock_guard lock(m_lock);
    m_outgoing.push_back(std::move(message));
    ++m_queued;
}

void NsmClient::sendNow(const Outgoing& message)
{
    lo_message out = lo_message_new();
    if (message.path == "/nsm/server/announce") {
        // The capabilities and the executable travel in text2, one per line.
        const std::string capabilities = message.text2.substr(0, message.text2.find('\n'));
        const std::string executable = message.text2.substr(message.text2.find('\n') + 1);
        lo_message_add_string(out, message.text1.c_str());
        lo_message_add_string(out, capabilities.c_str());
        lo_message_add_string(out, executable.c_str());
        lo_message_add_int32(out, ApiMajor);
        lo_message_add_int32(out, ApiMinor);
        lo_message_add_int32(out, static_cast<int>(::getpid()));
    } else if (message.types == "ss") {
        lo_message_add_string(out, message.text1.c_str());
        lo_message_add_string(out, message.text2.c_str());
    } else if (message.types == "sis") {
        lo_message_add_string(out, message.text1.c_str());
        lo_message_add_int32(out, message.number);
        lo_message_add_string(out, message.text2.c_str());
    }
    // A manager that went away: the message is lost, nothing waits for it.
    lo_send_message_from(m_lo->manager, m_lo->server, message.path.c_str(), out);
    lo_message_free(out);
}

void NsmClient::run()
{
    for (;;) {
        lo_server_recv_noblock(m_lo->server, PollMs);
        std::unique_lock lock(m_lock);
        while (!m_outgoing.empty()) {
            const Outgoing message = std::move(m_outgoing.front());
            m_outgoing.pop_front();
            lock.unlock();
            sendNow(message);
            lock.lock();
            ++m_sent;
        }
        m_changed.notify_all();
        if (m_stopping)
            return;
    }
}

int NsmClient::onMessage(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self)
{
    auto& client = *static_cast<NsmClient*>(self);
    const std::string name = path ? path : "";
    std::unique_lock lock(client.m_lock);
    if (name == "/reply" && text(types, argv, argc, 0) == "/nsm/server/announce") {
        client.m_session.managerName = text(types, argv, argc, 2);
        client.m_session.managerHasGui = text(types, argv, argc, 3).find(":optional-gui:") != std::string::npos;
        client.m_announced = true;
    } else if (name == "/error" && text(types, argv, argc, 0) == "/nsm/server/announce") {
        client.m_refused = true;
        client.m_refusal = text(types, argv, argc, 2);
    } else if (name == "/nsm/client/open" && argc >= 3) {
        if (client.m_opened) {
            // Only one open without :switch:; a second one is answered, not followed.
            lock.unlock();
            client.replyOpen(ErrNotNow, "Rondel opens one session per start");
            return 0;
        }
        client.m_session.path = text(types, argv, argc, 0);
        client.m_session.displayName = text(types, argv, argc, 1);
        client.m_session.clientId = text(types, argv, argc, 2);
        client.m_opened = !client.m_session.path.empty() && !client.m_session.clientId.empty();
    } else if (name == "/nsm/client/save") {
        const auto save = client.m_handlers.save;
        lock.unlock();
        if (save)
            save();
        else
            client.replySave(ErrNotNow, "Rondel is still starting");
        return 0;
    } else if (name == "/nsm/client/show_optional_gui" || name == "/nsm/client/hide_optional_gui") {
        const auto show = client.m_handlers.showWindow;
        lock.unlock();
        if (show)
            show(name == "/nsm/client/show_optional_gui");
        return 0;
    }
    lock.unlock();
    client.m_changed.notify_all();
    return 0;
}

} // namespace rondel
