#include "kibo/collectors/massif_collector.h"
#include "kibo/utils/output_layout.h"

namespace kibo {

MassifCollector::MassifCollector(const std::string& name)
    : ValgrindProfile(name, {"MassifCollector", "massif", layout::kMassif, "massif_", "--massif-out-file="}) {
}

}  // namespace kibo
