#include "app/HeadlessRun.h"

#include "app/MidiStatus.h"
#include "app/RondelApp.h"
#include "app/StatusPrint.h"
#include "loop/RowState.h"
#include "looper/Looper.h"
#include "looper/StoredValues.h"
#include "midi/MidiSystem.h"
#include "platform/SteadyClock.h"
#include "timing/LastGoodPeriod.h"
#include "timing/MidiClock.h"
#include "timing/TimeBase.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rondel::HeadlessRun {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the flags are set from a signal handler and a service thread");
std::atomic<bool> terminationRequested{false};
std::atomic<bool> portsChanged{false};

extern "C" void onHeadlessTermination(int)
{
    terminationRequested.store(true, std::memory_order_relaxed);
}

void onPortsChanged(void*)
{
    portsChanged.store(true, std::memory_order_relaxed);
}

constexpr auto housekeepingPeriod = std::chrono::milliseconds(40);

double steadySeconds()
{
    return std::chrono::duration<double>(platform::steadyNow().time_since_epoch()).count();
}

// settingsText: the looper's settings written to config, as its file would hold them.
std::string settingsText(const Looper& looper, wxConfigBase& config)
{
    looper.saveSettings(config);
    looper.saveTempoSettings(config);
    return stored::text(config);
}

} // namespace

int run(const StartOptions& options, const StateKeeper::Options& keeping)
{
    struct sigaction action {};
    action.sa_handler = onHeadlessTermination;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // main held them while the program started; one that came meanwhile is answered now.
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);

    const std::unique_ptr<wxConfigBase> config(RondelApp::createConfig(options.settingsFile));
    MidiSystem system(platform::createSystemMidiService(options.midi, options.jackServer), TimeBase::instance());
    system.enumerate();
    system.service().setPortsChangedNotice(&onPortsChanged, nullptr);
    if (system.inputCount() == 0 && system.outputCount() == 0)
        std::fprintf(stderr, "No MIDI ports: the looper runs and waits for ports to appear\n");

    StatusPrint status(options.printStatus ? stdout : nullptr);
    bool kept = true;
    {
        Looper looper(system);
        looper.loadSettings(*config);
        looper.loadTempoSettings(*config);
        std::vector<Row*> rows;
        for (int i = 0; i < Looper::rowCount; ++i)
            rows.push_back(&looper.row(i));
        StateKeeper keeper(keeping);
        keeper.setNotice([&status](const wxString& text) {
            std::fprintf(stderr, "%s\n", text.utf8_string().c_str());
            status.message(steadySeconds(), text);
        });
        MidiClock& clock = system.internalClock();
        double secondsPerBeat = clock.secondsPerBeat();
        keeper.restore(rows, secondsPerBeat);
        if (secondsPerBeat > 0.0)
            clock.setSecondsPerBeat(secondsPerBeat);
        const auto settings = [&] { return settingsText(looper, *config); };
        looper.start();
        std::fprintf(stderr, "Running without a window: %s\n",
                     looper.drive() == Looper::Drive::AudioCycle ? "the rows step with the audio cycle"
                                                                 : "the rows step on the looper's own thread");

        std::array<RowState, Looper::rowCount> shown{};
        LastGoodPeriod shownPeriod;
        auto next = platform::steadyNow();
        while (!terminationRequested.load(std::memory_order_relaxed)) {
            next += housekeepingPeriod;
            std::this_thread::sleep_until(next);
            if (portsChanged.exchange(false, std::memory_order_relaxed))
                system.refresh();
            looper.housekeep();
            const double seconds = steadySeconds();
            for (int i = 0; i < Looper::rowCount; ++i) {
                const RowState state = rowState(looper.row(i).engine().situation());
                if (state == shown[static_cast<std::size_t>(i)])
                    continue;
                shown[static_cast<std::size_t>(i)] = state;
                status.rowState(seconds, i + 1, rowStateText(state));
            }
            const double bpm = 60.0 / shownPeriod(looper.secondsPerBeat());
            const wxString tempo = wxString::Format("BPM: %0.2f", bpm);
            status.tempoLine(seconds, tempo, tempo);
            if (looper.tempoSource() == TempoSource::Link)
                status.linkLine(seconds, MidiStatus::linkText(MidiStatus::linkOf(looper.linkSession().state())));
            keeper.watch(rows, clock.secondsPerBeat(), settings, seconds);
        }

        looper.stop();
        clock.stop();
        clock.clearDestinations();
        kept = keeper.finish(rows, clock.secondsPerBeat(), settings);
    }
    system.service().setPortsChangedNotice(nullptr, nullptr);
    system.clearDevices();
    return config->Flush() && kept ? 0 : 1;
}

} // namespace rondel::HeadlessRun
