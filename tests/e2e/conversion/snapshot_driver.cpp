// snapshot_driver REPORTS PID GUID: sends REPORTS sample time-out reports for
// PID to the daemon's snapshot recorder (configured from tix.json), ten
// seconds apart on its own clock, then prints the files it left.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "snapshot/sys_info_manage.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("[ERROR]: usage: snapshot_driver REPORTS PID GUID\n", stderr);
        return 2;
    }
    const int reports = std::atoi(argv[1]);
    std::uint64_t now = 20000U;
    tix::wardend::SysInfoManage snap(tix::wardend::SysInfoManage::Clock{[&now] { return now; }, {}});
    snap.InitTixConfig();
    tix::wardend::ListenerParams p;
    p.pid = std::atoi(argv[2]);
    p.guid = argv[3];
    p.writerPid = 1;
    p.readerPid = 2;
    for (int i = 0; i < reports; ++i) {
        const int rc = snap.RegisterSysInfoCallback({{tix::wardend::ListenerType::SAMPLE_TIMEOUT, p}});
        std::printf("rc=%d\n", rc);
        now += 10000U;
    }
    std::printf("current=%s\n", snap.CurrentFileName().c_str());
    for (const auto& f : snap.ClosedFiles()) {
        std::printf("closed=%s\n", f.c_str());
    }
    snap.ReleaseFile();
    return 0;
}
