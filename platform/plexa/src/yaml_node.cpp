// Configuration files on yaml-cpp.

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "plexa/jov_yaml_node.h"

namespace Plexa {
namespace {

constexpr std::streamoff kMaxConfigBytes = 1 << 20;

}  // namespace

struct JovYamlNode::Impl {
    YAML::Node node;
    std::string path;  // keys from the top, for messages
};

JovYamlNode::JovYamlNode(const std::string& path) : impl_(std::make_unique<Impl>()) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw JovYamlException("cannot open " + path + ": " + std::strerror(errno));
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0) {
        throw JovYamlException("cannot read " + path);
    }
    if (size > kMaxConfigBytes) {
        throw JovYamlException(path + " is larger than " + std::to_string(kMaxConfigBytes) + " bytes");
    }
    in.seekg(0, std::ios::beg);
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw JovYamlException("cannot read " + path);
    }
    try {
        impl_->node = YAML::Load(text.str());
    } catch (const YAML::Exception& e) {
        throw JovYamlException(e.what());
    }
}

JovYamlNode::JovYamlNode(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

JovYamlNode::~JovYamlNode() = default;

JovYamlNode::JovYamlNode(const JovYamlNode& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}

JovYamlNode& JovYamlNode::operator=(const JovYamlNode& other) {
    if (this != &other) {
        impl_ = std::make_unique<Impl>(*other.impl_);
    }
    return *this;
}

bool JovYamlNode::HasKey(const std::string& key) const {
    const YAML::Node& node = impl_->node;
    if (!node.IsMap()) {
        return false;
    }
    try {
        return static_cast<bool>(node[key]);
    } catch (const YAML::Exception&) {
        return false;
    }
}

JovYamlNode JovYamlNode::operator[](const std::string& key) const {
    std::string where = impl_->path.empty() ? key : impl_->path + "." + key;
    if (!HasKey(key)) {
        throw JovYamlException("key not found: " + where);
    }
    auto child = std::make_unique<Impl>();
    const YAML::Node& node = impl_->node;
    child->node = node[key];
    child->path = where;
    return JovYamlNode(std::move(child));
}

std::uint32_t JovYamlNode::AsUint() const {
    const YAML::Node& node = impl_->node;
    std::string name = impl_->path.empty() ? "value" : impl_->path;
    if (!node.IsScalar()) {
        throw JovYamlException("bad conversion: " + name + " is not a scalar");
    }
    const std::string& text = node.Scalar();
    bool digits =
        !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
    unsigned long long value = digits ? std::stoull(text) : 0;
    if (!digits || value > 0xFFFFFFFFULL) {
        throw JovYamlException("bad conversion: " + name + " \"" + text +
                               "\" is not an unsigned 32-bit number");
    }
    return static_cast<std::uint32_t>(value);
}

std::string JovYamlNode::AsString() const {
    const YAML::Node& node = impl_->node;
    if (!node.IsScalar()) {
        throw JovYamlException(
            "bad conversion: " + (impl_->path.empty() ? std::string("value") : impl_->path) +
            " is not a scalar");
    }
    return node.Scalar();
}

}  // namespace Plexa
