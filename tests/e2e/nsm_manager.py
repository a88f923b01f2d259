#!/usr/bin/python3
# A scripted NSM session manager for the end-to-end tests: it starts Rondel with NSM_URL naming its
# own OSC socket (127.0.0.1 only; the tests run it in a network namespace of its own), answers the
# announce, sends open with a session folder and a client id, then save, show and hide, and ends
# Rondel as a manager does (SIGTERM), checking every reply the protocol asks for.
#
# Usage: nsm_manager.py SCENARIO ROOT RONDEL
#   session   two Rondels in two sessions: each replies to open and save, its JACK client has the
#             client id as its name, its files appear in its own session folder, it shows and
#             hides its window when asked and ends with status 0
#   bad-path  an open whose folder cannot be created: the error ERR_CREATE_FAILED, and Rondel ends
#   vanish    the manager goes away after the open: Rondel keeps running and ends with status 0
# Exit status 0 when every check held; otherwise the first failed check is printed.

import os
import signal
import subprocess
import sys
import time

import liblo

ERR_CREATE_FAILED = -10
REPLY_TIMEOUT = 30.0


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


class Manager:
    def __init__(self):
        self.server = liblo.Server()
        self.messages = []
        self.server.add_method(None, None, self.on_message)
        self.url = "osc.udp://127.0.0.1:%d/" % self.server.port

    def on_message(self, path, args, types, source):
        self.messages.append((path, list(args), source))

    def wait_for(self, accept, timeout=REPLY_TIMEOUT, what="a message"):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for i, message in enumerate(self.messages):
                if accept(message):
                    del self.messages[i]
                    return message
            self.server.recv(20)
        raise Failed("no %s within %.0f s (got: %s)" % (what, timeout, [m[:2] for m in self.messages]))

    def send(self, address, path, *args):
        self.server.send(address, path, *args)


class Client:
    def __init__(self, manager, rondel, home, session_path, client_id):
        self.manager = manager
        self.home = home
        self.path = session_path
        self.client_id = client_id
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ, NSM_URL=manager.url, HOME=home, NO_AT_BRIDGE="1")
        env.pop("XDG_STATE_HOME", None)
        self.log = open(os.path.join(home, "rondel.log"), "w")
        self.process = subprocess.Popen([rondel, "--midi", "jack"], env=env, stdout=self.log, stderr=self.log, cwd=home)
        self.address = None

    def announce(self):
        path, args, source = self.manager.wait_for(
            lambda m: m[0] == "/nsm/server/announce" and len(m[1]) == 6 and m[1][5] == self.process.pid,
            what="announce from pid %d" % self.process.pid)
        check(args[0] == "Rondel", "the application name is Rondel: %s" % args)
        check(":dirty:" in args[1] and ":optional-gui:" in args[1], "the capabilities are announced: %s" % args[1])
        self.address = source
        self.manager.send(source, "/reply", "/nsm/server/announce", "Welcome", "Scripted manager",
                          ":server-control:optional-gui:")

    def expect_reply(self, to, what):
        path, args, source = self.manager.wait_for(
            lambda m: m[0] in ("/reply", "/error") and m[1] and m[1][0] == to and m[2].port == self.address.port,
            what="reply to " + to)
        check(path == "/reply", "%s is answered with /reply, not %s %s" % (what, path, args))
        return args

    def open(self):
        self.manager.send(self.address, "/nsm/client/open", self.path, "Rondel", self.client_id)
        self.expect_reply("/nsm/client/open", "open")

    def end(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failed("Rondel did not end within 30 s of SIGTERM")
        check(status == 0, "Rondel ended with status %s" % status)

    def output(self):
        self.log.flush()
        with open(os.path.join(self.home, "rondel.log")) as log:
            return log.read()


def jack_clients():
    ports = subprocess.run(["jack_lsp"], capture_output=True, text=True).stdout.split("\n")
    return {port.split(":")[0] for port in ports if ":" in port}


def wait_until(condition, timeout, message):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.05)
    raise Failed(message)


