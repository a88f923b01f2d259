#pragma once
// FakeRowControls: the controls of a row as plain values, for driving a ControlEngine without a
// window. It records every toggle request and every value sent with its time, in order. deliverPosted plays the
// part of the GUI thread: it applies the requests to the pressed states and runs the engine's Rec
// handler as the Rec toggle's event would.
//
// Threads: the pressed states and slider values from any thread; the request and send logs are
// guarded, so a tick on another thread may write them while the test reads them.

#include "loop/ControlEngine.h"
#include "loop/RowControls.h"
#include "midi/ControllerBinding.h"
#include "timing/TimeBase.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace rondel::test {

class FakeRowControls : public RowControls {
  public:
    // Sent: one value handed to the output, with the time it must leave.
    struct Sent {
        int value;
        double time;
        bool operator==(const Sent&) const = default;
    };

    struct Request {
        Toggle toggle;
        bool on;
        bool operator==(const Request&) const = default;
    };

    FakeRowControls()
    {
        // Room enough that logging never allocates inside a tick.
        m_requests.reserve(4096);
        m_sent.reserve(1 << 16);
        m_lights.reserve(4096);
    }

    void press(Toggle toggle, bool on) { m_pressed[index(toggle)].store(on); }
    void setSlider(Slider slider, int value) { m_sliders[index(slider)].store(value); }
    void setInputPath(int index, std::string path) { m_paths.at(static_cast<std::size_t>(index)) = std::move(path); }

    // takeRequests: the toggle requests made since the last call, in order.
    std::vector<Request> takeRequests()
    {
        std::lock_guard lock(m_lock);
        std::vector<Request> requests(m_requests.begin(), m_requests.end());
        m_requests.clear();
        return requests;
    }
    // deliverPosted: applies the requests made so far, as the toggles would on the GUI thread;
    // returns them.
    std::vector<Request> deliverPosted(ControlEngine& engine)
    {
        std::vector<Request> requests = takeRequests();
        for (const Request& request : requests) {
            press(request.toggle, request.on);
            if (request.toggle == Toggle::Rec)
                engine.recToggled(request.on);
        }
        return requests;
    }
    // sent: the values handed over, in order; sentAt the same with their times.
    std::vector<int> sent() const
    {
        std::lock_guard lock(m_lock);
        std::vector<int> values;
        for (const Sent& s : m_sent)
            values.push_back(s.value);
        return values;
    }
    std::vector<Sent> sentAt() const
    {
        std::lock_guard lock(m_lock);
        return {m_sent.begin(), m_sent.end()};
    }
    void clearSent()
    {
        std::lock_guard lock(m_lock);
        m_sent.clear();
    }

    bool isPressed(Toggle toggle) const override { return m_pressed[index(toggle)].load(); }
    void postToggle(Toggle toggle, bool on) override
    {
        std::lock_guard lock(m_lock);
        m_requests.push_back({toggle, on});
    }
    int sliderValue(Slider slider) const override { return m_sliders[index(slider)].load(); }
    void sendAt(int value, double time) override
    {
        std::lock_guard lock(m_lock);
        m_sent.push_back({value, time});
    }
    std::string inputPath(int index) const override { return m_paths.at(static_cast<std::size_t>(index)); }
    void recFeedbackAt(int value, double time) override
    {
        std::lock_guard lock(m_lock);
        m_lights.push_back({value, time});
    }
    // lights: what Rec's light was asked to show, in order, since the last call.
    std::vector<Sent> takeLights()
    {
        std::lock_guard lock(m_lock);
        std::vector<Sent> lights(m_lights.begin(), m_lights.end());
        m_lights.clear();
        return lights;
    }

  private:
    static std::size_t index(Toggle toggle) { return static_cast<std::size_t>(toggle); }
    static std::size_t index(Slider slider) { return static_cast<std::size_t>(slider); }

    std::array<std::atomic<bool>, 5> m_pressed{};
    std::array<std::atomic<int>, 3> m_sliders{sliderStart(Slider::OutputMin), sliderStart(Slider::OutputMax),
                                              sliderStart(Slider::Mix)};
    mutable std::mutex m_lock;
    std::vector<Request> m_requests;
    std::vector<Sent> m_sent;
    std::vector<Sent> m_lights;
    std::array<std::string, 2> m_paths;
};

// BoundRowControls: the fake whose output goes through a real output binding, at the time base's
// points of the engine's times.
class BoundRowControls : public FakeRowControls {
  public:
    BoundRowControls(ControllerBinding& output, TimeBase& timeBase)
        : m_output(output)
        , m_timeBase(timeBase)
    {
    }
    void sendAt(int value, double time) override { m_output.sendControllerValueAt(value, m_timeBase.pointAt(time)); }

  private:
    ControllerBinding& m_output;
    TimeBase& m_timeBase;
};

} // namespace rondel::test
