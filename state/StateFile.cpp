#include "state/StateFile.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace rondel {

namespace {

constexpr std::string_view magic = "Rondel rows";
constexpr std::string_view checksumWord = "checksum ";
// The most rows and samples a file may hold: far beyond any recording, small enough that a damaged
// count cannot make the reader reserve a fortune.
constexpr std::size_t maxRows = 64;
constexpr std::size_t maxItems = 1u << 24;

template <typename Number> void append(std::string& out, Number value)
{
    std::array<char, 64> text{};
    const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
    out.append(text.data(), ec == std::errc() ? static_cast<std::size_t>(end - text.data()) : 0);
}

void line(std::string& out, std::string_view key, long long value)
{
    out += key;
    out += ' ';
    append(out, value);
    out += '\n';
}

void appendSide(std::string& out, std::string_view name, const RowSnapshot::Side& side)
{
    out += "side ";
    out += name;
    out += ' ';
    append(out, side.takeCount);
    out += ' ';
    append(out, side.beatCount);
    out += ' ';
    append(out, side.pieces.size());
    out += '\n';
    for (const PlayLoop::Piece& piece : side.pieces) {
        append(out, piece.t);
        out += ' ';
        append(out, piece.start);
        out += ' ';
        append(out, piece.end);
        out += '\n';
    }
}

// Lines: the text line by line, each word of a line in turn.
class Lines {
  public:
    explicit Lines(std::string_view text)
        : m_text(text)
    {
    }

    // next: the next line as the current one; false at the end.
    bool next()
    {
        if (m_at >= m_text.size())
            return false;
        const std::size_t end = m_text.find('\n', m_at);
        if (end == std::string_view::npos)
            return false; // every line of ours ends with a newline
        m_line = m_text.substr(m_at, end - m_at);
        m_at = end + 1;
        return true;
    }
    // word: the next word of the current line.
    std::optional<std::string_view> word()
    {
        if (m_line.empty())
            return std::nullopt;
        const std::size_t space = m_line.find(' ');
        const std::string_view word = m_line.substr(0, space);
        m_line = space == std::string_view::npos ? std::string_view() : m_line.substr(space + 1);
        if (word.empty())
            return std::nullopt;
        return word;
    }
    template <typename Number> std::optional<Number> number()
    {
        const std::optional<std::string_view> text = word();
        if (!text)
            return std::nullopt;
        Number value{};
        const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
        if (ec != std::errc() || end != text->data() + text->size())
            return std::nullopt;
        if constexpr (std::is_floating_point_v<Number>) {
            if (!std::isfinite(value))
                return std::nullopt;
        }
        return value;
    }
    // keyed: the next line, which must start with key, and its one number.
    template <typename Number> std::optional<Number> keyed(std::string_view key)
    {
        if (!next() || word() != key)
            return std::nullopt;
        const std::optional<Number> value = number<Number>();
        return done() ? value : std::nullopt;
    }
    bool flag(std::string_view key, bool& value)
    {
        const std::optional<int> number = keyed<int>(key);
        if (!number || (*number != 0 && *number != 1))
            return false;
        value = *number == 1;
        return true;
    }
    // done: the current line has no words left.
    bool done() const { return m_line.empty(); }
    bool atEnd() const { return m_at >= m_text.size(); }

  private:
    std::string_view m_text;
    std::size_t m_at = 0;
    std::string_view m_line;
};

bool readTake(Lines& lines, RowSnapshot& row, unsigned expected)
{
    if (!lines.next() || lines.word() != "take")
        return false;
    const auto index = lines.number<unsigned>();
    const auto complete = lines.number<int>();
    const auto count = lines.number<std::size_t>();
    if (!index || *index != expected || !complete || (*complete != 0 && *complete != 1) || !count ||
        *count > maxItems || !lines.done())
        return false;
    RowSnapshot::Take& take = row.takes[*index];
    take.complete = *complete == 1;
    take.samples.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        if (!lines.next())
            return false;
        const auto t = lines.number<double>();
        const auto v = lines.number<float>();
        if (!t || !v || !lines.done())
            return false;
        take.samples.push_back({*t, *v});
    }
    return true;
}

bool readSide(Lines& lines, std::string_view name, RowSnapshot::Side& side)
{
    if (!lines.next() || lines.word() != "side" || lines.word() != name)
        return false;
    const auto takeCount = lines.number<unsigned>();
    const auto beats = lines.number<unsigned>();
    const auto count = lines.number<std::size_t>();
    if (!takeCount || !beats || !count || *count > maxItems || !lines.done())
        return false;
    side.takeCount = *takeCount;
    side.beatCount = *beats;
    side.pieces.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        if (!lines.next())
            return false;
        const auto t = lines.number<double>();
        const auto start = lines.number<float>();
        const auto end = lines.number<float>();
        if (!t || !start || !end || !lines.done())
            return false;
        side.pieces.push_back({*t, *start, *end});
    }
    // Only play data that reads as a loop is taken: anything else is no file of ours.
    return PlayLoop::isLoop(side.pieces, side.takeCount);
}

