#pragma once
// ControllerListener and DeviceListener: bound member-function callbacks. A listener is a target
// object and a function; two listeners are equal when both are equal. Calling one allocates
// nothing. Make one with ControllerListener::of<&Class::member>(object).

#include <memory>

namespace rondel {

class MidiDevice;

struct ControllerListener {
    using Function = void (*)(void* target, const std::shared_ptr<MidiDevice>& device, int channel, int controller,
                              int value, double time);
    void* target = nullptr;
    Function function = nullptr;

    template <auto Member, class T> static ControllerListener of(T* object)
    {
        return {object, [](void* t, const std::shared_ptr<MidiDevice>& d, int ch, int cc, int v, double time) {
                    (static_cast<T*>(t)->*Member)(d, ch, cc, v, time);
                }};
    }
    void operator()(const std::shared_ptr<MidiDevice>& d, int ch, int cc, int v, double time) const
    {
        function(target, d, ch, cc, v, time);
    }
    bool operator==(const ControllerListener&) const = default;
};

struct DeviceListener {
    using Function = void (*)(void* target, const std::shared_ptr<MidiDevice>& device);
    void* target = nullptr;
    Function function = nullptr;

    template <auto Member, class T> static DeviceListener of(T* object)
    {
        return {object, [](void* t, const std::shared_ptr<MidiDevice>& d) { (static_cast<T*>(t)->*Member)(d); }};
    }
    void operator()(const std::shared_ptr<MidiDevice>& d) const { function(target, d); }
    bool operator==(const DeviceListener&) const = default;
};

} // namespace rondel
