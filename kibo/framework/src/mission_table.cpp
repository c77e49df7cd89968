/*
 * Binds each mission name that the config may use to the class that implements it, in separate
 * tables for collectors, analyzers, optimizers and comparators. CreateMissions looks the
 * configured names up in such tables, so a registry has to be filled here before missions are
 * created from it.
 */
#include "kibo/framework/mission_table.h"

#include "kibo/analyzers/acpu_analyzer.h"
#include "kibo/analyzers/correlation_analyzer.h"
#include "kibo/analyzers/cpu_analyzer.h"
#include "kibo/analyzers/ddr_analyzer.h"
#include "kibo/analyzers/mem_analyzer.h"
#include "kibo/analyzers/sched_analyzer.h"
#include "kibo/collectors/acpu_collector.h"
#include "kibo/collectors/bench_collector.h"
#include "kibo/collectors/cache_grind_collector.h"
#include "kibo/collectors/call_grind_collector.h"
#include "kibo/collectors/cpu_collector.h"
#include "kibo/collectors/cpu_peak_collector.h"
#include "kibo/collectors/ddr_collector.h"
#include "kibo/collectors/hot_fun_collector.h"
#include "kibo/collectors/lib_collector.h"
#include "kibo/collectors/massif_collector.h"
#include "kibo/collectors/mbuf_collector.h"
#include "kibo/collectors/mem_collector.h"
#include "kibo/collectors/npu_core_collector.h"
#include "kibo/collectors/sched_collector.h"
#include "kibo/collectors/sys_call_collector.h"
#include "kibo/collectors/topdown_collector.h"
#include "kibo/collectors/vopu_collector.h"
#include "kibo/comparators/cpu_comparator.h"
#include "kibo/comparators/ddr_comparator.h"
#include "kibo/comparators/hot_fun_comparator.h"
#include "kibo/comparators/mem_comparator.h"
#include "kibo/optimizers/ddr_optimizer.h"

namespace kibo {

// The string is the lookup key and the template argument the class; the compiler does not check
// that they agree, so a mistyped string compiles and the intended name is then refused as
// unsupported. A new mission needs its header above and a line in the group of its kind.
void RegisterMissions(MissionRegistry& registry) {
    registry.AddCollector<CpuCollector>("CpuCollector");
    registry.AddCollector<DdrCollector>("DdrCollector");
    registry.AddCollector<HotFunCollector>("HotFunCollector");
    registry.AddCollector<SchedCollector>("SchedCollector");
    registry.AddCollector<CallGrindCollector>("CallGrindCollector");
    registry.AddCollector<CacheGrindCollector>("CacheGrindCollector");
    registry.AddCollector<MassifCollector>("MassifCollector");
    registry.AddCollector<TopdownCollector>("TopdownCollector");
    registry.AddCollector<BenchCollector>("BenchCollector");
    registry.AddCollector<MbufCollector>("MbufCollector");
    registry.AddCollector<MemCollector>("MemCollector");
    registry.AddCollector<LibCollector>("LibCollector");
    registry.AddCollector<AcpuCollector>("AcpuCollector");
    registry.AddCollector<NpuCoreCollector>("NpuCoreCollector");
    registry.AddCollector<CpuPeakCollector>("CpuPeakCollector");
    registry.AddCollector<SysCallCollector>("SysCallCollector");
    registry.AddCollector<VopuCollector>("VopuCollector");

    // Kinds do not mix: "CpuAnalyzer" is found through analyzeMode, but listed in collectMode it
    // ends CreateMissions with an error.
    registry.AddAnalyzer<SchedAnalyzer>("SchedAnalyzer");
    registry.AddAnalyzer<DdrAnalyzer>("DdrAnalyzer");
    registry.AddAnalyzer<CpuAnalyzer>("CpuAnalyzer");
    registry.AddAnalyzer<MemAnalyzer>("MemAnalyzer");
    registry.AddAnalyzer<AcpuAnalyzer>("AcpuAnalyzer");
    registry.AddAnalyzer<CorrelationAnalyzer>("CorrelationAnalyzer");

    // With this single entry, any other name in optimizeMode is refused.
    registry.AddOptimizer<DdrOptimizer>("DdrOptimizer");

    // Comparators are built with the version map as well as the name, unlike the other kinds, so
    // naming one of these makes a valid, non-empty versionMap necessary.
    registry.AddComparator<CpuComparator>("CpuComparator");
    registry.AddComparator<DdrComparator>("DdrComparator");
    registry.AddComparator<HotFunComparator>("HotFunComparator");
    registry.AddComparator<MemComparator>("MemComparator");
}

}  // namespace kibo
