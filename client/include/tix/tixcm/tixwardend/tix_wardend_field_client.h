/*
 * Declares the client that gathers the parts of a field from its DDS and SOME/IP bindings into one
 * daemon record and sends it. The per-binding and per-part methods return nothing and write into a
 * record passed by reference, so several bindings can contribute to the same record.
 * ChangeToFieldRegisterInfo gives out the record and RegisterFieldInfo accepts it for sending. The
 * shared status and its mutex accompany the request from the public calls to the sending step.
 */
#ifndef TIX_TIXCM_TIXWARDEND_TIX_WARDEND_FIELD_CLIENT_H
#define TIX_TIXCM_TIXWARDEND_TIX_WARDEND_FIELD_CLIENT_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/driver/dds/dds_method_info.h"
#include "tix/cm/driver/someip/someip_event_info.h"
#include "tix/cm/driver/someip/someip_method_info.h"
#include "tix/cm/type/field_info.h"
#include "tix/tixcm/tixwardend/tix_wardend_bind_index.h"
#include "tix/tixcm/tixwardend/tix_wardend_interface.h"
#include "tix/tixtools/utils/net_process.h"
#include "tix/wardend/records.h"

namespace tix {
namespace tixcm {
namespace tixwardend {

// Builds the daemon's field record (notifier, getter and setter of every
// binding) and sends it; also gives the key fields of a field for the caches.
class TixWardendFieldClient {
  public:
    TixWardendFieldClient();

    void RegisterField(const FieldInfoMap& fields, bool isPub, const std::shared_ptr<std::mutex>& statusMutex,
                       const std::shared_ptr<RegisterStatus>& status);
    void UnregisterField(const FieldInfoMap& fields, bool isPub,
                         const std::shared_ptr<std::mutex>& statusMutex,
                         const std::shared_ptr<RegisterStatus>& status);
    void SendFieldInfoToWardend(const FieldInfoMap& fields, bool isPub,
                                const std::shared_ptr<std::mutex>& statusMutex,
                                const std::shared_ptr<RegisterStatus>& status, bool isOnline);
    // Unlike the sending step, building needs isOnline, so that flag has to be known before the
    // record exists. The pointer may be empty by its type; test it before dereferencing it for
    // RegisterFieldInfo.
    std::shared_ptr<tix::wardend::FieldRegisterInfo> ChangeToFieldRegisterInfo(const FieldInfoMap& fields,
                                                                               bool isPub,
                                                                               bool isOnline) const;
    void RegisterFieldInfo(const tix::wardend::FieldRegisterInfo& record, bool isPub,
                           const std::shared_ptr<std::mutex>& statusMutex,
                           const std::shared_ptr<RegisterStatus>& status) const;
    // (serviceId, instanceName, netSegment) of the first binding's first part.
    std::tuple<std::uint16_t, std::string, std::string> ParseToGetFieldInfo(const FieldInfoMap& fields) const;

    // Takes a whole map entry, key and value, where GetDDSFieldInfo takes the field description
    // alone; what it finds goes into `record`.
    void DDSRegisterFieldInfo(const FieldInfoMap::value_type& entry, tix::wardend::FieldRegisterInfo& record,
                              bool isPub) const;
    void SomeipRegisterFieldInfo(const FieldInfoMap::value_type& entry,
                                 tix::wardend::FieldRegisterInfo& record, bool isPub) const;
    // Input and output types share the name TransportQos but are separate enumerations, so values
    // must be mapped and not cast by number.
    std::vector<tix::wardend::TransportQos> GetDDSTransportQos(
        const std::set<tix::cm::driver::dds::TransportQos>& transports) const;
    // A set has no duplicates and iterates in ascending order: inserting 9, 3 and 9 leaves 3, 9 to
    // convert.
    std::vector<std::uint16_t> SetToVector(const std::set<std::uint16_t>& ids) const;
    std::string GetInstanceByRole(tix::cm::type::ServiceRole role,
                                  const std::map<tix::cm::type::ServiceRole, std::string>& names) const;

    const std::string& GetAppName() const { return appName_; }
    void SetAppName(std::string name) { appName_ = std::move(name); }

  private:
    void GetDDSFieldInfo(const tix::cm::type::FieldInfo& field, tix::wardend::FieldRegisterInfo& record,
                         bool isPub) const;
    void GetSOMEIPFieldInfo(const tix::cm::type::FieldInfo& field, tix::wardend::FieldRegisterInfo& record,
                            bool isPub) const;
    // One part is handled per call and `role` tells which one it is, so a field with several parts
    // needs several calls on the same record.
    void GetDDSEntityInfo(const tix::cm::type::EntityInfo& part, tix::wardend::FieldRegisterInfo& record,
                          tix::cm::type::ServiceRole role) const;
    // The widths matter to callers: a major version above 255 is cut to 8 bits, so 257 would
    // arrive as 1, while minor keeps 32 bits.
    void GetSOMEIPEntityInfo(const tix::cm::type::EntityInfo& part, const std::string& address, bool reliable,
                             std::uint8_t major, std::uint32_t minor, tix::wardend::FieldRegisterInfo& record,
                             tix::cm::type::ServiceRole role) const;

    std::string appName_;
    std::int32_t pid_;
    std::shared_ptr<ara::vandu::common::log::Log> logger_;
    std::shared_ptr<tix::tixtools::utils::NetProcess> netProcess_;
};

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix

#endif
