#ifndef TIX_WARDEND_DDS_FIELD_INDEX_MAP_H
#define TIX_WARDEND_DDS_FIELD_INDEX_MAP_H

// Ordered map from DDS field keys to entries that finds an entry by field
// sameness (IsSameDDSField) instead of key equivalence.
//
// Entries are kept in a std::map under the strict order of
// TixWardendDDSFieldIndex, so all entries of one (serviceId, instanceId,
// networkSegment, domainId) are adjacent. A lookup searches that range for the
// first stored key that names the same field as the probe, in key order.
// Insertion adds a key only when no stored key names the same field, so no
// two stored keys ever name the same field. A stored entry keeps the key it
// was inserted with. Iteration is in key order: service id, instance id,
// segment, domain, field name, notifier topic, setter-or-getter flag.

#include <cstddef>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "tix/wardend/registry_keys.h"

namespace tix {
namespace wardend {

template <typename V>
class DDSFieldIndexMap {
  public:
    using key_type = TixWardendDDSFieldIndex;
    using mapped_type = V;
    using Storage = std::map<key_type, V>;
    using value_type = typename Storage::value_type;
    using iterator = typename Storage::iterator;
    using const_iterator = typename Storage::const_iterator;
    using size_type = std::size_t;

    iterator begin() noexcept { return entries_.begin(); }
    iterator end() noexcept { return entries_.end(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    const_iterator cbegin() const noexcept { return entries_.cbegin(); }
    const_iterator cend() const noexcept { return entries_.cend(); }

    bool empty() const noexcept { return entries_.empty(); }
    size_type size() const noexcept { return entries_.size(); }
    void clear() noexcept { entries_.clear(); }

    // The stored entry that names the same field as key, or end().
    iterator find(const key_type& key) { return FindIn(entries_, key); }
    const_iterator find(const key_type& key) const { return FindIn(entries_, key); }

    size_type count(const key_type& key) const { return find(key) == end() ? 0U : 1U; }

    // Inserts (key, V(args...)) unless a stored key names the same field;
    // returns that entry and whether it was inserted.
    template <typename... Args>
    std::pair<iterator, bool> try_emplace(const key_type& key, Args&&... args) {
        iterator it = find(key);
        if (it != end()) {
            return {it, false};
        }
        return entries_.emplace(std::piecewise_construct, std::forward_as_tuple(key),
                                std::forward_as_tuple(std::forward<Args>(args)...));
    }

    std::pair<iterator, bool> insert(const value_type& entry) {
        return try_emplace(entry.first, entry.second);
    }

    V& operator[](const key_type& key) { return try_emplace(key).first->second; }

    V& at(const key_type& key) {
        iterator it = find(key);
        if (it == end()) {
            throw std::out_of_range("DDSFieldIndexMap::at: key not found");
        }
        return it->second;
    }

    const V& at(const key_type& key) const {
        const_iterator it = find(key);
        if (it == end()) {
            throw std::out_of_range("DDSFieldIndexMap::at: key not found");
        }
        return it->second;
    }

    iterator erase(const_iterator pos) { return entries_.erase(pos); }
    iterator erase(iterator pos) { return entries_.erase(pos); }

    // Removes the entry that names the same field as key; returns 0 or 1.
    size_type erase(const key_type& key) {
        iterator it = find(key);
        if (it == end()) {
            return 0U;
        }
        entries_.erase(it);
        return 1U;
    }

  private:
    template <typename M>
    static auto FindIn(M& entries, const key_type& key) -> decltype(entries.begin()) {
        // The smallest key of the probe's service instance, segment and domain.
        key_type first;
        first.serviceId = key.serviceId;
        first.instanceId = key.instanceId;
        first.networkSegment = key.networkSegment;
        first.domainId = key.domainId;
        for (auto it = entries.lower_bound(first); it != entries.end(); ++it) {
            const key_type& stored = it->first;
            if (std::tie(stored.serviceId, stored.instanceId, stored.networkSegment, stored.domainId) !=
                std::tie(key.serviceId, key.instanceId, key.networkSegment, key.domainId)) {
                break;
            }
            if (IsSameDDSField(stored, key)) {
                return it;
            }
        }
        return entries.end();
    }

    Storage entries_;
};

}  // namespace wardend
}  // namespace tix

#endif
