// Another user of the machine against root's daemon. The daemon starts under
// umask 000; its offers folder is opened to others by hand while it runs; the
// other user (setpriv) then reaches the daemon's sockets by path, the way any
// user may: in a user and mount namespace of its own it binds them into an
// offers folder of its own, and runs a real application under the name
// "INTRUDER". Its connections are refused at the sockets, and root's
// `tixnode list` shows root's application but never the intruder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "partition.h"
#include "wardend_e2e.h"

using namespace tix::e2e;
using namespace tix::e2e::wardend;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 65534;

std::string NodeList(std::map<std::string, std::string> env, const std::string& log) {
    env["TIX_LOG_FILE"] = log;
    ProcessOptions o;
    o.argv = {Bin("tixnode"), "list"};
    o.env = env;
    return RunProgram(o, 15000).out;
}

// The mode bits of what lies at path (-1 when nothing does).
int ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

void GiveToOtherUser(const std::string& path, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

}  // namespace

TEST(OtherUser, ReachingRootsDaemonSocketsByPathRegistersNothing) {
    TIX_E2E_NEED_OWN_PID_NAMESPACE();
    const std::string setpriv = Which("setpriv");
    const std::string unshare = Which("unshare");
    const std::string mount = Which("mount");
    if (geteuid() != 0 || setpriv.empty() || unshare.empty() || mount.empty()) {
        GTEST_SKIP() << "needs root, setpriv, unshare and mount (the daemon is root's, the intruder uid "
                     << kOtherUser << ")";
    }
    TempDir dir("tix-e2e-other-user");
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    // Root's runtime directory, which others may enter.
    const std::string runtime = dir / "rt";
    const std::string offers = runtime + "/offers";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0755), 0);

    DaemonOptions options("81");
    options.withMsgPath = false;
    options.runtimeDir = runtime;
    const mode_t umaskBefore = ::umask(0);
    Daemon daemon(options);
    ::umask(umaskBefore);
    ASSERT_TRUE(daemon.WaitServing()) << daemon.Proc().Stderr() << daemon.Log();

    // Every socket and description is root's alone; the folder too.
    EXPECT_EQ(ModeOf(offers), 0700);
    std::vector<std::string> sockets;
    for (const auto& entry : fs::directory_iterator(offers)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(ModeOf(entry.path().string()), 0600) << name;
        if (fs::is_socket(fs::symlink_status(entry.path()))) {
            sockets.push_back(name);
        }
    }
    ASSERT_EQ(sockets.size(), 2u) << "the daemon's two services";

    // Root's application registers and shows.
    ProcessOptions mine;
    mine.argv = {Bin("tix_demo_app"), "--seconds", "120"};
    mine.env = daemon.Env();
    mine.env["TIX_LOG_FILE"] = dir / "root_app.log";
    auto neighbour = Process::Start(mine);
    ASSERT_TRUE(neighbour->WaitForStdout("READY", 15000)) << neighbour->Stderr();
    std::string listed;
    auto list = [&] {
        listed = NodeList(daemon.Env(), dir / "tixnode.log");
        return listed;
    };
    ASSERT_TRUE(Eventually(
        [&] {
            if (list().find(AppName("tix_demo_app")) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return false;
        },
        15000))
        << listed;

    // Opened by hand while the daemon runs (root's own programs refuse it
    // meanwhile).
    ASSERT_EQ(::chmod(offers.c_str(), 0755), 0);

    // The intruder's own runtime directory: an offers folder with a place for
    // each of the daemon's sockets, and their descriptions ("<name>.info":
    // public names only, which it could write itself).
    const std::string home = dir / "intruder";
    const std::string theirs = home + "/rt/offers";
    fs::create_directories(theirs);
    GiveToOtherUser(home, 0755);
    GiveToOtherUser(home + "/rt", 0700);
    GiveToOtherUser(theirs, 0700);
    for (const std::string& name : sockets) {
        WriteFile(theirs + "/" + name, "");
        GiveToOtherUser(theirs + "/" + name, 0600);
        fs::copy_file(offers + "/" + name + ".info", theirs + "/" + name + ".info");
        GiveToOtherUser(theirs + "/" + name + ".info", 0600);
    }
    WriteFile(home + "/tix.json", "{}");
    GiveToOtherUser(home + "/tix.json", 0644);
    const std::string app = home + "/INTRUDER";
    fs::copy_file(Bin("tix_demo_app"), app);
    ASSERT_EQ(::chmod(app.c_str(), 0755), 0);

    // As the other user: the binds, then the application.
    const std::string binds =
        "app=$1; shift; "
        "while [ \"$#\" -gt 1 ]; do mount --bind \"$1\" \"$2\" || exit 97; shift 2; done; "
        "exec \"$app\" --seconds 120";
    ProcessOptions o;
    o.argv = {setpriv,
              "--reuid",
              std::to_string(kOtherUser),
              "--regid",
              std::to_string(kOtherUser),
              "--clear-groups",
              unshare,
              "--user",
              "--map-root-user",
              "--mount",
              "/bin/sh",
              "-c",
              binds,
              "sh",
              app};
    for (const std::string& name : sockets) {
        o.argv.push_back(offers + "/" + name);
        o.argv.push_back(theirs + "/" + name);
    }
    o.env = {{"TIX_RUNTIME_DIR", home + "/rt"},
             {"TIX_JSON", home + "/tix.json"},
             {"TIX_LOG_LEVEL", "debug"},
             {"TIX_LOG_FILE", home + "/app.log"}};
    o.cwd = home;
    auto intruder = Process::Start(o);
    if (!intruder->WaitForStdout("READY", 15000)) {
        const int status = intruder->Wait(5000);
        GTEST_SKIP() << "the other user could not run the application here (status " << status
                     << ", 97: no bind mounts in a user namespace): " << intruder->Stderr();
    }
    // It found the daemon's offers and was turned away at the socket.
    EXPECT_TRUE(Eventually(
        [&] {
            return ReadFile(home + "/app.log").find("cannot be watched: Permission denied") !=
                   std::string::npos;
        },
        10000))
        << ReadFile(home + "/app.log");

    ASSERT_EQ(::chmod(offers.c_str(), 0700), 0);
    list();
    EXPECT_NE(listed.find(AppName("tix_demo_app")), std::string::npos) << listed;
    EXPECT_EQ(listed.find(AppName("INTRUDER")), std::string::npos) << listed;
    EXPECT_TRUE(intruder->Running()) << intruder->Stderr();
    EXPECT_EQ(daemon.Stop(), 0);
}
