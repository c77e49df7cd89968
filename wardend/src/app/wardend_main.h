#ifndef WARDEND_APP_WARDEND_MAIN_H
#define WARDEND_APP_WARDEND_MAIN_H

#include <atomic>
#include <string>

namespace tix {
namespace wardend {

// Set by SIGTERM/SIGINT; the main loop polls it.
std::atomic<bool>& StopFlag();

void Terminate();
void SigHandler(int sig);
// True when this is the only wardend process (the count of running wardend
// processes, this one included, is exactly 1).
bool CheckWardendProcess();
// Counts the live processes named "wardend" under a /proc directory; -1
// when the directory cannot be read.
int CountWardendProcesses(const std::string& procDir);
int MainService();
void Usage();
void Note();

}  // namespace wardend
}  // namespace tix

#endif
