#ifndef TIX_CM_TYPE_EVENT_INFO_H
#define TIX_CM_TYPE_EVENT_INFO_H

#include "tix/cm/type/entity_info.h"

namespace tix {
namespace cm {
namespace type {

// An event of one binding.
class EventInfo : public EntityInfo {
  public:
    ~EventInfo() override;
    // The event is the notifier of a field.
    bool IsFieldNotifier() const { return fieldNotifier_; }
    void SetFieldNotifier(bool value) { fieldNotifier_ = value; }

  private:
    bool fieldNotifier_{false};
};

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
