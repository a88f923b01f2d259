#pragma once
// HeadlessRun: the program without a window (--no-gui), for a stage box with no screen. It builds
// the MIDI system and the looper, loads the stored settings (the rows' bindings and settings, the
// global buttons, the tempo source, the clock input and destinations, the feedback routes), starts
// the looper and then only keeps house every 40 ms: ports that came or went are listed afresh,
// and with --print-status each row's new state and the tempo go to stdout. Controllers are the
// only interface. The rows are kept as with a window (StateKeeper): after a run that did not end
// cleanly they come back, and every change is on the disk within about a second. SIGTERM and
// SIGINT save the rows and the settings and end the run with status 0.
//
// A settings file that cannot be read or holds damaged values runs with the defaults for what is
// damaged (the store skips unreadable lines); a machine without a MIDI system runs with no ports
// and says so on stderr (ports that appear later are listed).
//
// Threads: the main thread; the looper steps on its own driving thread.

#include "app/CommandLine.h"
#include "app/StateKeeper.h"

namespace rondel::HeadlessRun {

// run: runs until a termination signal, keeping the rows as keeping says; returns the exit status
// (0 once the rows and the settings are saved, 1 when they could not be written).
int run(const StartOptions& options, const StateKeeper::Options& keeping);

} // namespace rondel::HeadlessRun
