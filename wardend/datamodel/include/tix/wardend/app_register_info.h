/*
 * Builds a tagged record from plain nested structs instead of a union, so a reader decodes the
 * same member sequence whatever the tag says and then picks the member to use. Event, method and
 * field payloads come from their own headers; the node, latency and listener parts are declared
 * here. The lists given to TIX_RECORD_ENUMERATE fix the wire order, so sender and receiver must
 * agree on them.
 */
#ifndef TIX_WARDEND_APP_REGISTER_INFO_H
#define TIX_WARDEND_APP_REGISTER_INFO_H

// The one request record of the application service: an event, method, field,
// node, latency or listener report, named by infoType.

#include <cstdint>
#include <map>
#include <string>

#include "tix/wardend/common_records.h"
#include "tix/wardend/event_records.h"
#include "tix/wardend/field_records.h"
#include "tix/wardend/latency_records.h"
#include "tix/wardend/method_records.h"

namespace tix {
namespace wardend {

struct NodePidInfo {
    bool isOnline{false};

    TIX_RECORD_ENUMERATE(isOnline)
};

struct NodeCommonRegisterInfo {
    std::int32_t pid{0};
    String appName;
    RegisterInfoType registerInfoType{};
    NodePidInfo nodePidInfo;
    AppE2EConfigInfo appE2EConfigInfo;
    std::string reservedText;
    String partitionName;
    String identity;
    String selinuxLabel;

    TIX_RECORD_ENUMERATE(pid, appName, registerInfoType, nodePidInfo, appE2EConfigInfo, reservedText,
                         partitionName, identity, selinuxLabel)
};

enum class RequestMode : std::uint8_t { ACK = 0, RESULT = 1 };

struct LatencyModeAckInfo {
    LatencyMode latencyMode{};
    bool isPub{false};
    bool isSub{false};

    TIX_RECORD_ENUMERATE(latencyMode, isPub, isSub)
};

struct LatencyInfo {
    // Starts as ACK (0). Both ackInfo and resultInfo are enumerated whichever mode is set, so the
    // mode does not change the layout.
    RequestMode requestMode{};
    String appName;
    LatencyIndex latencyIndex;
    LatencyModeAckInfo ackInfo;
    LatencyResultInfo resultInfo;

    TIX_RECORD_ENUMERATE(requestMode, appName, latencyIndex, ackInfo, resultInfo)
};

struct ListenerParams {
    String guid;
    // Unsigned, while pid below is signed: in a direct comparison a pid of -1 would convert to
    // 4294967295.
    std::uint32_t writerPid{0U};
    std::uint32_t readerPid{0U};
    std::int32_t pid{0};

    TIX_RECORD_ENUMERATE(guid, writerPid, readerPid, pid)
};

// All eight members always travel; only the one infoType names is filled.
struct AppRegisterInfo {
    bool isPub{false};
    // Starts as EVENT (0), so a sender of another kind of report has to set it, as the seed writer
    // does with NODE.
    AppRegisterInfoType infoType{};
    EventRegisterInfo eventRegisterInfo;
    MethodRegisterInfo methodRegisterInfo;
    FieldRegisterInfo fieldRegisterInfo;
    NodeCommonRegisterInfo nodeRegisterInfo;
    LatencyInfo latencyInfo;
    std::map<ListenerType, ListenerParams> listenerParams;

    TIX_RECORD_ENUMERATE(isPub, infoType, eventRegisterInfo, methodRegisterInfo, fieldRegisterInfo,
                         nodeRegisterInfo, latencyInfo, listenerParams)
};

}  // namespace wardend
}  // namespace tix

#endif
