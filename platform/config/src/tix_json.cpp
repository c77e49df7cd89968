/*
 * Turns the text of tix.json into a TixJsonContent through successive gates: the text must be
 * readable, parse as strict JSON, be an object, and hold known keys of the right kind. A Section
 * wraps one JSON object, and nested Sections share a single error string. The reads are chained
 * with &&, so the first failure stops the rest. Values go into a working copy that is returned
 * only after the whole walk succeeds; a failure returns a separate, untouched content that carries
 * just the reason.
 */
#include "tix/platform/tix_json.h"

#include <cstdlib>
#include <functional>

#include "ara/vandu/common/jsonParser/document.h"
#include "tix/platform/sysroot.h"

namespace tix {
namespace platform {

namespace {

using ara::vandu::common::jsonParser::Document;
using ara::vandu::common::jsonParser::ParseMode;

// Reads the known keys of one object. The first key of the wrong kind ends
// the reading with an error naming it; absent keys are left alone.
class Section {
  public:
    // The value must already be known to be an object, because Find iterates its members;
    // LoadTixJson and Object both check this first. The error string is held by reference and must
    // outlive the Section.
    Section(const Document& value, std::string name, std::string& error)
        : value_(value), name_(std::move(name)), error_(error) {}

    // False when key is absent or given more than once (an error).
    bool Find(const char* key, Document& out) {
        int count = 0;
        for (const auto& member : value_.GetObject()) {
            // The name is compared first, so count grows on matches only and the first match alone
            // is copied. With {"a": 1, "a": 2}, out gets 1, count ends at 2 and the key is
            // refused.
            if (member.name == key && count++ == 0) {
                out = member.value;
            }
        }
        if (count > 1) {
            Fail(key, "given once");
        }
        return count == 1;
    }

    bool Fail(const std::string& key, const char* expected) {
        if (error_.empty()) {
            // For name_ "snapshot." and key "threshold" the message starts with
            // "snapshot.threshold" in quotes. At the top level name_ is empty and the bare key is
            // shown.
            error_ = "\"" + name_ + key + "\" must be " + expected;
        }
        return false;
    }

    bool String(const char* key, std::string& out) {
        Document v;
        if (!Find(key, v)) {
            // Find returns false both for an absent key and for a repeated one. The error string
            // tells them apart: still empty means absent, which counts as success and leaves out
            // unchanged. This relies on no read being tried after an earlier failure. The other
            // readers use the same test.
            return error_.empty();
        }
        if (!v.IsString()) {
            return Fail(key, "a string");
        }
        out = v.GetString();
        return true;
    }

    bool Bool(const char* key, bool& out) {
        Document v;
        if (!Find(key, v)) {
            return error_.empty();
        }
        if (!v.IsBool()) {
            return Fail(key, "true or false");
        }
        out = v.GetBool();
        return true;
    }

    bool Uint32(const char* key, uint32_t& out) {
        Document v;
        if (!Find(key, v)) {
            return error_.empty();
        }
        // Out-of-range numbers are refused here rather than cut down to 32 bits by the conversion.
        if (!v.IsUint()) {
            return Fail(key, "an integer from 0 to 4294967295");
        }
        out = v.GetUint();
        return true;
    }

    template <typename Container>
    bool Strings(const char* key, Container& out) {
        Document v;
        if (!Find(key, v)) {
            return error_.empty();
        }
        if (!v.IsArray()) {
            return Fail(key, "an array of strings");
        }
        // Items are gathered locally so that out is replaced only when every one is a string;
        // ["a", 1] leaves it as it was.
        Container items;
        for (const Document& item : v.GetArray()) {
            if (!item.IsString()) {
                return Fail(key, "an array of strings");
            }
            // Inserting at end() works for both container kinds used: a vector keeps the file's
            // order, while a set takes the position as a hint and drops duplicates.
            items.insert(items.end(), item.GetString());
        }
        out = std::move(items);
        return true;
    }

    // Runs read on the object under key; absent is fine, anything but an
    // object is an error.
    bool Object(const char* key, const std::function<bool(Section&)>& read) {
        Document v;
        if (!Find(key, v)) {
            return error_.empty();
        }
        if (!v.IsObject()) {
            return Fail(key, "an object");
        }
        // Under "wardend.", key "network" gives the prefix "wardend.network.", so errors deep in
        // the file carry their full path.
        Section sub(v, name_ + key + ".", error_);
        return read(sub);
    }

  private:
    Document value_;
    std::string name_;  // dotted path of this object, with a trailing "."
    std::string& error_;
};

bool ReadSnapshot(Section& s, ara::vandu::common::tixConfigParser::SnapshotConfig& c) {
    return s.Uint32("threshold", c.threshold) && s.Bool("enable_sched_trace", c.enable_sched_trace) &&
           s.Bool("time_delay", c.time_delay) && s.Bool("cpu_usage", c.cpu_usage) &&
           s.Bool("net_statistics", c.net_statistics) && s.String("path", c.path) &&
           s.Strings("white_list", c.white_list) && s.Strings("black_list", c.black_list) &&
           s.Bool("auto_clean_sched_trace", c.auto_clean_sched_trace);
}

bool ReadAll(Section& root, TixJsonContent& c) {
    return root.Object(
               "wardend",
               [&c](Section& s) {
                   return s.String("instanceId", c.instanceId) && s.Object("network", [&c](Section& n) {
                       return n.String("ip", c.networkIp) && n.Bool("toolsService", c.networkForToolsService);
                   }) && s.String("partitionName", c.partitionName);
               }) &&
           root.Object("toolsTransport",
                       [&c](Section& s) {
                           auto& t = c.toolsTransport;
                           return s.Strings("serverTransports", t.serverTransports) &&
                                  s.Strings("clientTransports", t.clientTransports) &&
                                  s.Strings("appTransports", t.appTransports) &&
                                  s.Uint32("leaseDuration", t.leaseDuration);
                       }) &&
           root.String("securityContext", c.securityContext) &&
           root.Object("shmFileOwner",
                       [&c](Section& s) {
                           return s.String("user", c.shmFileOwner.user) &&
                                  s.String("group", c.shmFileOwner.group);
                       }) &&
           root.Object("snapshot", [&c](Section& s) { return ReadSnapshot(s, c.snapshot); });
}

}  // namespace

std::string TixJsonPath() {
    const char* env = std::getenv("TIX_JSON");
    if (env != nullptr && env[0] != '\0') {
        return env;
    }
    return SysPath("/etc/tix/tix.json");
}

TixJsonContent LoadTixJson(const std::string& path) {
    TixJsonContent invalid;
    std::string text = Document::ParseFileToString(path);
    // An empty file ends here too and is reported as one that cannot be read.
    if (text.empty()) {
        invalid.error = "cannot read " + path;
        return invalid;
    }
    Document doc;
    std::string why;
    if (!doc.ParseStringToDocument(text, ParseMode::kStrict, why)) {
        invalid.error = path + " is not valid JSON: " + why;
        return invalid;
    }
    if (!doc.IsObject()) {
        invalid.error = path + " must hold one JSON object";
        return invalid;
    }
    TixJsonContent content;
    // The walk reports into content.error, which stays empty on success.
    Section root(doc, "", content.error);
    if (!ReadAll(root, content)) {
        // By now content may hold values read before the faulty key, so only its message is
        // carried over.
        invalid.error = path + ": " + content.error;
        return invalid;
    }
    content.valid = true;
    return content;
}

}  // namespace platform
}  // namespace tix
