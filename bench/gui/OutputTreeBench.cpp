// Time to build the output map tree: one output device adds 1 + 16 + 2048 items. The panel handles
// the queued device notices of one and of eight devices, and the tree lays itself out once, as it
// does at start-up. Needs a display (Xvfb).

#include "app/RondelApp.h"
#include "mapping/PanelMidiOutput.h"
#include "midi/MidiSystem.h"
#include "tests/support/InProcessMidiService.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/memconf.h>

#include <cstdio>
#include <memory>
#include <string>

// Leaves main to this program, which builds the app object itself so that it can pass in its own
// service and config.
wxIMPLEMENT_APP_NO_MAIN(rondel::RondelApp);

namespace {

constexpr int MaxDevices = 8;

// No main loop runs here, so queued events are dispatched by hand, then idle passes repeat until
// no handler asks for another.
void handleEverything()
{
    wxTheApp->ProcessPendingEvents();
    while (wxTheApp->ProcessIdle()) {
    }
}

void BuildOutputTree(benchmark::State& state)
{
    const auto devices = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(300, 600));
        auto* panel = new rondel::PanelMidiOutput(frame, wxGetApp().midiSystem());
        frame->Show();
        handleEverything();
        state.ResumeTiming();

        for (unsigned index = 0; index < devices; ++index) {
            // The queue takes ownership of the event, so it is not deleted here.
            auto* event = new wxCommandEvent(rondel::OutputDeviceAddedEvent, panel->GetId());
            event->SetInt(static_cast<int>(rondel::itemkey::outputNotice(index)));
            wxQueueEvent(panel->GetPanelEventHandler(), event);
        }
        handleEverything();
        panel->GetTree()->Update();

        state.PauseTiming();
        // Each device brings 2065 items and 2 more do not depend on the count: 2067 for one
        // device, 16522 for eight.
        if (panel->GetTree()->GetCount() != devices * (1 + 16 + 16 * 128) + 2)
            state.SkipWithError("the tree does not hold every item");
        // Destroy only marks the frame for deletion; the idle pass after it deletes it, outside
        // the timed part and before the next iteration.
        frame->Destroy();
        handleEverything();
        state.ResumeTiming();
    }
}
BENCHMARK(BuildOutputTree)->Arg(1)->Arg(MaxDevices)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    auto service = std::make_shared<rondel::platform::InProcessMidiService>();
    for (int i = 0; i < MaxDevices; ++i)
        service->addOutput("Synth " + std::to_string(i + 1));
    wxApp::SetInstance(new rondel::RondelApp(service, new wxMemoryConfig, rondel::LinkSession::Network::Never));
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "the toolkit did not start (is DISPLAY set to a running X server?)\n");
        return 1;
    }
    wxGetApp().midiSystem().enumerate();
    benchmark::RunSpecifiedBenchmarks();
    wxEntryCleanup();
    return 0;
}
