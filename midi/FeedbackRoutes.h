#pragma once
// FeedbackRoutes: which output port carries the feedback for the controllers of each input port.
// By default an input's feedback goes to the output of the same name (one client with both
// directions, as on ALSA); the user may route it to another output (on JACK a controller's two
// directions are two ports with different names). Senders of feedback listen for route changes,
// so they move to the new output and send their states there.
//
// Threads: GUI thread only.

#include "midi/Listeners.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rondel {

class MidiSystem;
class MidiOutputDevice;

class FeedbackRoutes {
  public:
    explicit FeedbackRoutes(MidiSystem& system)
        : m_system(system)
    {
    }
    FeedbackRoutes(const FeedbackRoutes&) = delete;
    FeedbackRoutes& operator=(const FeedbackRoutes&) = delete;

    // setRoute: the output named output carries the feedback of input; an empty output goes back
    // to the default. Calls the listeners with the input's device when the route changed.
    void setRoute(const std::string& input, const std::string& output);
    // route: the output name chosen for input; empty when none was chosen.
    std::string route(const std::string& input) const;
    // outputFor: the output device that carries input's feedback: the chosen one, or the one of
    // the same name; empty when there is none.
    std::shared_ptr<MidiOutputDevice> outputFor(const std::string& input) const;

    // addListener / removeListener: called with the input device whose route changed.
    void addListener(const DeviceListener& listener);
    void removeListener(const DeviceListener& listener);

  private:
    MidiSystem& m_system;
    std::map<std::string, std::string> m_routes;
    std::vector<DeviceListener> m_listeners;
};

} // namespace rondel
