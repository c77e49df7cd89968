#ifndef KIBO_UTILS_PROCESS_NAMES_H
#define KIBO_UTILS_PROCESS_NAMES_H

// Processes named in a configuration, found as pidof finds them: by the whole name,
// also past the 15 characters of the command that ps and top show, and whatever
// characters it holds (top and ps show a tab as "?"). The name reaches pidof as one
// argument, never through a shell.

#include <string>
#include <vector>

namespace kibo {

// pidof's output for the name without its last character (the line feed): the ids
// separated by blanks, empty when no process carries the name. False when pidof
// could not be started.
bool PidofText(const std::string& name, std::string& text);

// The id of every process that carries the name, one entry each, appended in pidof's
// order. False when pidof could not be started.
bool PidsOfName(const std::string& name, std::vector<std::string>& pids);

// The names for a message line, each a JSON string as the configuration writes it
// (control characters escaped, so that the line stays one line), joined by ", ".
std::string QuotedNames(const std::vector<std::string>& names);

}  // namespace kibo

#endif
