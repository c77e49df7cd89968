#ifndef TIX_TOOLS_INSPECT_UTIL_H
#define TIX_TOOLS_INSPECT_UTIL_H

// Small conversions shared by the inspection and export back-ends.

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ara/core/string.h"
#include "tix/common_filter.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"
#include "tix/wardend/query_records.h"

namespace tix {
namespace inspect {

using String = ara::core::String;

// "ALL" and "all" name no single entity.
inline bool IsAll(const String& name) {
    return name == "ALL" || name == "all";
}

// The caller's filter, or one that every record passes.
inline CommonFilter LocalFilter(const std::unique_ptr<CommonFilter>& filter) {
    return filter != nullptr ? *filter : CommonFilter("", "", 1000);
}

// Transport names in list order, joined by "/".
inline String JoinTransports(const std::vector<tix::wardend::TransportQos>& list) {
    String text;
    for (const auto qos : list) {
        if (!text.empty()) {
            text += "/";
        }
        text += TixCommon::TransportQosToStr(qos);
    }
    return text;
}

inline std::vector<String> TransportNames(const std::vector<tix::wardend::TransportQos>& list) {
    std::vector<String> out;
    out.reserve(list.size());
    for (const auto qos : list) {
        out.push_back(TixCommon::TransportQosToStr(qos));
    }
    return out;
}

// SOME/IP reliability as a transport name.
inline const char* Reliability(bool reliable) {
    return reliable ? "TCP" : "UDP";
}

// "/" for an empty namespace, else the namespace ending in "/".
inline String NamespacePrefix(const String& ns) {
    String prefix = ns.empty() ? String("/") : ns;
    if (prefix.back() != '/') {
        prefix += "/";
    }
    return prefix;
}

inline bool StartsWith(const String& text, const String& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The records of `list` whose name starts with `prefix`, in list order; each
// verdict is logged verbosely, `inText` or `outText` ahead of the name.
template <typename List, typename NameOf>
List InNamespace(const List& list, const String& prefix, NameOf&& nameOf, const char* inText,
                 const char* outText) {
    List kept;
    for (const auto& record : list) {
        const auto& name = nameOf(record);
        if (StartsWith(name, prefix)) {
            TixLog::Verbose() << inText << name;
            kept.push_back(record);
        } else {
            TixLog::Verbose() << outText << name;
        }
    }
    return kept;
}

// The entity type a query of "type[short]" asks for (the short name goes to
// `shortName`), logged with the filter the answer is sifted by.
inline String QueryType(const char* tag, const String& name, const CommonFilter& filter, String& shortName) {
    const String type = TixCommon::GetSubEventName(name, shortName);
    TixLog::Info() << tag << "[Query index][type=" << type << ", networkIP=" << filter.networkIP_
                   << ", domainId=" << filter.domainId_ << ", uuid=" << filter.uuid_ << "]";
    return type;
}

// One query of "type[short]": the filter its answer is sifted by (one that
// every record passes when there is none), the short name and the type
// asked for, logged under `tag`.
struct TypeQuery {
    CommonFilter local;
    String shortName;
    String type;
};

inline TypeQuery AskedType(const char* tag, const String& name, const std::unique_ptr<CommonFilter>& filter) {
    TypeQuery query;
    query.local = LocalFilter(filter);
    query.type = QueryType(tag, name, query.local, query.shortName);
    return query;
}

// The data-type query of "type[short]": network, domain and uuid from the
// filter, any of them when there is none.
inline tix::wardend::QueryDataTypeIndex ShowIndex(const String& name, String& shortName,
                                                  const std::unique_ptr<CommonFilter>& filter) {
    const TypeQuery query = AskedType("", name, filter);
    shortName = query.shortName;
    tix::wardend::QueryDataTypeIndex index;
    index.type = query.type;
    index.networkIP = query.local.networkIP_;
    index.domainId = query.local.domainId_;
    index.uuid = query.local.uuid_;
    return index;
}

// "type[short]": the part before the first "[" and the text up to the last
// "]" (the whole rest when that "]" lies before the "["); no brackets: the
// whole text and "".
inline std::pair<String, String> SplitBracketed(const String& name) {
    const auto open = name.find('[');
    const auto close = name.rfind(']');
    if (open == String::npos || close == String::npos) {
        return {name, String()};
    }
    return {name.substr(0, open),
            close > open ? name.substr(open + 1, close - open - 1) : name.substr(open + 1)};
}

// Calls visit(dds part) or visit(SOME/IP part) for the first binding of
// `parts` (`dds` and `someip` pick the binding's member); false when the
// first binding is neither or there is none.
template <typename Info, typename Dds, typename Someip, typename Visit>
bool VisitFirstBinding(const std::map<tix::wardend::DriverType, Info>& parts, Dds Info::*dds,
                       Someip Info::*someip, Visit&& visit) {
    const auto first = parts.begin();
    if (first != parts.end() && first->first == tix::wardend::DriverType::DDS) {
        visit(first->second.*dds);
    } else if (first != parts.end() && first->first == tix::wardend::DriverType::SOMEIP) {
        visit(first->second.*someip);
    } else {
        return false;
    }
    return true;
}

// Where the bracketed suffix of a name opens: the "[" that balances the
// final "]", or npos when the name does not end in "]" or nothing balances it.
template <typename Text>
std::size_t TrailingSuffixOpen(const Text& name) {
    if (name.empty() || name.back() != ']') {
        return Text::npos;
    }
    std::size_t depth = 0;
    for (std::size_t i = name.size(); i-- > 0;) {
        if (name[i] == ']') {
            ++depth;
        } else if (name[i] == '[' && --depth == 0) {
            return i;
        }
    }
    return Text::npos;
}

inline String JoinBracketed(const String& type, const String& shortName) {
    return shortName.empty() ? type : type + "[" + shortName + "]";
}

// The pieces of `text` between "/" separators: an empty text gives none, a
// trailing "/" adds nothing, two adjacent ones give an empty piece.
inline void SplitSlash(const String& text, std::vector<String>& out) {
    std::size_t from = 0;
    while (from < text.size()) {
        const auto at = text.find('/', from);
        if (at == String::npos) {
            out.push_back(text.substr(from));
            return;
        }
        out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
}

}  // namespace inspect
}  // namespace tix

#endif
