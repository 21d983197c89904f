#pragma once
// Two builds of the download benchmark run at the same time, pair after pair, so that a change can
// be judged on a busy machine: both runs of a pair meet the same load. Each run is one download in
// a process of its own, a build's benchmark called with one image, one delay and one window; the
// row it prints gives its figures. Where there are displays, each run of a pair has one of its own
// and the two swap them from pair to pair.

#include <string>
#include <vector>

namespace bench
{

struct PairedRuns {
    std::string a, b;                  // the two benchmark programs: this build's and the other
    std::vector<std::string> displays; // two X displays, one for each run of a pair
    bool startXvfb = false;            // two displays of their own, started here and stopped after
    int pairs = 8;
    std::vector<std::string> images, delays, windows;
};

// Prints, per configuration, each figure of both builds (median, fastest, slowest) and the ratio
// A/B pair by pair (median, lowest, highest). Answers the exit code.
int runPairs(const PairedRuns &runs);

} // namespace bench
