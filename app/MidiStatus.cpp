#include "app/MidiStatus.h"

#include "link/LinkState.h"

#include <wx/intl.h>

namespace rondel::MidiStatus {

Clock inputClock(double now, double lastClockTime)
{
    const double age = now - lastClockTime;
    // With now at 10.0, a last clock at 8.5 is 1.5 s old and gives Receiving; one at 8.0 reaches
    // the limit of 2.0 and gives Silent, as does a negative age.
    return age >= 0.0 && age < NoClockSeconds ? Clock::Receiving : Clock::Silent;
}

wxString text(const wxString& system, Clock clock, double bpm)
{
    wxString state;
    switch (clock) {
    case Clock::Internal:
        state = _("internal clock");
        break;
    case Clock::Sending:
        state = _("sending clock");
        break;
    case Clock::Receiving:
        state = wxString::Format(_("receiving clock at %0.2f BPM"), bpm);
        break;
    case Clock::Silent:
        state = _("no clock");
        break;
    case Clock::InputStopped:
        state = _("clock stopped, rows hold");
        break;
    case Clock::TransportRolling:
        state = wxString::Format(_("JACK transport at %0.2f BPM"), bpm);
        break;
    case Clock::TransportStopped:
        state = _("JACK transport stopped, rows hold");
        break;
    case Clock::TransportNoBarBeat:
        state = _("JACK transport without bar and beat, rows hold");
        break;
    case Clock::NoTransport:
        state = _("no JACK transport");
        break;
    }
    return wxString::Format(_("MIDI: %s - %s"), system, state);
}

Link linkOf(const LinkState& state)
{
    return Link{state.peers, state.sessionBpm, state.startStopUsed && !state.playing};
}

wxString linkText(const Link& link)
{
    wxString text = wxString::Format(wxPLURAL("Link: %u peer, %0.2f BPM", "Link: %u peers, %0.2f BPM", link.peers),
                                     link.peers, link.sessionBpm);
    if (LinkTempo::outside(link.sessionBpm))
        text += wxString::Format(_(", played at %0.2f BPM"), LinkTempo::played(link.sessionBpm));
    if (link.stopped)
        text += _(", stopped, rows hold");
    return text;
}

wxString text(const wxString& system, const Link& link)
{
    return wxString::Format(_("MIDI: %s - %s"), system, linkText(link));
}

} // namespace rondel::MidiStatus
