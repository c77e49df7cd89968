// Configuration files on yaml-cpp.

#include <yaml-cpp/yaml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plexa/jov_yaml_node.h"

namespace Plexa {
namespace {

// 1048576 bytes; a file of exactly this size is still accepted.
constexpr off_t kMaxConfigBytes = 1 << 20;

// The whole file; it must be a regular file of at most kMaxConfigBytes.
std::string ReadConfig(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type is then
    // checked on the open descriptor, so it concerns the very file that is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        throw JovYamlException("cannot open " + path + ": " + std::strerror(errno));
    }
    // Closes the descriptor on the return and on every throw below.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        throw JovYamlException(path + " is not a regular file");
    }
    if (st.st_size > kMaxConfigBytes) {
        throw JovYamlException(path + " is larger than " + std::to_string(kMaxConfigBytes) + " bytes");
    }
    std::string text;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw JovYamlException("cannot read " + path + ": " + std::strerror(errno));
        }
        if (n == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // The size from fstat is not enough, since a file can grow while it is read and some
        // special files report size 0.
        if (text.size() > static_cast<std::size_t>(kMaxConfigBytes)) {
            throw JovYamlException(path + " is larger than " + std::to_string(kMaxConfigBytes) + " bytes");
        }
    }
}

}  // namespace

struct JovYamlNode::Impl {
    YAML::Node node;
    std::string path;  // keys from the top, for messages
};

JovYamlNode::JovYamlNode(const std::string& path) : impl_(std::make_unique<Impl>()) {
    std::string text = ReadConfig(path);
    // Parser errors are turned into JovYamlException, the type used for unreadable files as well,
    // so callers need one handler.
    try {
        impl_->node = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        throw JovYamlException(e.what());
    }
}

JovYamlNode::JovYamlNode(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

JovYamlNode::~JovYamlNode() = default;

// Copying a YAML::Node shares the underlying tree, so a copied node does not duplicate the
// configuration.
JovYamlNode::JovYamlNode(const JovYamlNode& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}

JovYamlNode& JovYamlNode::operator=(const JovYamlNode& other) {
    if (this != &other) {
        // The new Impl is complete before the old one goes, so a failed allocation leaves this
        // node as it was.
        impl_ = std::make_unique<Impl>(*other.impl_);
    }
    return *this;
}

bool JovYamlNode::HasKey(const std::string& key) const {
    // The const reference selects the lookup that does not modify the map; the non-const
    // operator[] can add the key that is asked for.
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
    // Builds the dotted path for messages: "Level" looked up under "VRS" becomes "VRS.Level".
    std::string where = impl_->path.empty() ? key : impl_->path + "." + key;
    // Covers nodes that are not maps too, so indexing a scalar reports a missing key.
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
    // Only plain decimal digits pass, which excludes signs, "0x10" and "1.5". Ten digits are
    // enough for 4294967295 and few enough that stoull cannot overflow; 4294967296 passes here and
    // fails the range check below.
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
    // The text as parsed, without conversion: a value written as 45 comes back as "45".
    return node.Scalar();
}

}  // namespace Plexa
