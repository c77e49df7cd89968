#ifndef TIX_TOOLS_TIX_COMMON_CONFIG_H
#define TIX_TOOLS_TIX_COMMON_CONFIG_H

// The runtime configuration classes TixCommon hands on (defined by tix::com).
namespace tix {
namespace com {
namespace config {
class DDSEventConfig;
class SOMEIPEventConfig;
class DDSMethodConfig;
class SOMEIPMethodConfig;
class SOMEIPFieldConfig;
class SOMEIPServiceConfig;
class E2EConfig;
}  // namespace config
}  // namespace com
}  // namespace tix

#endif
