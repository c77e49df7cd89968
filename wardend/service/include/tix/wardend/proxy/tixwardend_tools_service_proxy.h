#ifndef TIX_WARDEND_PROXY_TIXWARDEND_TOOLS_SERVICE_PROXY_H
#define TIX_WARDEND_PROXY_TIXWARDEND_TOOLS_SERVICE_PROXY_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ara/com/internal/proxy/method_adapter.h"
#include "ara/com/internal/proxy/proxy_adapter.h"
#include "ara/core/future.h"
#include "ara/core/string.h"
#include "tix/cm/type/handle_type.h"
#include "tix/wardend/records.h"
#include "tix/wardend/service_identifier.h"

namespace tix {
namespace wardend {
namespace proxy {
namespace methods {

// Method QueryAllDataType (56963).
class QueryAllDataType {
  public:
    struct Output {
        std::map<ara::core::String, ara::core::String> dataTypeMap;
        template <typename Visitor>
        void enumerate(Visitor& v) {
            v(dataTypeMap);
        }
        template <typename Visitor>
        void enumerate(Visitor& v) const {
            v(dataTypeMap);
        }
    };
    static constexpr std::uint32_t kId = 56963U;
    using Adapter = ara::com::internal::proxy::method::MethodAdapter<Output>;
    explicit QueryAllDataType(std::shared_ptr<tix::cm::qcx::Proxy> proxy)
        : adapter(
              std::make_shared<Adapter>(std::move(proxy), kId, TIXWardendToolsService::ServiceIdentifier)) {}
    ara::core::Result<void> Initialize() { return adapter->Initialize(); }
    ara::core::Future<Output> operator()() { return (*adapter)(); }
    std::shared_ptr<Adapter> adapter;
};

// Method QueryDataType (32777).
class QueryDataType {
  public:
    struct Output {
        ara::core::String dataTypeJson;
        template <typename Visitor>
        void enumerate(Visitor& v) {
            v(dataTypeJson);
        }
        template <typename Visitor>
        void enumerate(Visitor& v) const {
            v(dataTypeJson);
        }
    };
    static constexpr std::uint32_t kId = 32777U;
    using Adapter = ara::com::internal::proxy::method::MethodAdapter<Output, ara::core::String>;
    explicit QueryDataType(std::shared_ptr<tix::cm::qcx::Proxy> proxy)
        : adapter(
              std::make_shared<Adapter>(std::move(proxy), kId, TIXWardendToolsService::ServiceIdentifier)) {}
    ara::core::Result<void> Initialize() { return adapter->Initialize(); }
    ara::core::Future<Output> operator()(const ara::core::String& argument) { return (*adapter)(argument); }
    std::shared_ptr<Adapter> adapter;
};

// Method QueryDataTypeRefList (60394).
class QueryDataTypeRefList {
  public:
    struct Output {
        std::map<ara::core::String, std::vector<ara::core::String>> dataTypeRefList;
        template <typename Visitor>
        void enumerate(Visitor& v) {
            v(dataTypeRefList);
        }
        template <typename Visitor>
        void enumerate(Visitor& v) const {
            v(dataTypeRefList);
        }
    };
    static constexpr std::uint32_t kId = 60394U;
    using Adapter = ara::com::internal::proxy::method::MethodAdapter<Output>;
    explicit QueryDataTypeRefList(std::shared_ptr<tix::cm::qcx::Proxy> proxy)
        : adapter(
              std::make_shared<Adapter>(std::move(proxy), kId, TIXWardendToolsService::ServiceIdentifier)) {}
    ara::core::Result<void> Initialize() { return adapter->Initialize(); }
    ara::core::Future<Output> operator()() { return (*adapter)(); }
    std::shared_ptr<Adapter> adapter;
};

// Method QueryEventInfo (40538).
class QueryEventInfo {
  public:
    struct Output {
        std::vector<EventInfoWithPubSub> eventInfoList;
        template <typename Visitor>
        void enumerate(Visitor& v) {
            v(eventInfoList);
        }
        template <typename Visitor>
        void enumerate(Visitor& v) const {
            v(eventInfoList);
        }
    };
    static constexpr std::uint32_t kId = 40538U;
    using Adapter = ara::com::internal::proxy::method::MethodAdapter<Output, ara::core::String>;
    explicit QueryEventInfo(std::shared_ptr<tix::cm::qcx::Proxy> proxy)
        : adapter(
              std::make_shared<Adapter>(std::move(proxy), kId, TIXWardendToolsService::ServiceIdentifier)) {}
    ara::core::Result<void> Initialize() { return adapter->Initialize(); }
    ara::core::Future<Output> operator()(const ara::core::String& argument) { return (*adapter)(argument); }
    std::shared_ptr<Adapter> adapter;
};

// Method QueryEventShow (23108).
class QueryEventShow {
  public:
    struct Output {
        ara::core::String dataTypeJson;
        ara::core::String pub;
        ara::core::String pubState;
        template <typename Visitor>
        void enumerate(Visitor& v) {
            v(dataTypeJson);
            v(pub);
            v(pubState);
        }
        template <typename Visitor>
        void enumerate(Visitor& v) const {
            v(dataTypeJson);
            v(pub);
            v(pubState);
        }
    };
    static constexpr std::uint32_t kId = 23108U;
    using Adapter = ara::com::internal::proxy::method::MethodAdapter<Output, QueryDataTypeIndex>;
    explicit QueryEventShow(std::shared_ptr<tix::cm::qcx::Proxy> proxy)
        : adapter(
              std::make_shared<Adapter>(std::move(proxy), kId, TIXWardendToolsService::ServiceIdentifier)) {}
    ara::core::Result<void> Initialize() { return adapter->Initialize(); }
    ara::core::Future<Output> operator()(const QueryDataTypeIndex& argument) { return (*adapter)(argument); }
    std::shared_ptr<Adapter> adapter;
};

// Method QueryLatencyResult (58300).
class QueryLatencyResult {
  public:
    struct Output {
        std::map<ara::core::String, LatencyResult> latencyResultMap;
        template <typename Visitor>
        void enumerate(Visitor& v) {
            v(latencyResultMap);
        }
        template <typename Visitor>
        void enumerate(Visitor& v) const {
            v(latencyResultMap);
        }
    };
    static constexpr std::uint32_t kId = 58300U;
    using Adapter = ara::com::internal::proxy::method::MethodAdapter<Output, LatencyQueryInfo>;
    explicit QueryLatencyResult(std::shared_ptr<tix::cm::qcx::Proxy> proxy)
        : adapter(
              std::make_shared<Adapter>(std::move(proxy), kId, TIXWardendToolsService::ServiceIdentifier)) {}
    ara::core::Result<void> Initialize() { return adapter->Initialize(); }
    ara::core::Future<Output> operator()(const LatencyQueryInfo& argument) { return (*adapter)(argument); }
    std::shared_ptr<Adapter> adapter;
};

// Method QueryLatencyStatus (3562).
class QueryLatencyStatus {
  public:
    struct Output {
        LatencyStatus latencyStatus;
        template <typename Visitor>
        void enumerate(Visitor& v) {
            v(latencyStatus);
        }
        template <typename Visitor>
        void enumerate(Visitor& v) const {
            v(latencyStatus);
        }
    };
    static constexpr std::uint32_t kId = 3562U;
    using Adapter = ara::com::internal::proxy::method::MethodAdapter<Output, LatencyIndex>;
    explicit QueryLatencyStatus(std::shared_ptr<tix::cm::qcx::Proxy> proxy)
        : adapter(
              std::make_shared<Adapter>(std::move(proxy), kId, TIXWardendToolsService::ServiceIdentifier)) {}
    ara::core::Result<void> Initialize() { return adapter->Initialize(); }
    ara::core::Future<Output> operator()(const LatencyIndex& argument) { return (*adapter)(argument); }
    std::shared_ptr<Adapter> adapter;
};

// Method QueryMethodInfo (38078).
class QueryMethodInfo {
  public:
    struct Output {
        std::vector<MethodInfoWithPubSub> methodInfoList;
        template <typename Visitor>
        void enumerate(Visitor& v) {
            v(methodInfoList);
        }
        template <typename Visitor>
        void enumerate(Visitor& v) const {
            v(methodInfoList);
        }
    };
    static constexpr std::uint32_t kId = 38078U;
    using Adapter = ara::com::internal::proxy::method::MethodAdapter<Output, ara::core::String>;
    explicit QueryMethodInfo(std::shared_ptr<tix::cm::qcx::Proxy> proxy)
        : adapter(
              std::make_shared<Adapter>(std::move(proxy), kId, TIXWardendToolsService::ServiceIdentifier)) {}
    ara::core::Result<void> Initialize() { return adapter->Initialize(); }
    ara::core::Future<Output> operator()(const ara::core::String& argument) { return (*adapter)(argument); }
    std::shared_ptr<Adapter> adapter;
};

// Method QueryMethodType (12452).
class QueryMethodType {
  public:
    struct Output {
        MethodDatatypeInfo methodDatatypeInfo;
        template <typename Visitor>
        void enumerate(Visitor& v) {
            v(methodDatatypeInfo);
        }
        template <typename Visitor>
        void enumerate(Visitor& v) const {
            v(methodDatatypeInfo);
        }
    };
    static constexpr std::uint32_t kId = 12452U;
    using Adapter = ara::com::internal::proxy::method::MethodAdapter<Output, QueryDataTypeIndex>;
    explicit QueryMethodType(std::shared_ptr<tix::cm::qcx::Proxy> proxy)
        : adapter(
              std::make_shared<Adapter>(std::move(proxy), kId, TIXWardendToolsService::ServiceIdentifier)) {}
    ara::core::Result<void> Initialize() { return adapter->Initialize(); }
    ara::core::Future<Output> operator()(const QueryDataTypeIndex& argument) { return (*adapter)(argument); }
    std::shared_ptr<Adapter> adapter;
};

// Method QueryNodeInfo (47109).
class QueryNodeInfo {
  public:
    struct Output {
        std::vector<NodeInfo> nodeInfoList;
        template <typename Visitor>
        void enumerate(Visitor& v) {
            v(nodeInfoList);
        }
        template <typename Visitor>
        void enumerate(Visitor& v) const {
            v(nodeInfoList);
        }
    };
    static constexpr std::uint32_t kId = 47109U;
    using Adapter = ara::com::internal::proxy::method::MethodAdapter<Output, ara::core::String>;
    explicit QueryNodeInfo(std::shared_ptr<tix::cm::qcx::Proxy> proxy)
        : adapter(
              std::make_shared<Adapter>(std::move(proxy), kId, TIXWardendToolsService::ServiceIdentifier)) {}
    ara::core::Result<void> Initialize() { return adapter->Initialize(); }
    ara::core::Future<Output> operator()(const ara::core::String& argument) { return (*adapter)(argument); }
    std::shared_ptr<Adapter> adapter;
};

// Method QuerySubNodeEventInfo (7391).
class QuerySubNodeEventInfo {
  public:
    struct Output {
        EventInfoWithPubSub eventInfo;
        template <typename Visitor>
        void enumerate(Visitor& v) {
            v(eventInfo);
        }
        template <typename Visitor>
        void enumerate(Visitor& v) const {
            v(eventInfo);
        }
    };
    static constexpr std::uint32_t kId = 7391U;
    using Adapter = ara::com::internal::proxy::method::MethodAdapter<Output, QuerySubEventInfoIndex>;
    explicit QuerySubNodeEventInfo(std::shared_ptr<tix::cm::qcx::Proxy> proxy)
        : adapter(
              std::make_shared<Adapter>(std::move(proxy), kId, TIXWardendToolsService::ServiceIdentifier)) {}
    ara::core::Result<void> Initialize() { return adapter->Initialize(); }
    ara::core::Future<Output> operator()(const QuerySubEventInfoIndex& argument) {
        return (*adapter)(argument);
    }
    std::shared_ptr<Adapter> adapter;
};

// Method SwitchLatencyMode (63267).
class SwitchLatencyMode {
  public:
    struct Output {
        ReturnCode result{};
        template <typename Visitor>
        void enumerate(Visitor& v) {
            v(result);
        }
        template <typename Visitor>
        void enumerate(Visitor& v) const {
            v(result);
        }
    };
    static constexpr std::uint32_t kId = 63267U;
    using Adapter = ara::com::internal::proxy::method::MethodAdapter<Output, LatencySwitch>;
    explicit SwitchLatencyMode(std::shared_ptr<tix::cm::qcx::Proxy> proxy)
        : adapter(
              std::make_shared<Adapter>(std::move(proxy), kId, TIXWardendToolsService::ServiceIdentifier)) {}
    ara::core::Result<void> Initialize() { return adapter->Initialize(); }
    ara::core::Future<Output> operator()(const LatencySwitch& argument) { return (*adapter)(argument); }
    std::shared_ptr<Adapter> adapter;
};

// Method QueryServiceInfo (23510).
class QueryServiceInfo {
  public:
    struct Output {
        std::vector<ServiceInfoWithPubSub> serviceInfoList;
        template <typename Visitor>
        void enumerate(Visitor& v) {
            v(serviceInfoList);
        }
        template <typename Visitor>
        void enumerate(Visitor& v) const {
            v(serviceInfoList);
        }
    };
    static constexpr std::uint32_t kId = 23510U;
    using Adapter = ara::com::internal::proxy::method::MethodAdapter<Output, ara::core::String>;
    explicit QueryServiceInfo(std::shared_ptr<tix::cm::qcx::Proxy> proxy)
        : adapter(
              std::make_shared<Adapter>(std::move(proxy), kId, TIXWardendToolsService::ServiceIdentifier)) {}
    ara::core::Result<void> Initialize() { return adapter->Initialize(); }
    ara::core::Future<Output> operator()(const ara::core::String& argument) { return (*adapter)(argument); }
    std::shared_ptr<Adapter> adapter;
};

// Method QueryFieldInfo (8349).
class QueryFieldInfo {
  public:
    struct Output {
        std::vector<FieldInfoWithPubSub> fieldInfoList;
        template <typename Visitor>
        void enumerate(Visitor& v) {
            v(fieldInfoList);
        }
        template <typename Visitor>
        void enumerate(Visitor& v) const {
            v(fieldInfoList);
        }
    };
    static constexpr std::uint32_t kId = 8349U;
    using Adapter = ara::com::internal::proxy::method::MethodAdapter<Output, ara::core::String>;
    explicit QueryFieldInfo(std::shared_ptr<tix::cm::qcx::Proxy> proxy)
        : adapter(
              std::make_shared<Adapter>(std::move(proxy), kId, TIXWardendToolsService::ServiceIdentifier)) {}
    ara::core::Result<void> Initialize() { return adapter->Initialize(); }
    ara::core::Future<Output> operator()(const ara::core::String& argument) { return (*adapter)(argument); }
    std::shared_ptr<Adapter> adapter;
};

}  // namespace methods

// Client side of one daemon's tools service.
class TIXWardendToolsServiceProxy {
  public:
    // Throws tix::cm::type::ComException (code 3) when the instance cannot be bound.
    explicit TIXWardendToolsServiceProxy(const tix::cm::type::HandleType& handle);
    virtual ~TIXWardendToolsServiceProxy();
    TIXWardendToolsServiceProxy(const TIXWardendToolsServiceProxy&) = delete;
    TIXWardendToolsServiceProxy& operator=(const TIXWardendToolsServiceProxy&) = delete;

    const tix::cm::type::HandleType& GetHandle() const { return proxyAdapter.GetHandle(); }

    ara::com::internal::proxy::ProxyAdapter proxyAdapter;
    methods::QueryAllDataType QueryAllDataType;
    methods::QueryDataType QueryDataType;
    methods::QueryDataTypeRefList QueryDataTypeRefList;
    methods::QueryEventInfo QueryEventInfo;
    methods::QueryEventShow QueryEventShow;
    methods::QueryLatencyResult QueryLatencyResult;
    methods::QueryLatencyStatus QueryLatencyStatus;
    methods::QueryMethodInfo QueryMethodInfo;
    methods::QueryMethodType QueryMethodType;
    methods::QueryNodeInfo QueryNodeInfo;
    methods::QuerySubNodeEventInfo QuerySubNodeEventInfo;
    methods::SwitchLatencyMode SwitchLatencyMode;
    methods::QueryServiceInfo QueryServiceInfo;
    methods::QueryFieldInfo QueryFieldInfo;
};

}  // namespace proxy
}  // namespace wardend
}  // namespace tix

#endif
