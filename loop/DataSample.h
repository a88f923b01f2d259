#pragma once
// DataSample: one recorded point of a take, a value at a normalized loop position.

namespace rondel {

template <typename T> struct BasicDataSample {
    // t: loop position, 0 <= t < 1 when recorded live; a loaded file may hold any value.
    double t = 0.0;
    // v: the controller value, 0.0..1.0 (a 7-bit value divided by 127).
    T v{};

    bool operator==(const BasicDataSample&) const = default;
};

using DataSample = BasicDataSample<float>;

} // namespace rondel
