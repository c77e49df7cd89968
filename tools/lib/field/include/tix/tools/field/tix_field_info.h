/*
 * Holds the description of one field as a handle over a shared data object. The accessors read and
 * write that object directly, without checks or locking, and the full field name is put together
 * from the stored type and instance short name. Since a copy refers to the same data, a list that
 * needs separate records must construct a new TixFieldInfo for each one.
 */
#ifndef TIX_TOOLS_FIELD_TIX_FIELD_INFO_H
#define TIX_TOOLS_FIELD_TIX_FIELD_INFO_H

#include <cstdint>
#include <memory>
#include <vector>

#include "ara/core/string.h"
#include "tix/tools/tix_event_info.h"

namespace tix {
namespace tixfield {

// One field as the field tool prints it.
struct TixFieldInfoImpl {
    using String = ara::core::String;

    String serverName_;
    std::vector<String> clientList_;
    String fieldType_;
    String instanceShortName_;
    String uuid_;
    // Kept as a number, while instanceId_ and domainId_ are text, so those two can also be empty.
    std::uint16_t serviceId_{0U};
    String instanceId_;
    String domainId_;
    String networkIP_;
    String networkBinding_;
    String notifyTransportPlugin_;
    String setterTransportPlugin_;
    String getterTransportPlugin_;
    // The three flags are stored apart from the transport plugin and resource strings; filling in
    // a string does not set its flag.
    bool hasNotify_{false};
    bool hasSetter_{false};
    bool hasGetter_{false};
    // The notifier has a whole ResourceInfo, whereas setter and getter have just a resource name
    // each.
    tixevent::ResourceInfo notifyIamResourceInfo_;
    String setterIamResourceName_;
    String getterIamResourceName_;
};

// Copies share one implementation object and see each other's changes.
class TixFieldInfo {
  public:
    using String = ara::core::String;

    // Callers use the accessors straight after construction, and those dereference impl_
    // unconditionally, so each constructor has to supply an object.
    TixFieldInfo();

    // fieldType, followed by "[instanceShortName]" when that is not empty.
    String GetFieldName() const;
    // Splits "type[short]" at the first "[" and the last "]".
    void SetFieldName(const String& name);

    // Changes only the type part; GetFieldName then joins it with the stored short name, for
    // example "/a/b" and "x" to "/a/b[x]".
    void SetFieldType(const String& v) { impl_->fieldType_ = v; }
    String GetFieldType() const { return impl_->fieldType_; }
    void SetInstanceShortName(const String& v) { impl_->instanceShortName_ = v; }
    String GetInstanceShortName() const { return impl_->instanceShortName_; }
    void SetServerName(const String& v) { impl_->serverName_ = v; }
    String GetServerName() const { return impl_->serverName_; }
    void SetClientList(const std::vector<String>& v) { impl_->clientList_ = v; }
    // Returns a fresh copy on each call, so keep the result in a variable before iterating;
    // begin() and end() from two calls belong to different vectors.
    std::vector<String> GetClientList() const { return impl_->clientList_; }
    void SetUuid(const String& v) { impl_->uuid_ = v; }
    String GetUuid() const { return impl_->uuid_; }
    void SetNetworkIP(const String& v) { impl_->networkIP_ = v; }
    String GetNetworkIP() const { return impl_->networkIP_; }
    void SetDomainId(const String& v) { impl_->domainId_ = v; }
    String GetDomainId() const { return impl_->domainId_; }
    void SetServiceId(std::uint16_t v) { impl_->serviceId_ = v; }
    std::uint16_t GetServiceId() const { return impl_->serviceId_; }
    void SetInstanceId(const String& v) { impl_->instanceId_ = v; }
    String GetInstanceId() const { return impl_->instanceId_; }
    void SetNetworkBinding(const String& v) { impl_->networkBinding_ = v; }
    String GetNetworkBinding() const { return impl_->networkBinding_; }
    void SetNotifyTransportPlugin(const String& v) { impl_->notifyTransportPlugin_ = v; }
    String GetNotifyTransportPlugin() const { return impl_->notifyTransportPlugin_; }
    void SetSetterTransportPlugin(const String& v) { impl_->setterTransportPlugin_ = v; }
    String GetSetterTransportPlugin() const { return impl_->setterTransportPlugin_; }
    void SetGetterTransportPlugin(const String& v) { impl_->getterTransportPlugin_ = v; }
    String GetGetterTransportPlugin() const { return impl_->getterTransportPlugin_; }
    void SetNotifyState(bool v) { impl_->hasNotify_ = v; }
    bool HasNotify() const { return impl_->hasNotify_; }
    void SetSetterState(bool v) { impl_->hasSetter_ = v; }
    bool HasSetter() const { return impl_->hasSetter_; }
    void SetGetterState(bool v) { impl_->hasGetter_ = v; }
    bool HasGetter() const { return impl_->hasGetter_; }
    void SetNotifyIAMResourceInfo(const tixevent::ResourceInfo& v) { impl_->notifyIamResourceInfo_ = v; }
    // Returned by value, so changing the result does not alter the field; pass it back through the
    // matching setter.
    tixevent::ResourceInfo GetNotifyIAMResourceInfo() const { return impl_->notifyIamResourceInfo_; }
    void SetSetterIAMResourceInfo(const String& v) { impl_->setterIamResourceName_ = v; }
    String GetSetterIAMResourceInfo() const { return impl_->setterIamResourceName_; }
    void SetGetterIAMResourceInfo(const String& v) { impl_->getterIamResourceName_ = v; }
    String GetGetterIAMResourceInfo() const { return impl_->getterIamResourceName_; }

  private:
    // A moved-from TixFieldInfo has a null pointer here and must be assigned again before an
    // accessor is called.
    std::shared_ptr<TixFieldInfoImpl> impl_;
};

}  // namespace tixfield
}  // namespace tix

#endif
