/*
 * Stores what describes one method: its argument names, output type name, error domains and the
 * serialize configs for request and reply. The setters take their argument by value and store it
 * unchecked, and the getters of strings, lists and configs return references into the object. Such
 * a reference is valid only while the object lives, and it shows the new content after a later
 * set.
 */
#ifndef TIX_CM_TYPE_METHOD_INFO_H
#define TIX_CM_TYPE_METHOD_INFO_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tix/cm/type/entity_info.h"

namespace tix {
namespace cm {
namespace type {

// An id left unset reads 0, which can't be told from a domain whose id was set to 0.
struct ErrorDomainInfo {
    std::string name;
    std::uint64_t id{0U};
};

// A method of one binding.
class MethodInfo : public EntityInfo {
  public:
    ~MethodInfo() override;
    // The method is a field's getter or setter.
    bool IsFieldMethod() const { return fieldMethod_; }
    // FieldInfo::SetGetter and SetSetter don't set this mark, so it has to be set on the method
    // itself.
    void SetFieldMethod(bool value) { fieldMethod_ = value; }
    bool GetNoOutput() const { return noOutput_; }
    void SetNoOutput(bool value) { noOutput_ = value; }
    const std::vector<std::string>& GetInputArgs() const { return inputArgs_; }
    // Replaces the whole list rather than appending to it.
    void SetInputArgs(std::vector<std::string> args) { inputArgs_ = std::move(args); }
    const std::vector<std::string>& GetOutputArgs() const { return outputArgs_; }
    void SetOutputArgs(std::vector<std::string> args) { outputArgs_ = std::move(args); }
    const std::string& GetOutputDataTypeName() const { return outputDataTypeName_; }
    void SetOutputDataTypeName(std::string name) { outputDataTypeName_ = std::move(name); }
    const std::vector<ErrorDomainInfo>& GetErrorDomains() const { return errorDomains_; }
    void SetErrorDomains(std::vector<ErrorDomainInfo> domains) { errorDomains_ = std::move(domains); }
    const std::shared_ptr<tix::common::SerializeConfig>& GetRequestSerializeConfig() const {
        return requestConfig_;
    }
    void SetRequestSerializeConfig(std::shared_ptr<tix::common::SerializeConfig> c) {
        requestConfig_ = std::move(c);
    }
    const std::shared_ptr<tix::common::SerializeConfig>& GetReplySerializeConfig() const {
        return replyConfig_;
    }
    void SetReplySerializeConfig(std::shared_ptr<tix::common::SerializeConfig> c) {
        replyConfig_ = std::move(c);
    }

  private:
    bool fieldMethod_{false};
    // Independent of outputArgs_: an empty output list doesn't turn this on, and turning it on
    // doesn't clear the list.
    bool noOutput_{false};
    std::vector<std::string> inputArgs_;
    std::vector<std::string> outputArgs_;
    std::string outputDataTypeName_;
    std::vector<ErrorDomainInfo> errorDomains_;
    std::shared_ptr<tix::common::SerializeConfig> requestConfig_;
    std::shared_ptr<tix::common::SerializeConfig> replyConfig_;
};

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
