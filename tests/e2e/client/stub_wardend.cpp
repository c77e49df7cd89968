// A stand-in daemon offering only the application service, under the
// instance id of its first argument, answering event records with the code
// of its second argument (others with 0). Prints one line per request:
//   RECORD kind=<k> online=<0|1> name=<event, method or field name>
// and READY once offered. Ends at the end of stdin.
#include <iostream>
#include <mutex>
#include <string>

#include "tix/wardend/skeleton/tixwardend_app_service_skeleton.h"

namespace w = tix::wardend;

namespace {

// Held while one whole line goes to standard output, by RegisterAppInfo and by main, so that a
// request arriving around the offer cannot split the READY line.
std::mutex gOut;

class StubWardend : public w::skeleton::TIXWardendAppServiceSkeleton {
  public:
    StubWardend(const std::string& id, std::uint16_t eventCode)
        : TIXWardendAppServiceSkeleton(tix::cm::type::InstanceIdentifier(id),
                                       tix::cm::type::MethodCallProcessingMode::kEvent),
          eventCode_(eventCode) {}

    // Takes the name and online flag from the one member of info that infoType selects, prints
    // them, and answers with a future that is already fulfilled when the caller gets it.
    ara::core::Future<RegisterAppInfoOutput> RegisterAppInfo(const w::AppRegisterInfo& info) override {
        std::string name;
        bool online = false;
        switch (info.infoType) {
            case w::AppRegisterInfoType::EVENT:
                name = info.eventRegisterInfo.shortName;
                online = info.eventRegisterInfo.isOnline;
                break;
            case w::AppRegisterInfoType::METHOD:
                name = info.methodRegisterInfo.methodName;
                online = info.methodRegisterInfo.isOnline;
                break;
            case w::AppRegisterInfoType::FIELD:
                name = info.fieldRegisterInfo.fieldName;
                online = info.fieldRegisterInfo.isOnline;
                break;
            case w::AppRegisterInfoType::NODE:
                name = info.nodeRegisterInfo.appName;
                online = info.nodeRegisterInfo.nodePidInfo.isOnline;
                break;
            // An unlisted kind is still printed, with online=0 and an empty name, and is answered
            // with SUCCESS.
            default:
                break;
        }
        {
            std::lock_guard<std::mutex> lock(gOut);
            // std::endl flushes, so that a test reading through a pipe sees the record before the
            // reply goes out.
            std::cout << "RECORD kind=" << static_cast<int>(info.infoType) << " online=" << (online ? 1 : 0)
                      << " name=" << name << std::endl;
        }
        RegisterAppInfoOutput out;
        out.result = info.infoType == w::AppRegisterInfoType::EVENT ? static_cast<w::ReturnCode>(eventCode_)
                                                                    : w::ReturnCode::SUCCESS;
        ara::core::Promise<RegisterAppInfoOutput> p;
        p.set_value(out);
        return p.get_future();
    }
    void CleanInvalidClientHandle(const std::vector<std::string>&) override {}

  private:
    std::uint16_t eventCode_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: client_stub_wardend INSTANCE EVENT_CODE" << std::endl;
        return 2;
    }
    // EVENT_CODE must be a number, as std::stoi throws on other text; the cast keeps its low 16
    // bits.
    StubWardend stub(argv[1], static_cast<std::uint16_t>(std::stoi(argv[2])));
    // Offered before READY is printed, so whoever waits for that line can find the service; a
    // RECORD line may still come first.
    stub.OfferService();
    {
        std::lock_guard<std::mutex> lock(gOut);
        std::cout << "READY" << std::endl;
    }
    std::string line;
    // Lines read are dropped: the parent keeps the stub alive by holding its stdin open.
    while (std::getline(std::cin, line)) {
    }
    stub.StopOfferService();
    return 0;
}
