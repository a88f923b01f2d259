#pragma once
// ShortMessageBytes: conversion between the bytes of a short MIDI message on the wire and the
// message word of MidiService (status in bits 0-7, data1 in 8-15, data2 in 16-23). Running status
// is not used: every message starts with its status byte. Pure functions, any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace rondel::platform {

// shortMessageLength: the number of bytes of the short message that starts with status; 0 when
// status does not start one (a data byte, SysEx start or end, an undefined system common byte).
constexpr unsigned shortMessageLength(std::uint8_t status)
{
    if (status < 0x80) {
        return 0;
    }
    if (status < 0xF0) {
        const std::uint8_t kind = status & 0xF0;
        return (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
    }
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    case 0xF6:
    case 0xF8:
    case 0xF9:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFD:
    case 0xFE:
    case 0xFF:
        return 1;
    default:
        return 0;
    }
}

// wordFromBytes: packs a received message. False (word untouched) when the bytes are not exactly
// one short message: empty, SysEx or other long data, a missing or surplus byte, a data byte with
// its top bit set.
constexpr bool wordFromBytes(std::span<const std::uint8_t> bytes, std::uint32_t& word)
{
    if (bytes.empty()) {
        return false;
    }
    const unsigned length = shortMessageLength(bytes[0]);
    if (length == 0 || bytes.size() != length) {
        return false;
    }
    std::uint32_t packed = bytes[0];
    for (unsigned i = 1; i < length; ++i) {
        if (bytes[i] >= 0x80) {
            return false;
        }
        packed |= std::uint32_t(bytes[i]) << (8 * i);
    }
    word = packed;
    return true;
}

// bytesFromWord: unpacks a message to send into bytes (the unused ones set to 0) and returns its
// length; 0 (bytes untouched) when the word is not a short message: its status does not start
// one or a data byte has its top bit set.
constexpr unsigned bytesFromWord(std::uint32_t word, std::array<std::uint8_t, 3>& bytes)
{
    const auto status = static_cast<std::uint8_t>(word & 0xFF);
    const unsigned length = shortMessageLength(status);
    std::array<std::uint8_t, 3> unpacked{status, 0, 0};
    for (unsigned i = 1; i < length; ++i) {
        unpacked[i] = static_cast<std::uint8_t>((word >> (8 * i)) & 0xFF);
        if (unpacked[i] >= 0x80) {
            return 0;
        }
    }
    if (length != 0) {
        bytes = unpacked;
    }
    return length;
}

} // namespace rondel::platform
