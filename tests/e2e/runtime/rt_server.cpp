// Test server: offers the echo service under the instance given as argument.
// stdin: "send N" sends N samples, "quit" withdraws and exits.
// stdout: "READY", "CLIENTS a,b,...", "CONCURRENT n" (highest so far), "SENT n".

#include <atomic>
#include <csignal>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "ara/com/internal/skeleton/event_adapter.h"
#include "ara/com/internal/skeleton/method_adapter.h"
#include "ara/com/thread_group.h"
#include "rt_types.h"

namespace sk = ara::com::internal::skeleton;

namespace {

std::mutex gOut;
// Echo can run on several threads at once and prints too, so lines are written whole under the
// lock and flushed for a reader on the pipe.
void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOut);
    std::cout << line << std::endl;
}

// Built first, then Offer, any number of Send, and Stop last. The constructor only prepares the
// parts; clients can find the service once Offer has run.
class EchoServer {
  public:
    explicit EchoServer(const std::string& instance)
        : instance_(instance),
          adapter_(rt::kService, tix::cm::type::InstanceIdentifier(instance),
                   tix::cm::type::MethodCallProcessingMode::kEvent),
          event_(adapter_.GetSkeleton(), rt::kSampleEvent, rt::kService,
                 tix::cm::type::InstanceIdentifier(instance)),
          echo_(adapter_.GetSkeleton(), rt::kEchoMethod, rt::kService,
                tix::cm::type::InstanceIdentifier(instance),
                tix::cm::type::MethodCallProcessingMode::kEvent) {
        adapter_.SetMethodThreadNumber(adapter_.GetMethodThreadNumber(8), 512);
        event_.Initialize();
        echo_.Initialize();
        group_ = ara::com::ThreadGroupFactory::GetInstance()->CreateThreadGroup(3, 2048);
        // Set before the service is offered, so the first call already runs with this group.
        echo_.SetThreadGroup(group_);
    }

    // The sleep blocks the thread that handles the call, so calls overlap only if several threads
    // serve them. The future returned is already fulfilled.
    ara::core::Future<rt::EchoReply> Echo(const rt::EchoRequest& req) {
        int now = ++inside_;
        if (now > max_) {
            max_ = now;
            Say("CONCURRENT " + std::to_string(now));
        }
        // Asked inside the handler, so that the name belongs to the call being served on this
        // thread.
        std::string caller = echo_.GetClientInfo().GetClientName();
        if (req.sleepMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(req.sleepMs));
        }
        --inside_;
        ara::core::Promise<rt::EchoReply> p;
        p.set_value(rt::EchoReply{req.text, caller, instance_});
        return p.get_future();
    }

    void Offer() {
        // Both handlers are registered before OfferService, so the first client is reported and
        // its call finds a method. An empty list prints "CLIENTS " with the trailing blank.
        adapter_.RegisterClientChangedHandler(rt::kEchoMethod, [](const std::vector<std::string>& names) {
            std::string line = "CLIENTS ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                line += (i ? "," : "") + names[i];
            }
            Say(line);
        });
        adapter_.RegisterMethod(rt::kEchoMethod, &EchoServer::Echo, *this);
        adapter_.OfferService();
    }

    void Send(std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) {
            // seq restarts at 0 with every batch: "send 3" sends 0, 1 and 2.
            event_.Send(rt::Sample{i, std::string(64, 'x')});
        }
        Say("SENT " + std::to_string(n));
    }

    void Stop() {
        // Withdrawn first, so the group is released only after the offer has ended.
        adapter_.StopOfferService();
        ara::com::ThreadGroupFactory::GetInstance()->ReleaseThreadGroup(group_);
    }

  private:
    std::string instance_;
    // Must stay declared before event_ and echo_: members are built in this order, and both are
    // initialised with adapter_.GetSkeleton().
    sk::SkeletonAdapter adapter_;
    sk::event::EventAdapter<rt::Sample> event_;
    sk::method::MethodAdapter echo_;
    std::shared_ptr<ara::com::ThreadGroup> group_;
    std::atomic<int> inside_{0};
    std::atomic<int> max_{0};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: rt_server <instance>" << std::endl;
        return 2;
    }
    EchoServer server(argv[1]);
    server.Offer();
    Say("READY");
    std::string line;
    // End of input leaves the loop as "quit" does, so closing stdin also stops the server in
    // order. Unknown words are ignored, and "send" without a number sends nothing and prints "SENT
    // 0".
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "send") {
            std::uint32_t n = 0;
            in >> n;
            server.Send(n);
        } else if (cmd == "quit") {
            break;
        }
    }
    server.Stop();
    Say("STOPPED");
    return 0;
}
