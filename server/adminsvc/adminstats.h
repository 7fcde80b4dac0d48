// The statistics report of every service: one "item" with the time and one
// element per service holding its counters.
#pragma once

#include <string>

// The report text; with reset, each service's counters start again from 0
// in the same lock hold in which they were read.
std::string BuildStatisticsReport(bool reset);
