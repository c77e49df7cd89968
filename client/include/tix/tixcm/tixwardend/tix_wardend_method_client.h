/*
 * Declares the client that builds one method record from DDS and SOME/IP descriptions and sends it
 * to the daemon. GetDDSMethodInfo and GetSOMEIPMethodInfo write into a record passed by reference,
 * which is how both bindings end up together, while the helpers below them return single pieces
 * such as the method entry, the QoS or the serialization settings. RegisterMethodInfo takes the
 * finished record with the shared status and its mutex.
 */
#ifndef TIX_TIXCM_TIXWARDEND_TIX_WARDEND_METHOD_CLIENT_H
#define TIX_TIXCM_TIXWARDEND_TIX_WARDEND_METHOD_CLIENT_H

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/cm/driver/dds/dds_method_info.h"
#include "tix/cm/driver/dds/transport_qos.h"
#include "tix/cm/driver/someip/someip_method_info.h"
#include "tix/tixcm/tixwardend/tix_wardend_bind_index.h"
#include "tix/tixcm/tixwardend/tix_wardend_interface.h"
#include "tix/tixtools/utils/net_process.h"
#include "tix/wardend/records.h"

namespace tix {
namespace tixcm {
namespace tixwardend {

// Only a shared_ptr to this type is held here, so the header avoids including its definition.
class TixWardendE2EClient;

// Builds the daemon's method record from the runtime's descriptions (DDS
// and SOME/IP merged into one record) and sends it.
class TixWardendMethodClient {
  public:
    TixWardendMethodClient();

    void RegisterMethod(const MethodInfoMap& methods, bool isPub,
                        const std::shared_ptr<std::mutex>& statusMutex,
                        const std::shared_ptr<RegisterStatus>& status);
    void UnregisterMethod(const MethodInfoMap& methods, bool isPub,
                          const std::shared_ptr<std::mutex>& statusMutex,
                          const std::shared_ptr<RegisterStatus>& status);
    void SendMethodInfoToWardend(const MethodInfoMap& methods, bool isPub,
                                 const std::shared_ptr<std::mutex>& statusMutex,
                                 const std::shared_ptr<RegisterStatus>& status, bool isOnline);
    // The result can be empty by its type; test it before dereferencing it for RegisterMethodInfo.
    std::shared_ptr<tix::wardend::MethodRegisterInfo> ChangeToMethodRegisterInfo(const MethodInfoMap& methods,
                                                                                 bool isPub) const;
    // Adds to the caller's record instead of returning a new one, so calls for several bindings
    // must be given the same object.
    void GetDDSMethodInfo(const std::shared_ptr<tix::cm::driver::dds::DDSMethodInfo>& info,
                          tix::wardend::MethodRegisterInfo& record, bool isPub) const;
    void GetSOMEIPMethodInfo(const std::shared_ptr<tix::cm::driver::someip::SomeipMethodInfo>& info,
                             tix::wardend::MethodRegisterInfo& record, bool isPub) const;
    // The composed name comes from the caller; the SOME/IP counterpart has no such argument.
    tix::wardend::MethodInfo GetDDSMethodRegisterInfo(
        const std::shared_ptr<tix::cm::driver::dds::DDSMethodInfo>& info, bool isPub,
        const std::string& composedName) const;
    tix::wardend::MethodInfo GetSomeipMethodRegisterInfo(
        const std::shared_ptr<tix::cm::driver::someip::SomeipMethodInfo>& info, bool isPub) const;
    // Both types are called DDSMethodInfo: the argument is the runtime's description, the result
    // the daemon's record part.
    tix::wardend::DDSMethodInfo ChangeDDSQosToWardendQos(
        const tix::cm::driver::dds::DDSMethodInfo& info) const;
    // Both halves of the pair have the same type, so the compiler will not notice if they are
    // swapped; keep the same order where the pair is filled and where it is read.
    std::pair<tix::wardend::SerializeConfig, tix::wardend::SerializeConfig> GetMethodSerializationInfo(
        const tix::cm::type::MethodInfo& info) const;
    void PrintMethodArgsList(const tix::wardend::MethodRegisterInfo& record) const;
    std::string GetMethodName(const std::string& name) const;
    std::string GetHostDomainInfo() const;
    void RegisterMethodInfo(const tix::wardend::MethodRegisterInfo& record, bool isPub,
                            const std::shared_ptr<std::mutex>& statusMutex,
                            const std::shared_ptr<RegisterStatus>& status) const;

    // The daemon's numbering of the runtime's DDS transports (others dropped).
    static std::vector<tix::wardend::TransportQos> ToWardendTransports(
        const std::set<tix::cm::driver::dds::TransportQos>& transports);

    // The reference stays bound to the member, so a later SetAppName changes what its holder
    // reads; copy the string to keep the old name.
    const std::string& GetAppName() const { return appName_; }
    void SetAppName(std::string name) { appName_ = std::move(name); }

  private:
    std::string appName_;
    std::shared_ptr<ara::vandu::common::log::Log> logger_;
    std::shared_ptr<TixWardendE2EClient> e2eClient_;
    std::shared_ptr<tix::tixtools::utils::NetProcess> netProcess_;
};

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix

#endif
