// netseg: network segment, net mask and local address checks.
//   netseg IP MASK        the segment of IP under MASK
//   netseg mask IP        the net mask of a local address
//   netseg localip SEG    the local address on segment SEG
#include <cstdio>
#include <string>

#include "tix/base/standard_output.h"
#include "tix/tixtools/utils/net_process.h"

namespace {
int Usage() {
    std::fputs("[ERROR]: usage: netseg IP MASK | netseg mask IP | netseg localip SEGMENT\n", stderr);
    return 2;
}

int Print(const std::string& value, const char* what) {
    if (value.empty()) {
        std::fprintf(stderr, "[ERROR]: %s\n", what);
        return 1;
    }
    std::printf("%s\n", value.c_str());
    return 0;
}
}  // namespace

namespace {

int Run(int argc, char** argv) {
    if (argc != 3) {
        return Usage();
    }
    const auto& np = tix::tixtools::utils::NetProcess::GetInstance();
    const std::string a = argv[1];
    const std::string b = argv[2];
    if (a == "mask") {
        return Print(np->GetSubnetMaskByIp(b), "no local interface has this address");
    }
    if (a == "localip") {
        return Print(np->GetAvailIPinOS(b), "no local interface on this segment");
    }
    return Print(np->TransToNetSegment(a, b), "no network segment for this address and mask");
}

}  // namespace

int main(int argc, char** argv) {
    return tix::base::RunCheckedMain([&] { return Run(argc, argv); });
}
