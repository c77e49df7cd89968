/*
 * Builds the messages, payloads and files that the bag tests share, and reads files back for
 * comparison. DdsMsg and SomeipMsg fill an EventMsg with fixed values, so a test can state what it
 * expects without asking the writer. Payload makes its bytes from an index alone, which lets a
 * test check a message knowing only its number. ReadAll and WriteAll report no errors: a file that
 * cannot be opened reads as an empty string, so Exists is needed to tell a missing file from an
 * empty one.
 */
#ifndef TIX_TIXBAG_TEST_BAG_TEST_UTIL_H
#define TIX_TIXBAG_TEST_BAG_TEST_UTIL_H

#include <ftw.h>
#include <sys/stat.h>

#include <unistd.h>
#include <cstdio>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tix/testsupport/temp_dir.h"
#include "tix/tixbag/event_msg.h"
#include "tix/tixbag/tix_bag_file.h"

namespace bagtest {

using tix::tixbag::EventMsg;

// An empty ip leaves the mask empty too, so the message then carries no network at all. The topic
// follows the name: "/x" gives "topic/x".
inline EventMsg DdsMsg(const std::string& name, const std::string& ip, std::uint16_t domain = 0) {
    EventMsg m;
    m.eventName_ = name;
    m.dataType_ = "T";
    m.driverType_ = static_cast<tix::wardend::DriverType>(0);
    m.ddsEventInfo_.serviceId = 1;
    m.ddsEventInfo_.instanceId = 2;
    m.ddsEventInfo_.domainId = domain;
    m.ddsEventInfo_.historyDepth = 1;
    m.ddsEventInfo_.topicName = "topic" + name;
    m.ddsEventInfo_.networkIP = ip;
    m.ddsEventInfo_.subnetMask = ip.empty() ? "" : "255.255.255.0";
    m.serializeConfig_.serializationType = static_cast<tix::wardend::SerializationType>(1);
    return m;
}

inline EventMsg SomeipMsg(const std::string& name) {
    EventMsg m;
    m.eventName_ = name;
    m.dataType_ = "S";
    m.msgDef_ = "{\"ShortName\":\"S\"}#";
    m.driverType_ = static_cast<tix::wardend::DriverType>(1);
    m.someipEventInfo_.serviceId = 7;
    m.someipEventInfo_.instanceId = 8;
    m.someipEventInfo_.eventId = 0x8001;
    m.someipEventInfo_.eventGroupIds = {1, 2, 3};
    m.someipEventInfo_.minorVersion = 0x12345;
    m.someipEventInfo_.networkIP = "10.1.0.5";
    m.someipEventInfo_.subnetMask = "255.255.0.0";
    m.someipEventInfo_.serializeData = {1, 0, 0, 0, 9, 9};
    m.serializeConfig_.serializationType = static_cast<tix::wardend::SerializationType>(3);
    return m;
}

// Length and content depend on i alone. The length lies between 20 and 319 bytes: i = 1 gives 57,
// i = 9 gives 20 + 333 % 300 = 53. The bytes for i = 1 start with 31, 38, 45.
inline std::string Payload(std::size_t i) {
    std::string p(20 + (i * 37) % 300, '\0');
    for (std::size_t k = 0; k < p.size(); ++k) {
        p[k] = static_cast<char>((i * 31 + k * 7) & 0xff);
    }
    return p;
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
inline bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class TempDir : public tix::testsupport::TempDir {
  public:
    TempDir() : tix::testsupport::TempDir("tixbag-test") {}
};

// The record times of a bag's header and the times of its first and last
// message (0 without one); active: the file is still being written (read up
// to its last whole chunk).
struct RecordTimes {
    bool read{false};
    std::uint64_t startReal{0}, startVirtual{0}, stopReal{0}, stopVirtual{0};
    std::size_t messages{0};
    std::uint64_t first{0}, last{0};
};

inline RecordTimes RecordTimesOf(const std::string& path, bool active) {
    RecordTimes t;
    tix::tixbag::TixBagFile file;
    // When the file does not open, read stays false and every other field stays 0.
    if ((active ? file.OpenReadActiveFile(path) : file.OpenRead(path)) != 0) {
        return t;
    }
    t.read = true;
    t.startReal = file.GetRecordStartRealTime();
    t.startVirtual = file.GetRecordStartVirtualTime();
    t.stopReal = file.GetRecordStopRealTime();
    t.stopVirtual = file.GetRecordStopVirtualTime();
    for (const auto& c : file.GetMessageIndexes()) {
        for (const auto& m : c.second) {
            // The first message seeds both values, since a minimum that started at 0 would stay 0.
            // The messages come in groups, so the times are compared across all groups instead of
            // being taken from the ends of one.
            t.first = t.messages == 0U || m.time < t.first ? m.time : t.first;
            t.last = t.messages == 0U || m.time > t.last ? m.time : t.last;
            ++t.messages;
        }
    }
    (void)file.CloseRead();
    return t;
}

}  // namespace bagtest

#endif
