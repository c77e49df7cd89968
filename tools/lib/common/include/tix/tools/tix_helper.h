#ifndef TIX_TOOLS_TIX_HELPER_H
#define TIX_TOOLS_TIX_HELPER_H

// Runtime configuration that lets a tool join an event or a field of another
// application: built from the daemon's registration record and registered in
// the runtime's store under the name the tool then subscribes with. Callers
// hold TixCommon::modifyConfigMutex_ from AddConfig until their entity exists.

#include <cstdint>
#include <memory>
#include <set>

#include "ara/core/string.h"
#include "tix/tools/tix_common_config.h"
#include "tix/wardend/records.h"

namespace tix {

// Which parts of a field a client is made for: 0 notifier, 1 setter,
// 2 getter, 3 all three.
using FieldRegisterType = std::uint32_t;

class Helper {
  public:
    using String = ara::core::String;

    struct RegisterOptions {
        // Name of the configuration and of the entity made with it; may carry
        // a bracketed suffix and a bracketed uuid.
        String eventName;
        // First part of the instance name: the tool's namespace and "/".
        String instancePrefix;
        // Local address for DDS; empty: the one in the publisher's segment.
        String ddsNet;
        // SOME/IP network; empty: the record's.
        String someipNet;
        FieldRegisterType registerType{3U};
    };

    // prefix + host + "_" + pid + "/" + uuid [+ "/" + suffix]; empty text
    // (after an error line) when the name is empty, too long, or carries a
    // uuid or suffix that may not become part of an instance name.
    static String GetInstanceName(const String& eventName, const String& instancePrefix);

    // ---- events ----
    static void AddConfig(bool isDds, const RegisterOptions& options,
                          const tix::wardend::EventRegisterInfo& record);
    static void DDSConfig(const RegisterOptions& options, const tix::wardend::EventRegisterInfo& record);
    static void SetDDSEventQos(const String& eventName, tix::com::config::DDSEventConfig& config,
                               const tix::wardend::EventRegisterInfo& record);
    static void SetDDSParticipantAndReaderQosInfo(tix::com::config::DDSEventConfig& config,
                                                  const tix::wardend::DDSEventInfo& dds);
    static bool IsUsingRawData(const std::vector<tix::wardend::TransportQos>& list);
    static void SOMEIPConfig(const RegisterOptions& options, const tix::wardend::EventRegisterInfo& record);
    static void SOMEIPConfigSerialize(tix::com::config::SOMEIPEventConfig& config,
                                      const tix::wardend::SerializeConfig& serializeConfig,
                                      const tix::wardend::SomeipEventInfo& someip);
    static void SetSOMEIPPeerConfig(const tix::wardend::SomeipEventInfo& someip,
                                    tix::com::config::SOMEIPServiceConfig& service,
                                    const tix::com::config::SOMEIPEventConfig& event);
    static void PrintDDSConfig(const String& eventName, const tix::wardend::DDSEventInfo& dds);
    static void PrintSOMEIPConfig(const RegisterOptions& options,
                                  const tix::wardend::SomeipEventInfo& someip);

    // ---- SOME/IP fields ----
    static void AddSOMEIPConfig(const RegisterOptions& options,
                                const tix::wardend::FieldRegisterInfo& record);
    static std::shared_ptr<tix::com::config::SOMEIPServiceConfig> GetServiceConfig(
        const RegisterOptions& options, const tix::wardend::SomeipFieldInfo& part);
    template <typename Part, typename ConfigPtr>
    static void RegisterField(const RegisterOptions& options, const Part& part,
                              const tix::wardend::FieldRegisterInfo& record, ConfigPtr& config);
    static void RegisterNotify(const RegisterOptions& options, const tix::wardend::SomeipFieldInfo& part,
                               const tix::wardend::FieldRegisterInfo& record,
                               std::shared_ptr<tix::com::config::SOMEIPFieldConfig>& config);
    static void RegisterGetter(const RegisterOptions& options, const tix::wardend::SomeipFieldInfo& part,
                               const tix::wardend::FieldRegisterInfo& record,
                               std::shared_ptr<tix::com::config::SOMEIPFieldConfig>& config);
    static void RegisterSetter(const RegisterOptions& options, const tix::wardend::SomeipFieldInfo& part,
                               const tix::wardend::FieldRegisterInfo& record,
                               std::shared_ptr<tix::com::config::SOMEIPFieldConfig>& config);
    static std::shared_ptr<tix::com::config::SOMEIPMethodConfig> GetSomeipFieldMethodConfig(
        const RegisterOptions& options, const tix::wardend::SomeipFieldInfo& part,
        const tix::wardend::SomeipSetGetInfo& method, const tix::wardend::FieldRegisterInfo& record);
    static void PrintSOMEIPServiceConfig(const tix::com::config::SOMEIPServiceConfig& config);
    static void PrintSOMEIPEventConfig(const tix::com::config::SOMEIPEventConfig& config);
    static void PrintSOMEIPMethodConfig(const tix::com::config::SOMEIPMethodConfig& config);
};

}  // namespace tix

#endif
