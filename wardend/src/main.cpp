// wardend: the registry daemon of the middleware's diagnosis suite.
#include <malloc.h>

#include <iostream>
#include <string>

#include "app/wardend_main.h"
#include "ara/vandu/common/log/logging.h"
#include "datatype/event_show_manage.h"
#include "logging/wrdn_log.h"
#include "registry/event_info_manage.h"
#include "tix/base/standard_output.h"
#include "tix/tixcm/tixwardend/get_wardend_instance_id.h"

namespace {

int Run(int argc, char** argv) {
    using tix::WrdnLog;
    namespace wd = tix::wardend;

    wd::Terminate();
    // "ALL" answers are built and freed on every query; keeping the freed
    // memory in the process spares the page faults of getting it back.
    // (32 MiB is the largest mmap threshold malloc takes; it refuses more
    // and would then map every block above 128 KiB afresh.)
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    // One arena for every thread. The arena of a connection's thread never
    // shrinks under that threshold (its heaps are 64 MiB at most), and
    // malloc_trim gives back only the top of the main arena: the bodies that
    // dropped peers left unfinished would stay with the daemon.
    mallopt(M_ARENA_MAX, 1);
    ara::vandu::common::log::Log::InitLogging("WRDN", "ARA_LOG", 3U, 1U, "");
    WrdnLog::InitLog();
    if (!wd::CheckWardendProcess()) {
        return 1;
    }
    wd::EventInfoManage::GetInstance().SetInstanceId(
        tix::tixcm::tixwardend::GetWardendInstanceId::GetInstanceId());

    if (argc >= 2) {
        const std::string option = argv[1];
        if (option != "-p") {
            WrdnLog::Error() << "Wardend unknown option: '" << option << "'";
            std::cout << "[ERROR]: Unknown Option: '" << option << "'" << std::endl;
            wd::Note();
            return 1;
        }
        if (argc == 2) {
            WrdnLog::Error() << "Wardend user must specify a .msg path";
            std::cout << "[ERROR]: User must specify a .msg path" << std::endl;
            wd::Usage();
            return 1;
        }
        if (argc >= 4) {
            WrdnLog::Error() << "Wardend user may only specify one .msg path";
            std::cout << "[ERROR]: User may only specify one .msg path" << std::endl;
            wd::Usage();
            return 1;
        }
        const std::string path = argv[2];
        WrdnLog::Info() << "Wardend set .msg path to " << path;
        std::string reason;
        if (!wd::EventShowManage::SetPath(path, &reason)) {
            std::cerr << "[ERROR]: Wardend cannot use the .msg path given with -p.\n" << reason << std::endl;
            return 1;
        }
    }
    WrdnLog::Info() << "Wardend the instance id is " << wd::EventInfoManage::GetInstance().GetInstanceId()
                    << ".";
    return wd::MainService();
}

}  // namespace

int main(int argc, char** argv) {
    return tix::base::RunCheckedMain([&] { return Run(argc, argv); });
}