def session(root, rondel):
    manager = Manager()
    clients = []
    for n in (1, 2):
        client_id = "Rondel.nTST%d" % n
        clients.append(Client(manager, rondel, os.path.join(root, "home%d" % n),
                              os.path.join(root, "session%d" % n, client_id), client_id))
    for client in clients:
        client.announce()
        client.open()
        print("open answered by %s" % client.client_id)
    for client in clients:
        wait_until(lambda: client.client_id in jack_clients(), 20,
                   "no JACK client named %s (clients: %s)" % (client.client_id, jack_clients()))
    for client in clients:
        manager.wait_for(lambda m: m[0] == "/nsm/client/gui_is_hidden" and m[2].port == client.address.port,
                         what="gui_is_hidden after the open (a new session starts hidden)")
        manager.send(client.address, "/nsm/client/save")
        client.expect_reply("/nsm/client/save", "save")
        for name in ("settings", os.path.join("state", "rows"), os.path.join("state", "saved")):
            check(os.path.isfile(os.path.join(client.path, name)), "%s is in the session folder after save" % name)
        manager.send(client.address, "/nsm/client/show_optional_gui")
        manager.wait_for(lambda m: m[0] == "/nsm/client/gui_is_shown" and m[2].port == client.address.port,
                         what="gui_is_shown after show")
        manager.send(client.address, "/nsm/client/hide_optional_gui")
        manager.wait_for(lambda m: m[0] == "/nsm/client/gui_is_hidden" and m[2].port == client.address.port,
                         what="gui_is_hidden after hide")
        print("save, show and hide answered by %s" % client.client_id)
    # Nothing of a session lands elsewhere: not in the home folders, not in the other session.
    for client in clients:
        check(not os.path.exists(os.path.join(client.home, ".Rondel")), "no settings in the home folder")
        check(not os.path.exists(os.path.join(client.home, ".local", "state", "rondel")), "no rows in the home folder")
    check(open(os.path.join(clients[0].path, "settings")).read() is not None, "settings readable")
    check(os.path.realpath(clients[0].path) != os.path.realpath(clients[1].path), "two sessions, two folders")
    for client in clients:
        client.end()
        print("%s ended with status 0" % client.client_id)
    for client in clients:
        check(not os.path.exists(os.path.join(client.path, "state", "running")), "a clean end in %s" % client.path)


def bad_path(root, rondel):
    manager = Manager()
    blocker = os.path.join(root, "a-file")
    with open(blocker, "w") as f:
        f.write("not a folder")
    client = Client(manager, rondel, os.path.join(root, "home"), os.path.join(blocker, "Rondel.nBAD1"), "Rondel.nBAD1")
    client.announce()
    manager.send(client.address, "/nsm/client/open", client.path, "Rondel", client.client_id)
    path, args, source = manager.wait_for(lambda m: m[0] in ("/reply", "/error") and m[1][0] == "/nsm/client/open",
                                          what="answer to an open that cannot be made")
    check(path == "/error" and args[1] == ERR_CREATE_FAILED, "the open is refused with ERR_CREATE_FAILED: %s %s"
          % (path, args))
    try:
        status = client.process.wait(30)
    except subprocess.TimeoutExpired:
        client.process.kill()
        raise Failed("Rondel did not end after the open it could not make")
    check(status != 0, "Rondel ended with a status that says it failed: %s" % status)
    check(not os.path.exists(os.path.join(client.home, ".Rondel")), "nothing was written in the home folder")
    print("the open was refused with %d and Rondel ended with status %d" % (args[1], status))


def vanish(root, rondel):
    manager = Manager()
    client = Client(manager, rondel, os.path.join(root, "home"), os.path.join(root, "session", "Rondel.nVAN1"),
                    "Rondel.nVAN1")
    client.announce()
    client.open()
    address = client.address
    manager.server.free()
    # Rondel goes on without its manager: it still runs a while later and still ends cleanly.
    time.sleep(3)
    check(client.process.poll() is None, "Rondel still runs after its manager went away")
    client.end()
    print("Rondel ran on after its manager went away and ended with status 0")


def main():
    scenario, root, rondel = sys.argv[1:4]
    scenarios = {"session": session, "bad-path": bad_path, "vanish": vanish}
    try:
        scenarios[scenario](root, rondel)
    except Failed as failure:
        print("FAILED: %s" % failure)
        for home in sorted(os.listdir(root)):
            log = os.path.join(root, home, "rondel.log")
            if os.path.isfile(log):
                print("--- %s\n%s" % (log, open(log).read()))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
