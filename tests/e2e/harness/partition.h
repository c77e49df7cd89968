#ifndef TIX_E2E_HARNESS_PARTITION_H
#define TIX_E2E_HARNESS_PARTITION_H

// A partition of its own for tests that run several real wardend daemons:
// one wardend as pid 1 of a PID namespace (so its single-instance check
// passes), with its own tix.json and log, in a runtime directory shared with
// the test, and the partition's applications, which report to that daemon.

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace tix {
namespace e2e {

// Installs handlers that kill every tracked process group when the test
// process dies of a fault, so that no daemon outlives a crashed test.
void KillTrackedGroupsOnFault();
// Adds or removes a process group killed by those handlers.
void TrackGroup(pid_t pid, bool add);

// "/program[hostname]", the name under which libtix_cm registers a program.
std::string AppName(const std::string& program);
// The state letter of /proc/<pid>/stat is `state`.
bool ProcessState(pid_t pid, char state);

class Partition {
  public:
    // Starts wardend under unshare with instance id `id`, with -p its own
    // copy of msgDir; with startDaemon false only StartDaemon does, later
    // (Env serves before).
    Partition(const std::string& unshare, const std::string& id, const std::string& msgDir,
              const std::string& runtimeDir, bool startDaemon = true);
    void StartDaemon();
    ~Partition();
    Partition(const Partition&) = delete;
    Partition& operator=(const Partition&) = delete;

    std::map<std::string, std::string> Env(const std::string& log) const;
    const std::string& Dir() const { return dir_.Path(); }
    std::string Log() const;
    bool WaitLog(const std::string& fragment, int timeoutMs = 10000) const;
    // wardend itself, pid 1 of its namespace: the child of unshare.
    pid_t DaemonPid() const;
    // A signal to wardend; SIGSTOP and SIGCONT wait until it took effect.
    bool Signal(int sig);
    void Kill(int sig);
    bool DaemonRunning();

    // Starts one of the partition's applications (logging to <program>.log)
    // and waits for its line `ready`; then sends the command, if any, and
    // waits for its "OK".
    bool StartApp(const std::vector<std::string>& argv, const std::string& ready,
                  const std::string& command = "");
    std::string AppLog(const std::string& program) const;
    void StopApps();

  private:
    TempDir dir_;
    std::string unshare_;
    std::string msgDir_;
    std::string runtimeDir_;
    std::unique_ptr<Process> daemon_;
    std::vector<std::unique_ptr<Process>> apps_;
};

}  // namespace e2e
}  // namespace tix

#endif
