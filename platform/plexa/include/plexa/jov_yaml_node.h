#ifndef PLEXA_JOV_YAML_NODE_H
#define PLEXA_JOV_YAML_NODE_H

// Configuration files of the framework (YAML). Failures throw
// JovYamlException: a missing or unparsable file, a missing key, a value
// that is not of the asked type.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace Plexa {

class JovYamlException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class JovYamlNode {
  public:
    // Loads and parses the file.
    explicit JovYamlNode(const std::string& path);
    ~JovYamlNode();
    JovYamlNode(const JovYamlNode& other);
    JovYamlNode& operator=(const JovYamlNode& other);

    // Whether this node is a map holding the key.
    bool HasKey(const std::string& key) const;
    // The child under the key; throws when there is none.
    JovYamlNode operator[](const std::string& key) const;
    // A scalar of decimal digits that fits in 32 bits.
    std::uint32_t AsUint() const;
    std::string AsString() const;

  private:
    struct Impl;
    explicit JovYamlNode(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace Plexa

#endif
