#include "loop/PlayLoop.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace rondel {

double wrapPosition(double x)
{
    if (!std::isfinite(x))
        return 0.0;
    // floor rounds towards minus infinity, so negative positions wrap upwards: -0.25 - (-1) =
    // 0.75.
    double wrapped = x - std::floor(x);
    // x just below an integer can round up to 1.0.
    return wrapped < 1.0 ? wrapped : 0.0;
}

void PlayLoop::reserve(std::size_t count)
{
    // One more for the knot at 0, which is added whether a take has a sample there or not.
    ++count;
    m_pieces.reserve(count);
    m_knots.reserve(count);
    m_merged.reserve(count);
    m_starts.reserve(count);
    m_ends.reserve(count);
}

void PlayLoop::build(const DataList<float>& buffer, int mode)
{
    m_generation = nextGeneration();
    m_pieces.clear();
    m_takeCount = 0;
    m_knots.clear();
    m_knots.push_back(0.0);
    unsigned complete = 0;
    for (unsigned i = 0; i < DataList<float>::takeLimit; ++i) {
        const DataLoop<float>& take = buffer.take(i);
        if (!take.complete())
            continue;
        ++complete;
        // Merge the take's positions (increasing when recorded live) into the knots so far.
        const std::size_t before = m_knots.size();
        take.appendPositions(m_knots);
        const auto middle = m_knots.begin() + static_cast<std::ptrdiff_t>(before);
        if (!std::is_sorted(middle, m_knots.end()))
            std::sort(middle, m_knots.end());
        m_merged.resize(m_knots.size());
        std::merge(m_knots.begin(), middle, middle, m_knots.end(), m_merged.begin());
        m_merged.erase(std::unique(m_merged.begin(), m_merged.end()), m_merged.end());
        std::swap(m_knots, m_merged);
    }
    if (complete == 0)
        return;
    m_takeCount = complete;

    const std::size_t n = m_knots.size();
    m_starts.assign(n, 0.0f);
    m_ends.assign(n, 0.0f);
    if (const auto known = toInterpolationMode(mode)) {
        for (unsigned i = 0; i < DataList<float>::takeLimit; ++i) {
            const DataLoop<float>& take = buffer.take(i);
            if (take.complete())
                take.segmentsAt(std::span<const double>(m_knots), std::span<float>(m_starts), std::span<float>(m_ends),
                                *known);
        }
    }
    const auto count = static_cast<float>(complete);
    m_pieces.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        m_pieces[i] = {m_knots[i], m_starts[i] / count, m_ends[i] / count};
}

bool PlayLoop::isLoop(const std::vector<Piece>& pieces, unsigned takeCount)
{
    if (pieces.empty())
        return true;
    if (takeCount < 1 || takeCount > DataList<float>::takeLimit || pieces.front().t != 0.0)
        return false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        if (!std::isfinite(piece.start) || !std::isfinite(piece.end) || !(piece.t < 1.0))
            return false;
        if (i > 0 && !(piece.t > pieces[i - 1].t))
            return false;
    }
    return true;
}

bool PlayLoop::assign(const std::vector<Piece>& pieces, unsigned takeCount)
{
    if (!isLoop(pieces, takeCount)) {
        clear();
        return false;
    }
    // Kept in the room reserved so far, which the tick's builds rely on.
    m_pieces.assign(pieces.begin(), pieces.end());
    m_takeCount = pieces.empty() ? 0 : takeCount;
    m_generation = nextGeneration();
    return true;
}

std::size_t PlayLoop::pieceAt(double x) const
{
    x = wrapPosition(x);
    // Finds the first piece that starts after x, so a position on a knot belongs to the piece
    // starting there: with pieces at 0, 0.25 and 0.5, x = 0.25 gives 2 - 1 = 1.
    const auto after = std::upper_bound(m_pieces.begin(), m_pieces.end(), x,
                                        [](double position, const Piece& piece) { return position < piece.t; });
    // The first piece starts at 0, so after is never the first.
    return static_cast<std::size_t>(after - m_pieces.begin()) - 1;
}

float PlayLoop::valueAt(double x) const
{
    if (m_pieces.empty())
        return 0.0f;
    x = wrapPosition(x);
    return valueIn(pieceAt(x), x);
}

float PlayLoop::valueIn(std::size_t i, double x) const
{
    const Piece& piece = m_pieces[i];
    if (piece.start == piece.end)
        return piece.start;
    const double a = piece.t;
    const double b = pieceEnd(i);
    // In a piece from 0.25 to 0.5 with values 0.2 to 0.6, x = 0.3 gives the fraction 0.2 and the
    // value 0.28.
    double fraction = b > a ? (x - a) / (b - a) : 0.0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    return static_cast<float>(piece.start + fraction * (piece.end - piece.start));
}

} // namespace rondel