bool readRow(Lines& lines, RowSnapshot& row)
{
    const auto nextBeats = lines.keyed<unsigned>("next-beats");
    const auto passes = lines.keyed<unsigned>("passes");
    const auto interpolation = lines.keyed<int>("interpolation");
    const auto autoMode = lines.keyed<int>("auto");
    const auto mixMode = lines.keyed<int>("mix-mode");
    const auto mix = lines.keyed<int>("mix");
    const auto outputMin = lines.keyed<int>("min");
    const auto outputMax = lines.keyed<int>("max");
    if (!nextBeats || !passes || !interpolation || !autoMode || !mixMode || !mix || !outputMin || !outputMax ||
        !lines.flag("mute", row.mute) || !lines.flag("ready", row.takeReady))
        return false;
    if (*autoMode < 0 || static_cast<std::size_t>(*autoMode) >= autoModes.size())
        return false;
    row.nextBeatCount = *nextBeats;
    row.passes = *passes;
    row.interpolation = *interpolation;
    row.autoMode = autoModes[static_cast<std::size_t>(*autoMode)].mode;
    row.mixMode = *mixMode;
    row.mix = *mix;
    row.outputMin = *outputMin;
    row.outputMax = *outputMax;
    for (unsigned i = 0; i < RowSnapshot::takeLimit; ++i) {
        if (!readTake(lines, row, i))
            return false;
    }
    return readSide(lines, "record", row.record) && readSide(lines, "output", row.output) && lines.next() &&
           lines.word() == "end" && lines.done();
}

StateFile::Read damaged(std::string problem)
{
    StateFile::Read read;
    read.status = StateFile::Status::Damaged;
    read.problem = std::move(problem);
    return read;
}

} // namespace

std::uint32_t StateFile::checksum(std::string_view bytes)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[i] = c;
        }
        return entries;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::string StateFile::format(const LooperSnapshot& snapshot)
{
    std::string out;
    out += magic;
    out += ' ';
    append(out, version);
    out += "\ntempo ";
    append(out, snapshot.secondsPerBeat);
    out += '\n';
    for (std::size_t r = 0; r < snapshot.rows.size(); ++r) {
        const RowSnapshot& row = snapshot.rows[r];
        line(out, "row", static_cast<long long>(r));
        line(out, "next-beats", row.nextBeatCount);
        line(out, "passes", row.passes);
        line(out, "interpolation", row.interpolation);
        line(out, "auto", static_cast<int>(row.autoMode));
        line(out, "mix-mode", row.mixMode);
        line(out, "mix", row.mix);
        line(out, "min", row.outputMin);
        line(out, "max", row.outputMax);
        line(out, "mute", row.mute ? 1 : 0);
        line(out, "ready", row.takeReady ? 1 : 0);
        for (unsigned i = 0; i < RowSnapshot::takeLimit; ++i) {
            const RowSnapshot::Take& take = row.takes[i];
            out += "take ";
            append(out, i);
            out += take.complete ? " 1 " : " 0 ";
            append(out, take.samples.size());
            out += '\n';
            for (const DataSample& sample : take.samples) {
                append(out, sample.t);
                out += ' ';
                append(out, sample.v);
                out += '\n';
            }
        }
        appendSide(out, "record", row.record);
        appendSide(out, "output", row.output);
        out += "end\n";
    }
    std::array<char, 16> crc{};
    const std::uint32_t sum = checksum(out);
    const auto [end, ec] = std::to_chars(crc.data(), crc.data() + crc.size(), sum, 16);
    out += checksumWord;
    out.append(8 - static_cast<std::size_t>(end - crc.data()), '0');
    out.append(crc.data(), end);
    out += '\n';
    return out;
}

StateFile::Read StateFile::parse(std::string_view text)
{
    if (text.size() > maxSize)
        return damaged("the file is larger than any state file");
    Lines lines(text);
    if (!lines.next() || lines.word() != "Rondel" || lines.word() != "rows")
        return damaged("the file is not a state file of Rondel");
    const std::optional<long long> fileVersion = lines.number<long long>();
    if (!fileVersion || !lines.done() || *fileVersion < 1)
        return damaged("the file's version cannot be read");
    if (*fileVersion > version) {
        Read read;
        read.status = Status::Newer;
        read.problem = "the file was written by a newer Rondel (version " + std::to_string(*fileVersion) + ")";
        return read;
    }

    // The checksum line is the last; what it covers is everything before it.
    const std::size_t last = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string_view::npos;
    if (text.empty() || text.back() != '\n' || last == std::string_view::npos)
        return damaged("the file ends early");
    const std::string_view covered = text.substr(0, last + 1);
    const std::string_view sumLine = text.substr(last + 1, text.size() - last - 2);
    std::uint32_t stored = 0;
    if (!sumLine.starts_with(checksumWord) || sumLine.size() != checksumWord.size() + 8)
        return damaged("the file ends early");
    const std::string_view digits = sumLine.substr(checksumWord.size());
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), stored, 16);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return damaged("the file's checksum cannot be read");
    if (stored != checksum(covered))
        return damaged("the file's checksum does not match its contents");

    Read read;
    Lines body(covered);
    body.next();
    const std::optional<double> tempo = body.keyed<double>("tempo");
    if (!tempo || *tempo < 0.0)
        return damaged("the file's tempo cannot be read");
    read.snapshot.secondsPerBeat = *tempo;
    while (!body.atEnd()) {
        if (!body.next() || body.word() != "row")
            return damaged("a row of the file cannot be read");
        const std::optional<std::size_t> index = body.number<std::size_t>();
        if (!index || !body.done() || *index != read.snapshot.rows.size() || *index >= maxRows)
            return damaged("a row of the file cannot be read");
        RowSnapshot& row = read.snapshot.rows.emplace_back();
        if (!readRow(body, row))
            return damaged("row " + std::to_string(*index + 1) + " of the file cannot be read");
    }
    read.status = Status::Ok;
    return read;
}

} // namespace rondel
