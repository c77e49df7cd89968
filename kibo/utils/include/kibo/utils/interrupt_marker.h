#ifndef KIBO_UTILS_INTERRUPT_MARKER_H
#define KIBO_UTILS_INTERRUPT_MARKER_H

#include <string>

namespace kibo {

// The mark of a run cut short by a stop signal: env_info/kibo_interrupted.log of its output
// tree, one line "[<mission>] stopped early: <what it covered>" per mission the
// interrupt cut short, and the manager's line. Missions and the manager write it;
// the manager reads it from every tree that analyzers and comparators read.

// Prints "[<name>] stopped early: <covered>" on standard error and appends the same
// line to the marker of the run whose output directory (ending in '/') is given.
void ReportStoppedEarly(const std::string& outputDir, const std::string& name, const std::string& covered);

// The marker's lines; false when the run directory (with or without its trailing '/')
// carries none.
bool ReadInterruptMarker(const std::string& runDir, std::string& text);

// True when the marker of the run holds a line of the named mission.
bool MarkerNames(const std::string& outputDir, const std::string& name);

}  // namespace kibo

#endif
