#include "looper/Looper.h"

#include "looper/SettingsKeys.h"
#include "looper/StoredValues.h"
#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"
#include "platform/ThreadTiming.h"
#include "timing/MidiClock.h"
#include "timing/TimeBase.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

namespace rondel {

using stored::readBool;
using stored::readLong;
using stored::readString;

namespace {

constexpr double secondsPerMinute = 60.0;

// The global buttons whose bindings are kept, with their keys.
struct ButtonKey {
    Looper::Button button;
    const char* key;
};
constexpr std::array<ButtonKey, 3> buttonKeys{{
    {Looper::Button::Beat, settingskey::BeatBinding},
    {Looper::Button::TheOne, settingskey::TheOneBinding},
    {Looper::Button::Undo, settingskey::UndoBinding},
}};

} // namespace

Looper::Looper(MidiSystem& system, LinkSession::Network network)
    : m_system(system)
    , m_activeClock(&system.internalClock())
    , m_link(network)
{
    m_beatPosition.update(0.0, 1.0);
    for (auto& row : m_rows)
        row = std::make_unique<Row>(system);
    for (auto& button : m_buttons)
        button = std::make_unique<ButtonControl>(system);
    button(Button::TheOne).setNotice(&Looper::onTheOne, this);
    button(Button::DropAll).setNotice(&Looper::onDropAll, this);
    button(Button::ClearAll).setNotice(&Looper::onClearAll, this);
    button(Button::Undo).setNotice(&Looper::onUndo, this);
    for (int i = 0; i < rowCount; ++i)
        m_seenChanges[static_cast<std::size_t>(i)].store(row(i).engine().changeCount(), std::memory_order_relaxed);
}

Looper::~Looper()
{
    stop();
    // Peers see this one leave the session.
    m_link.enable(false);
    if (m_clockInput)
        m_clockInput->close();
}

void Looper::start()
{
    if (m_drive.load(std::memory_order_acquire) != Drive::Stopped)
        return;
    if (m_system.service().setCycleListener(&Looper::onCycle, this)) {
        m_drive.store(Drive::AudioCycle, std::memory_order_release);
        return;
    }
    m_running.store(true, std::memory_order_release);
    m_thread = std::thread([this] { run(); });
    m_drive.store(Drive::Thread, std::memory_order_release);
}

void Looper::stop()
{
    switch (m_drive.exchange(Drive::Stopped, std::memory_order_acq_rel)) {
    case Drive::Stopped:
        return;
    case Drive::AudioCycle:
        m_system.service().setCycleListener(nullptr, nullptr);
        return;
    case Drive::Thread:
        m_running.store(false, std::memory_order_release);
        if (m_thread.joinable())
            m_thread.join();
        return;
    }
}

void Looper::onCycle(void* looper, platform::TimePoint from, platform::TimePoint until)
{
    auto* self = static_cast<Looper*>(looper);
    // One start for both ends: a restart of the time base cannot split the window.
    const TimeBase::TimePoint start = self->m_system.timeBase().start();
    self->advance(TimeBase::seconds(from, start), TimeBase::seconds(until, start), LinkRead::RealTime);
}

void Looper::run()
{
    platform::lowerTimerSlack();
    platform::raiseToRealtime();
    TimeBase& timeBase = m_system.timeBase();
    const double period = std::chrono::duration<double>(CyclePeriod).count();
    auto next = platform::steadyNow();
    while (m_running.load(std::memory_order_acquire)) {
        const double now = timeBase.now();
        // A period past the next wake-up, and the port's own lead: a wake-up up to a period late
        // changes nothing at the port.
        const double lead = std::chrono::duration<double>(m_system.service().outputLead()).count();
        advance(now, now + 2.0 * period + lead, LinkRead::Application);
        next += CyclePeriod;
        // After a long stall the thread goes on from now rather than stepping the backlog.
        const auto woke = platform::steadyNow();
        if (next < woke - 10 * CyclePeriod)
            next = woke;
        std::this_thread::sleep_until(next);
    }
}

void Looper::followLink(double now, LinkRead read)
{
    if (m_linkRestarted.exchange(false, std::memory_order_acquire))
        m_linkFollower.reset();
    const TimeBase::TimePoint point = TimeBase::point(now, m_system.timeBase().start());
    // now is the step's first moment as it is heard (the audio cycle's window already lies the
    // output latency after the cycle's host time; the rows hand their output over with the times
    // it is to be heard at), so the session is read there with no further latency.
    if (read == LinkRead::RealTime)
        m_link.audioCycle(point, std::chrono::nanoseconds{0});
    else
        m_link.appUpdate(point, std::chrono::nanoseconds{0});
    MidiClock& clock = m_system.internalClock();
    if (const std::optional<LinkFollower::Timeline> timeline =
            m_linkFollower.follow(m_link.state(), point, clock.beat().read()))
        clock.setTimeline(timeline->lines, timeline->secondsPerBeat);
}

void Looper::leaveLink()
{
    MidiClock& clock = m_system.internalClock();
    clock.followTimeline(0.0);
    // A beat the session held runs again, at the tempo the session had.
    clock.setSecondsPerBeat(clock.secondsPerBeat());
}

Looper::RowStep Looper::rowStep(double now, LinkRead read)
{
    // Following Link, the internal clock (the active one) takes the session's beat first. A
    // reading made just before Link was left may have set the session's lines after the leaving:
    // the first step that sees it left leaves again.
    const bool link = tempoSource() == TempoSource::Link;
    if (link)
        followLink(now, read);
    else if (m_followedLink)
        leaveLink();
    m_followedLink = link;
    if (!followsTransport()) {
        m_followedTransport = false;
        // The tempo line of the active clock's beat in force now: a tempo change keeps the beat
        // and moves the origin. A beat held (a clock input stopped, or waiting for its next tick)
        // holds the rows' time where it reached its hold.
        const TimeBase::TimePoint start = m_system.timeBase().start();
        const BeatClock::Line line = activeClock().beat().read().lineAt(TimeBase::point(now, start));
        const double time = std::min(now, TimeBase::seconds(line.heldFrom(), start));
        return {time, m_rowPeriod(line.secondsPerBeat), line.origin(start)};
    }
    if (!m_followedTransport) {
        m_followedTransport = true;
        m_transportSync.begin(now, m_rowPeriod.last());
    }
    const TransportSync::Step step = m_transportSync.step(m_system.service().transport(), m_system.timeBase(), now);
    // The transport's beat 0 is the time base's zero.
    return {step.time, m_rowPeriod(step.period), 0.0};
}

void Looper::step(double from, double until)
{
    advance(from, until, LinkRead::RealTime);
}

void Looper::advance(double from, double until, LinkRead read)
{
    // A press that restarted the time base moves this window's times with it.
    const double moved = applyRestart(from);
    from -= moved;
    until -= moved;
    const auto [time, period, origin] = rowStep(from, read);
    m_beatPosition.start = origin;
    m_beatPosition.update(time, period);
    m_shownBeat.store(std::uint64_t{m_beatPosition.beatIndex} << 32 |
                          std::bit_cast<std::uint32_t>(static_cast<float>(m_beatPosition.beatFraction)),
                      std::memory_order_relaxed);
    // The window keeps its length on the rows' time (which may stand still while the tempo source
    // holds, or have moved with a restarted time base).
    const double window = std::isfinite(until - from) ? std::max(0.0, until - from) : 0.0;
    for (auto& row : m_rows)
        row->tick(time, period, origin, time + window);
    m_steps.fetch_add(1, std::memory_order_relaxed);
}

void Looper::housekeep()
{
    // The audio cycles are gone: the looper's own thread steps the rows from now on.
    if (drive() == Drive::AudioCycle && !m_system.service().cyclesRunning()) {
        stop();
        start();
    }
    for (auto& row : m_rows)
        row->housekeep();
    lastChangedRow();
    double stamp = 0.0;
    if (button(Button::Beat).take(stamp) > 0)
        tap(stamp);
    // The One was carried out as it came (its notice); the tap series counts it.
    if (button(Button::TheOne).take(stamp) > 0 && ownBeat())
        m_tapTempo.downbeat();
    // Drop all, Clear all and Undo were carried out as they came (their notices).
    button(Button::DropAll).take(stamp);
    button(Button::ClearAll).take(stamp);
    button(Button::Undo).take(stamp);
}

bool Looper::setTempoSource(TempoSource source)
{
    if (source == TempoSource::Transport &&
        m_system.service().transport().status == platform::TransportBeat::Status::Unavailable)
        return false;
    const TempoSource before = m_source.load(std::memory_order_relaxed);
    if (source == TempoSource::Link && before != TempoSource::Link) {
        MidiClock& clock = m_system.internalClock();
        clock.followTimeline(LinkState::Quantum);
        // Alone, the session starts where the rows are; a session found later takes over.
        const TimeBase::TimePoint now = platform::steadyNow();
        m_link.enable(true, secondsPerMinute / clock.secondsPerBeat(), clock.beat().beatAt(now), now);
        m_linkRestarted.store(true, std::memory_order_release);
    }
    m_source.store(source, std::memory_order_release);
    if (before == TempoSource::Link && source != TempoSource::Link) {
        m_link.enable(false);
        leaveLink();
    }
    if (source == TempoSource::Input && m_clockInput)
        m_activeClock.store(&m_clockInput->clock(), std::memory_order_release);
    else
        m_activeClock.store(&m_system.internalClock(), std::memory_order_release);
    return true;
}

Looper::ShownBeat Looper::shownBeat() const
{
    const std::uint64_t word = m_shownBeat.load(std::memory_order_relaxed);
    return {static_cast<std::uint32_t>(word >> 32), std::bit_cast<float>(static_cast<std::uint32_t>(word))};
}

double Looper::secondsPerBeat() const
{
    return followsTransport() ? m_system.service().transport().secondsPerBeat : activeClock().secondsPerBeat();
}

void Looper::setClockInput(std::shared_ptr<MidiInputDevice> device)
{
    if (device == m_clockInput)
        return;
    m_activeClock.store(&m_system.internalClock(), std::memory_order_release);
    if (m_clockInput)
        m_clockInput->close();
    if (device)
        device->open();
    m_clockInput = std::move(device);
    if (m_clockInput && tempoSource() == TempoSource::Input)
        m_activeClock.store(&m_clockInput->clock(), std::memory_order_release);
}

void Looper::tap(double stamp)
{
    if (tempoSource() == TempoSource::Link) {
        // The session owns the tempo: from the second tap of a series on, the tapped tempo is
        // proposed to it.
        m_tapTempo.tap(stamp, activeClock().secondsPerBeat(), false);
        if (!m_tapTempo.intervals().empty())
            m_link.proposeTempo(secondsPerMinute / m_tapTempo.newPeriod());
        m_tappedPeriod.store(m_tapTempo.newPeriod(), std::memory_order_relaxed);
        return;
    }
    if (followsTransport())
        return;
    switch (m_tapTempo.tap(stamp, activeClock().secondsPerBeat(), immediate())) {
    case TapTempo::Action::None:
        break;
    case TapTempo::Action::RestartTimeBase:
        requestRestart(stamp, std::numeric_limits<double>::quiet_NaN());
        break;
    case TapTempo::Action::SetInternalPeriod:
        m_system.internalClock().setSecondsPerBeat(m_tapTempo.newPeriod());
        break;
    }
    m_tappedPeriod.store(m_tapTempo.newPeriod(), std::memory_order_relaxed);
}

void Looper::downbeat(double stamp)
{
    if (!ownBeat())
        return;
    requestRestart(stamp, m_tapTempo.newPeriod());
    m_tapTempo.downbeat();
}

void Looper::onTheOne(void* looper, double stamp)
{
    auto* self = static_cast<Looper*>(looper);
    if (self->ownBeat())
        self->requestRestart(stamp, self->m_tappedPeriod.load(std::memory_order_relaxed));
}

void Looper::requestRestart(double stamp, double secondsPerBeat)
{
    m_restartStamp.store(stamp, std::memory_order_relaxed);
    m_restartPeriod.store(secondsPerBeat, std::memory_order_relaxed);
    m_restarts.fetch_add(1, std::memory_order_release);
    if (drive() == Drive::Stopped)
        applyRestart(m_system.timeBase().now());
}

double Looper::applyRestart(double now)
{
    if (m_restarts.load(std::memory_order_relaxed) == 0 || m_restarts.exchange(0, std::memory_order_acquire) == 0)
        return 0.0;
    // The transport owns the time base while it leads, the session the beat while Link does.
    if (!ownBeat())
        return 0.0;
    TimeBase& timeBase = m_system.timeBase();
    double stamp = m_restartStamp.load(std::memory_order_relaxed);
    // A stamp from a disturbed clock (or none) restarts at the present.
    if (!(std::abs(stamp - now) <= ControlEngine::MaxStampDistance))
        stamp = now;
    const double period = m_restartPeriod.load(std::memory_order_relaxed);
    if (LastGoodPeriod::isUsable(period))
        m_system.internalClock().setSecondsPerBeat(period);
    timeBase.restartAt(timeBase.pointAt(stamp));
    restartBeats();
    return stamp;
}

bool Looper::ownBeat() const
{
    const TempoSource source = tempoSource();
    return source != TempoSource::Transport && source != TempoSource::Link;
}

void Looper::restartBeats()
{
    m_system.internalClock().restartBeat();
    if (&activeClock() != &m_system.internalClock())
        activeClock().restartBeat();
}

void Looper::onDropAll(void* looper, double stamp)
{
    static_cast<Looper*>(looper)->dropAll(stamp);
}

void Looper::onClearAll(void* looper, double stamp)
{
    static_cast<Looper*>(looper)->clearAll(stamp);
}

void Looper::onUndo(void* looper, double stamp)
{
    static_cast<Looper*>(looper)->undoLast(stamp);
}

void Looper::dropAll(double stamp)
{
    for (auto& row : m_rows)
        row->press(Row::Toggle::Drop, true, stamp);
}

void Looper::clearAll(double stamp)
{
    for (auto& row : m_rows)
        row->press(Row::Toggle::Clear, true, stamp);
}

int Looper::lastChangedRow()
{
    for (int i = 0; i < rowCount; ++i) {
        const unsigned changes = row(i).engine().changeCount();
        if (m_seenChanges[static_cast<std::size_t>(i)].exchange(changes, std::memory_order_relaxed) != changes)
            m_lastChanged.store(i, std::memory_order_relaxed);
    }
    return m_lastChanged.load(std::memory_order_relaxed);
}

bool Looper::undoLast(double stamp)
{
    const int changed = lastChangedRow();
    if (changed < 0)
        return false;
    row(changed).engine().requestUndo(stamp);
    return true;
}

bool Looper::redoLast(double stamp)
{
    const int changed = lastChangedRow();
    if (changed < 0)
        return false;
    row(changed).engine().requestRedo(stamp);
    return true;
}

void Looper::setGrace(double seconds)
{
    for (auto& row : m_rows)
        row->engine().setGrace(seconds);
}

void Looper::loadSettings(wxConfigBase& config)
{
    for (int i = 0; i < rowCount; ++i)
        row(i).loadSettings(config, settingskey::rowPrefix(i));
    for (const ButtonKey& entry : buttonKeys) {
        const std::optional<wxString> path = readString(config, entry.key);
        // Only an input path is taken.
        if (path && MidiSystem::isInputPath(path->utf8_string()))
            button(entry.button).bind(path->utf8_string());
    }
    if (const std::optional<long> ms = readLong(config, settingskey::GraceMs); ms && *ms >= 0 && *ms <= 100)
        setGrace(static_cast<double>(*ms) / 1000.0);
}

void Looper::saveSettings(wxConfigBase& config) const
{
    for (int i = 0; i < rowCount; ++i)
        row(i).saveSettings(config, settingskey::rowPrefix(i));
    for (const ButtonKey& entry : buttonKeys)
        config.Write(entry.key,
                     wxString::FromUTF8(m_buttons[static_cast<std::size_t>(entry.button)]->binding().path()));
    config.Write(settingskey::GraceMs, std::lround(grace() * 1000.0));
}

void Looper::loadTempoSettings(wxConfigBase& config)
{
    for (unsigned i = 0; i < m_system.inputCount(); ++i) {
        const std::shared_ptr<MidiInputDevice> device = m_system.input(i);
        const wxString name = wxString::FromUTF8(device->name());
        if (readBool(config, settingskey::inputActive(name), false))
            device->open();
        if (const std::optional<wxString> feedback = readString(config, settingskey::inputFeedbackTo(name)))
            m_system.feedbackRoutes().setRoute(device->name(), feedback->utf8_string());
    }
    setImmediate(readBool(config, settingskey::ImmediateMode, false));
    // The stored clock input and clock destinations are listed (absent) when their ports are not
    // there yet, so they are kept, saved back, and used once their ports appear.
    std::shared_ptr<MidiInputDevice> clockInput;
    if (const std::optional<wxString> name = readString(config, settingskey::ClockInput)) {
        m_system.expect("MIDI/IN/" + name->utf8_string());
        for (unsigned i = 0; i < m_system.inputCount() && !clockInput; ++i) {
            if (wxString::FromUTF8(m_system.input(i)->name()) == *name)
                clockInput = m_system.input(i);
        }
    }
    if (!clockInput && m_system.inputCount() > 0)
        clockInput = m_system.input(0);

    // A settings file from before the transport choice, or one naming an unknown source, keeps
    // its IsInput choice; the transport is only followed where there is one.
    const std::optional<wxString> sourceName = readString(config, settingskey::ClockSource);
    const std::optional<TempoSource> stored =
        sourceName ? TempoSourceName::parse(sourceName->utf8_string()) : std::nullopt;
    TempoSource source =
        stored.value_or(readBool(config, settingskey::ClockIsInput, false) ? TempoSource::Input : TempoSource::Output);
    if (source == TempoSource::Input && !clockInput)
        source = TempoSource::Output;
    if (source == TempoSource::Input)
        setClockInput(clockInput);
    if (!setTempoSource(source))
        setTempoSource(TempoSource::Output);
    // Link is only ever joined when the user chose it (and so stored it).
    if (tempoSource() != TempoSource::Output && tempoSource() != TempoSource::Link)
        return;
    MidiClock& clock = m_system.internalClock();
    for (const wxString& destination : storedClockDestinations(config))
        m_system.expect("MIDI/OUT/" + destination.utf8_string());
    for (unsigned i = 0; i < m_system.outputCount(); ++i) {
        const std::shared_ptr<MidiOutputDevice> device = m_system.output(i);
        if (readBool(config, settingskey::clockDestination(wxString::FromUTF8(device->name())), false))
            clock.addDestination(device);
    }
    clock.start();
    // Sending is only possible from output mode and Link mode, so only they restore it.
    clock.setSendEnabled(readBool(config, settingskey::ClockSend, false));
}

std::vector<wxString> Looper::storedClockDestinations(wxConfigBase& config)
{
    std::vector<wxString> names;
    const wxString group = "/MIDI/Clock";
    if (!config.HasGroup(group))
        return names;
    const wxString before = config.GetPath();
    config.SetPath(group);
    const std::array<wxString, 4> own{"IsInput", "Send", "Input", "Source"};
    wxString name;
    long cookie = 0;
    for (bool more = config.GetFirstEntry(name, cookie); more; more = config.GetNextEntry(name, cookie)) {
        long on = 0;
        if (std::find(own.begin(), own.end(), name) == own.end() && config.Read(name, &on) && on == 1)
            names.push_back(name);
    }
    config.SetPath(before);
    return names;
}

void Looper::saveTempoSettings(wxConfigBase& config) const
{
    const TempoSource source = tempoSource();
    config.Write(settingskey::ClockIsInput, source == TempoSource::Input);
    const std::string_view sourceName = TempoSourceName::of(source);
    config.Write(settingskey::ClockSource, wxString::FromUTF8(sourceName.data(), sourceName.size()));
    config.Write(settingskey::ClockSend, m_system.internalClock().sendEnabled());
    config.Write(settingskey::ImmediateMode, immediate());
    if (m_clockInput)
        config.Write(settingskey::ClockInput, wxString::FromUTF8(m_clockInput->name()));
    for (unsigned i = 0; i < m_system.inputCount(); ++i) {
        const std::string name = m_system.input(i)->name();
        const std::string route = m_system.feedbackRoutes().route(name);
        if (!route.empty())
            config.Write(settingskey::inputFeedbackTo(wxString::FromUTF8(name)), wxString::FromUTF8(route));
    }
}

} // namespace rondel
