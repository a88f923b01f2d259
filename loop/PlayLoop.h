#pragma once
// PlayLoop: the exact data a row plays, built from its recording: the average of the complete
// takes as a chain of pieces over the loop, one piece between each two neighbouring sample
// positions of any take (and from position 0 to the first). Inside a piece every take is one
// straight line (or one held value), so their average is too: a piece holds the value just after
// its start and the value it approaches at its end, and the loop is read exactly at any position,
// not through a curve of fixed resolution.
//
// Threads: a plain value; its owner decides who may touch it. build allocates only when the
// recording has more sample positions than the capacity reserved so far.

#include "loop/DataList.h"
#include "loop/InterpolationMode.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rondel {

class PlayLoop {
  public:
    // Piece: the loop from t to the next piece's t (the last one to 1.0) goes in a straight line
    // from start to the value it approaches at its end, end.
    struct Piece {
        double t = 0.0;
        float start = 0.0f;
        float end = 0.0f;
        bool operator==(const Piece&) const = default;
    };

    // build: the pieces of the complete takes of buffer read in mode (a mode outside 0..2 reads
    // every take as 0). No complete take gives the empty loop, 0 everywhere.
    void build(const DataList<float>& buffer, int mode);
    // copyFrom: the pieces of other and its take count (the building room is not copied).
    void copyFrom(const PlayLoop& other)
    {
        m_pieces = other.m_pieces;
        m_takeCount = other.m_takeCount;
        m_generation = nextGeneration();
    }
    // assign: pieces as the loop, averaging takeCount takes. Refused (the loop becomes the empty
    // one, false) unless the pieces read as a loop: the first starts at 0, each later one after
    // the one before and before 1, every value finite, and a take count of 1..4 for pieces.
    bool assign(const std::vector<Piece>& pieces, unsigned takeCount);
    // isLoop: whether pieces and takeCount pass assign.
    static bool isLoop(const std::vector<Piece>& pieces, unsigned takeCount);
    // clear: the empty loop.
    void clear()
    {
        m_pieces.clear();
        m_takeCount = 0;
        m_generation = nextGeneration();
    }
    // reserve: room for a recording of count samples.
    void reserve(std::size_t count);
    // capacity: the number of sample positions build handles without allocating.
    std::size_t capacity() const { return m_pieces.capacity(); }

    // pieceAt: the index of the piece that holds position x (0 <= x < 1; other positions are read
    // modulo 1, NaN as 0). Needs a loop that is not empty.
    std::size_t pieceAt(double x) const;
    // valueAt: the value at x; 0 for the empty loop.
    float valueAt(double x) const;
    // pieces: the pieces in order; empty for the empty loop.
    const std::vector<Piece>& pieces() const { return m_pieces; }
    // pieceEnd: where piece i ends (the next piece's start, 1.0 for the last).
    double pieceEnd(std::size_t i) const { return i + 1 < m_pieces.size() ? m_pieces[i + 1].t : 1.0; }
    // valueIn: the value of piece i at x, which lies inside it.
    float valueIn(std::size_t i, double x) const;
    // takeCount: how many complete takes the loop averages; 0 for the empty loop.
    unsigned takeCount() const { return m_takeCount; }
    // generation: a number every change of the pieces gives anew (no two changes of any loop give
    // the same one), so a copy made in parts can tell that the loop stayed as it was; it goes
    // with the pieces when two loops are exchanged.
    std::uint64_t generation() const { return m_generation; }

  private:
    static std::uint64_t nextGeneration()
    {
        static std::atomic<std::uint64_t> latest{0};
        return latest.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    std::vector<Piece> m_pieces;
    unsigned m_takeCount = 0;
    std::uint64_t m_generation = nextGeneration();
    // Room for building: the knots (sample positions), their merge, and the sums of a piece.
    std::vector<double> m_knots;
    std::vector<double> m_merged;
    std::vector<float> m_starts;
    std::vector<float> m_ends;
};

// wrapPosition: x in 0 <= x < 1 (modulo 1); NaN and infinities give 0.
double wrapPosition(double x);

} // namespace rondel
