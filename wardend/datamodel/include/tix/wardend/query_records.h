/*
 * Defines the value records that travel in query answers and arguments, and Apart, a pointer-sized
 * holder for rarely present state. A record exposes its members through the enumerate() pair that
 * TIX_RECORD_ENUMERATE writes, so the macro's argument list, not the declaration, decides what a
 * visitor sees and in which order. The event, method, field and service entries share one shape:
 * the register info, then subscribers, publisher, online flag and uuid. EventInfoWithPubSub alone
 * keeps members outside its list. A new member must be added to the list as well, or visitors pass
 * over it.
 */
#ifndef TIX_WARDEND_QUERY_RECORDS_H
#define TIX_WARDEND_QUERY_RECORDS_H

// Records of the daemon's query answers and query arguments.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tix/wardend/common_records.h"
#include "tix/wardend/event_records.h"
#include "tix/wardend/field_records.h"
#include "tix/wardend/method_records.h"

namespace tix {
namespace wardend {

// An optional value that lies apart from its holder, which it costs one
// pointer while empty; copied with it. For state that few records of a
// long list carry.
template <typename T>
class Apart {
  public:
    Apart() = default;
    // A full source gives a second T on the heap, so two holders do not share one object; an empty
    // source allocates nothing.
    Apart(const Apart& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    // The pointer changes hands: the value keeps its address and the source is left empty.
    Apart(Apart&&) noexcept = default;
    Apart& operator=(const Apart& other) {
        if (this != &other) {
            // The copy is built before the old value is released, so if copying T throws, this
            // holder still has its old value.
            value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        }
        return *this;
    }
    Apart& operator=(Apart&&) noexcept = default;
    // Replaces the object instead of assigning into it, so references to the earlier value dangle
    // even when the holder was already full.
    Apart& operator=(T value) {
        value_ = std::make_unique<T>(std::move(value));
        return *this;
    }
    ~Apart() = default;

    template <typename... Args>
    T& emplace(Args&&... args) {
        // The new T is complete before the old one is destroyed, so the arguments may refer to the
        // value being replaced.
        value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *value_;
    }
    void reset() { value_.reset(); }
    bool has_value() const { return value_ != nullptr; }
    // Null while empty. Neither the arrow nor the star operator checks, so callers ask has_value()
    // first.
    T* operator->() { return value_.get(); }
    // Unlike a bare unique_ptr, a const holder gives const access, which makes the value behave
    // like a member of its record.
    const T* operator->() const { return value_.get(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }

  private:
    std::unique_ptr<T> value_;
};

struct EventInfoWithPubSub {
    EventRegisterInfo eventRegisterInfo;
    std::vector<String> subs;
    String pub;
    bool isPubOnline{false};
    String uuid;
    // Registry state, never serialized: a forced replay publisher is active
    // and the publisher it displaced, restored when it goes.
    bool isForcePlayActive{false};
    Apart<std::pair<String, EventRegisterInfo>> originPub;

    // Five of the seven members are listed. Listing originPub too would hand visitors an Apart,
    // which has no enumerate() of its own.
    TIX_RECORD_ENUMERATE(eventRegisterInfo, subs, pub, isPubOnline, uuid)
};

struct MethodInfoWithPubSub {
    MethodRegisterInfo methodRegisterInfo;
    std::vector<String> subs;
    String pub;
    bool isPubOnline{false};
    String uuid;

    TIX_RECORD_ENUMERATE(methodRegisterInfo, subs, pub, isPubOnline, uuid)
};

struct FieldInfoWithPubSub {
    FieldRegisterInfo fieldRegisterInfo;
    std::vector<String> subs;
    String pub;
    bool isPubOnline{false};
    String uuid;

    TIX_RECORD_ENUMERATE(fieldRegisterInfo, subs, pub, isPubOnline, uuid)
};

struct ServiceRegisterInfo {
    String serviceName;
    String instanceShortName;
    String appName;
    std::uint16_t serviceId{0U};
    std::uint16_t instanceId{0U};
    String networkIP;
    String subnetMask;
    // The empty braces give the enumerator with value 0, which is DriverType::DDS.
    DriverType driverType{};
    std::uint16_t domainId{0U};
    String handle;
    std::int32_t nodePid{0};
    String iamResourceName;
    std::vector<TransportQos> transport;
    bool isReliable{false};

    TIX_RECORD_ENUMERATE(serviceName, instanceShortName, appName, serviceId, instanceId, networkIP,
                         subnetMask, driverType, domainId, handle, nodePid, iamResourceName, transport,
                         isReliable)
};

struct ServiceInfoWithPubSub {
    ServiceRegisterInfo serviceRegisterInfo;
    std::vector<String> subs;
    String pub;
    bool isPubOnline{false};
    String uuid;

    TIX_RECORD_ENUMERATE(serviceRegisterInfo, subs, pub, isPubOnline, uuid)
};

struct NodeEntityInfo {
    String name;
    String uuid;

    TIX_RECORD_ENUMERATE(name, uuid)
};

struct NodeInfoWithAppName {
    std::vector<String> serviceInstances;
    std::vector<String> pubs;
    std::vector<String> subs;
    std::vector<String> methods;
    std::vector<String> fields;
    std::int32_t pid{0};
    std::vector<NodeEntityInfo> eventPubInfoList;
    std::vector<NodeEntityInfo> eventSubInfoList;
    std::vector<NodeEntityInfo> methodInfoList;
    std::vector<NodeEntityInfo> fieldInfoList;
    std::string handle;
    std::string partitionName;
    String identity;
    String selinuxLabel;

    TIX_RECORD_ENUMERATE(serviceInstances, pubs, subs, methods, fields, pid, eventPubInfoList,
                         eventSubInfoList, methodInfoList, fieldInfoList, handle, partitionName, identity,
                         selinuxLabel)
};

struct NodeInfo {
    String nodeName;
    NodeInfoWithAppName nodeInfoWithAppName;

    TIX_RECORD_ENUMERATE(nodeName, nodeInfoWithAppName)
};

// The node registry's stored value; never sent by the services.
struct RegisterNodeInfo {
    // These five members appear under the same names in NodeInfoWithAppName.
    std::int32_t pid{0};
    std::string handle;
    std::string partitionName;
    std::string identity;
    std::string selinuxLabel;

    TIX_RECORD_ENUMERATE(pid, handle, partitionName, identity, selinuxLabel)
};

struct QueryDataTypeIndex {
    String type;
    String networkIP;
    // The default 0 is an ordinary domain number; a query for any domain has to set 1000 itself.
    std::uint16_t domainId{0U};  // 1000 = any domain
    String uuid;

    TIX_RECORD_ENUMERATE(type, networkIP, domainId, uuid)
};

// EVENT_INFO is 0, so a QuerySubEventInfoIndex whose queryType was left alone asks for event
// information.
enum class QuerySubInfoType : std::uint16_t { EVENT_INFO = 0, E2E_INFO = 1 };

struct QuerySubEventInfoIndex {
    std::uint16_t serviceId{0U};
    std::uint16_t instanceId{0U};
    String networkSegment;
    DriverType driverType{};
    std::uint16_t eventId{0U};
    String eventTopicName;
    String eventType;
    QuerySubInfoType queryType{};
    std::uint16_t domainId{0U};

    TIX_RECORD_ENUMERATE(serviceId, instanceId, networkSegment, driverType, eventId, eventTopicName,
                         eventType, queryType, domainId)
};

struct MethodDatatypeInfo {
    std::vector<String> requestDatatypes;
    std::vector<String> replyDatatypes;
    // Starts false, so empty datatype lists in a default answer can be told from those of a method
    // that was found.
    bool isFound{false};
    // Both reserved texts are enumerated and so hold places in the wire order; dropping one would
    // change the record's form.
    String reservedText1;
    String reservedText2;

    TIX_RECORD_ENUMERATE(requestDatatypes, replyDatatypes, isFound, reservedText1, reservedText2)
};

}  // namespace wardend
}  // namespace tix

#endif
