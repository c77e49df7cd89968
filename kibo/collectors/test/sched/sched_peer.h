/*
 * Passes calls on to the parsing, table and collection steps of SchedCollector, so a test can hand
 * in a stream or ready tables without running a whole collection. It keeps nothing but a
 * reference, so what one call gathers stays in the collector for the next one. SetDirs has to come
 * before any step that reads or writes files.
 */
#ifndef KIBO_COLLECTORS_TEST_SCHED_PEER_H
#define KIBO_COLLECTORS_TEST_SCHED_PEER_H

#include <string>

#include "kibo/collectors/sched_collector.h"

namespace kibo {

// Reaches the collector's steps and state from the tests.
struct SchedCollectorPeer {
    explicit SchedCollectorPeer(SchedCollector& collector) : c(collector) {}
    // The collector must outlive this object, so a fixture has to declare the collector first.
    SchedCollector& c;

    SchedJobConfig& Config() { return c.config_; }
    // The parts are joined without a separator, so outputDir must end with '/'. Only strings are
    // set; the caller creates the directories. The start time is fixed so that expected JSON can
    // spell it out.
    void SetDirs(const std::string& outputDir) {
        c.rawDataDir_ = outputDir + "raw_data/sched/";
        c.jsonDir_ = outputDir + "json/";
        c.csvFile_ = outputDir + "csv/soc_sched_thread_info.csv";
        c.systemStartUpTime_ = "20260101000000";
    }
    // A new rapidjson document is null and takes no members, hence the switch to an object first.
    // It also empties a document that is used again.
    void Latency(std::istream& in, rapidjson::Document& doc, std::uint32_t topN) {
        doc.SetObject();
        c.GetLatencyRawData(in, doc, topN);
    }
    void ProcessPriority(std::istream& in, rapidjson::Document& doc) {
        doc.SetObject();
        c.GetProcessPriorityRawData(in, doc);
    }
    void ProcessAffinity(std::istream& in, rapidjson::Document& doc) {
        doc.SetObject();
        c.GetProcessAffinityRawData(in, doc);
    }
    void Policy(const std::string& file, SchedCollector::TokenTable& t) { c.GetThreadSchedPolicy(file, t); }
    void Affinity(const std::string& file, SchedCollector::TokenTable& t) {
        c.GetThreadAffinityRawData(file, t);
    }
    void FillPriority(rapidjson::Document& doc, const SchedCollector::TokenTable& names,
                      const SchedCollector::TokenTable& priorities,
                      const SchedCollector::TokenTable& policies) {
        doc.SetObject();
        c.FillProcessPriorityInfo(doc, names, priorities, policies);
    }
    // The index i picks the process from affinityProcessNames and affinityProcessPids, so both
    // must be filled before.
    void PriorityCsv(std::uint32_t i, const SchedCollector::TokenTable& names,
                     const SchedCollector::TokenTable& priorities,
                     const SchedCollector::TokenTable& policies) {
        c.SaveProcessPriorityInfoToCSV(i, names, priorities, policies);
    }
    void AffinityCsv(std::uint32_t i, const SchedCollector::TokenTable& names,
                     const SchedCollector::TokenTable& affinities) {
        c.SaveProcessAffinityInfoToCSV(i, names, affinities);
    }
    void SpecifiedCsv(const SchedCollector::TokenTable& top, const SchedCollector::TokenTable& policies,
                      const SchedCollector::TokenTable& affinities) {
        c.SaveSpecifiedThreadInfoToCSV(top, policies, affinities);
    }
    // Writes out the rows gathered by the three CSV calls above, so it comes after them.
    void WriteCsv() { c.SaveAllThreadInfoToCSV(); }
    bool Lite(const StopFlag* stop, std::uint32_t r) { return c.GenerateLiteRawData(stop, r); }
    const std::string& LiteLog() const { return c.liteLogFile_; }
    bool ThreadInfo(const std::string& source, const std::string& output, std::uint32_t id,
                    std::uint32_t name, const std::string& prefix) {
        return c.CollectThreadInfoBasedThreadID(source, output, id, name, prefix);
    }
};

}  // namespace kibo

#endif
