/*
 * Keeps a field's notifier, getter and setter as shared pointers, with a presence flag beside
 * each. A flag and its pointer are set by separate calls and neither updates the other, so filling
 * in one part takes both calls.
 */
#ifndef TIX_CM_TYPE_FIELD_INFO_H
#define TIX_CM_TYPE_FIELD_INFO_H

#include <memory>
#include <utility>

#include "tix/cm/type/entity_info.h"
#include "tix/cm/type/event_info.h"
#include "tix/cm/type/method_info.h"

namespace tix {
namespace cm {
namespace type {

// A field of one binding: a notifier event and optional getter and setter
// methods (descriptions of the same binding).
class FieldInfo : public EntityInfo {
  public:
    ~FieldInfo() override;
    // Reads the flag alone, so GetNotifier() can still be null when this is true.
    bool HasNotifier() const { return hasNotifier_; }
    void SetHasNotifier(bool value) { hasNotifier_ = value; }
    bool HasGetter() const { return hasGetter_; }
    void SetHasGetter(bool value) { hasGetter_ = value; }
    bool HasSetter() const { return hasSetter_; }
    void SetHasSetter(bool value) { hasSetter_ = value; }
    // Null until SetNotifier() is called. The reference is to the member itself, so a later set
    // changes what it shows.
    const std::shared_ptr<EventInfo>& GetNotifier() const { return notifier_; }
    void SetNotifier(std::shared_ptr<EventInfo> e) { notifier_ = std::move(e); }
    const std::shared_ptr<MethodInfo>& GetGetter() const { return getter_; }
    void SetGetter(std::shared_ptr<MethodInfo> m) { getter_ = std::move(m); }
    const std::shared_ptr<MethodInfo>& GetSetter() const { return setter_; }
    void SetSetter(std::shared_ptr<MethodInfo> m) { setter_ = std::move(m); }

  private:
    bool hasNotifier_{false};
    bool hasGetter_{false};
    bool hasSetter_{false};
    // Ownership is shared: a part stays alive while this field or another holder points to it.
    std::shared_ptr<EventInfo> notifier_;
    std::shared_ptr<MethodInfo> getter_;
    std::shared_ptr<MethodInfo> setter_;
};

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
