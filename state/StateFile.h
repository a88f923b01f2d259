#pragma once
// StateFile: a LooperSnapshot as text, the file the rows are kept in between runs.
//
// Format, version 1: lines of words separated by single spaces, numbers without a locale (a
// decimal point, never a comma) in the shortest form that reads back as exactly the same number,
// so a value a row plays comes back bit for bit:
//   Rondel rows 1
//   tempo <seconds per beat>
//   row <index>                    once per row, then its lines in this order:
//   next-beats <n> | passes <n> | interpolation <n> | auto <n> | mix-mode <n> | mix <n> | min <n>
//   max <n> | mute <0|1> | ready <0|1>
//   take <index 0..3> <complete 0|1> <samples>, then one "<t> <v>" line per sample
//   side record|output <take count> <beats> <pieces>, then one "<t> <start> <end>" line per piece
//   end
//   checksum <CRC-32 of every byte before this line, 8 hex digits>
// A file that ends early, has a byte changed or a line out of place fails its checksum or its
// grammar and reads as Damaged; a file whose version is above 1 reads as Newer and is not taken
// apart any further (a later program wrote it; this one must not guess at it).
//
// Threads: pure functions; any thread.

#include "state/RowSnapshot.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rondel {

class StateFile {
  public:
    static constexpr int version = 1;
    // maxSize: a larger file is not read (it is no file of ours).
    static constexpr std::size_t maxSize = 256 * 1024 * 1024;

    enum class Status { Ok, Damaged, Newer };
    struct Read {
        Status status = Status::Damaged;
        LooperSnapshot snapshot; // filled when Ok
        std::string problem;     // what is wrong, in words, when not Ok
    };

    // format: the text of snapshot.
    static std::string format(const LooperSnapshot& snapshot);
    // parse: the snapshot text holds, or why it holds none.
    static Read parse(std::string_view text);
    // checksum: the CRC-32 (the polynomial of zip and PNG) of bytes.
    static std::uint32_t checksum(std::string_view bytes);
};

} // namespace rondel
