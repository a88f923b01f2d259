#pragma once
// Stretches: the parts of a run on a JACK server that lie clear of the cycles the server missed
// (xruns). A missed cycle moves the server's frames against the steady clock, and a program that
// maps one onto the other needs a while to fit its map again; so what lies from shortly before a
// missed cycle until a settling time after it is left out when precision is judged. Order and
// completeness are judged on the whole run.
//
// Times are frame times in ms, as the scripted peer reports them, xruns included.
//
// Threads: any; pure functions.

#include <cstddef>
#include <string>
#include <vector>

namespace rondel::e2e {

// XrunMargins: how long before a reported xrun and after it a time is not clear of it. The peer
// hears of an xrun after the cycle it happened in, so the margin before is not zero.
struct XrunMargins {
    double beforeMs;
    double afterMs;
};

// clearOfXruns: ms lies outside the margins of every xrun.
bool clearOfXruns(double ms, const std::vector<double>& xrunMs, XrunMargins margins);
// xrunsBefore: how many xruns were reported before ms; two times with the same count lie in the
// same stretch, with no move of the frames against the steady clock between them.
std::size_t xrunsBefore(double ms, const std::vector<double>& xrunMs);
// splitAtXruns: times (ascending) split where an xrun falls, those not clear of one left out;
// stretches of fewer than minCount times are left out.
std::vector<std::vector<double>> splitAtXruns(const std::vector<double>& times, const std::vector<double>& xrunMs,
                                              XrunMargins margins, std::size_t minCount);

// describeXruns: the xruns' frame times as text, for messages.
std::string describeXruns(const std::vector<double>& xrunMs);

} // namespace rondel::e2e
