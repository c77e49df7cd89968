#ifndef TIX_CM_QCX_SAMPLE_CACHE_H
#define TIX_CM_QCX_SAMPLE_CACHE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ara/com/internal/codec.h"

namespace tix {
namespace cm {
namespace qcx {

// Names one received sample held in a cache slot.
struct SampleReference {
    std::uint32_t index{0};
    std::uint8_t e2eStatus{0};
    std::uint64_t sequence{0};
};

// Slots of received samples of one subscription. Slot states: 0 free, 1 holds
// a new sample, 2 handed out until released.
class SampleCacheBase {
  public:
    explicit SampleCacheBase(std::vector<std::uint8_t> status) : status_(std::move(status)) {}
    virtual ~SampleCacheBase() = default;

    // Deserialises a received sample into a free slot; false when it cannot be
    // read or no slot is free (the sample is dropped and counted).
    bool Store(const std::uint8_t* data, std::size_t size, std::uint8_t e2eStatus, std::uint64_t sequence);
    // New samples in arrival order, at most maxCount; they stay handed out until released.
    std::vector<SampleReference> TakeNew(std::size_t maxCount);
    void Release(const SampleReference& ref);
    std::size_t SlotCount() const { return status_.size(); }
    std::uint64_t Dropped() const;

  protected:
    virtual bool Fill(std::uint32_t index, const std::uint8_t* data, std::size_t size) = 0;
    virtual void Clear(std::uint32_t index) = 0;

  private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> status_;
    std::deque<SampleReference> fresh_;
    std::uint64_t dropped_{0};
};

template <typename T>
class TypedSampleSlot {
  public:
    // objectType 1: a typed object held in the slot; other types are not supported here.
    static std::shared_ptr<TypedSampleSlot> MakeSampleSlot(std::uint32_t objectType,
                                                           std::shared_ptr<void> dataContainer = nullptr) {
        (void)dataContainer;
        if (objectType != 1) {
            return nullptr;
        }
        return std::make_shared<TypedSampleSlot>();
    }
    void SetIndex(std::uint32_t index) { index_ = index; }
    std::uint32_t GetIndex() const { return index_; }
    const std::optional<T>& GetSample() const { return sample_; }
    std::optional<T>& GetSample() { return sample_; }

  private:
    std::uint32_t index_{0};
    std::optional<T> sample_;
};

template <typename T>
class TypedSampleCache : public SampleCacheBase {
  public:
    TypedSampleCache(std::vector<std::uint8_t> status, std::vector<std::shared_ptr<TypedSampleSlot<T>>> slots)
        : SampleCacheBase(Fit(std::move(status), slots.size())), slots_(std::move(slots)) {}

    std::shared_ptr<TypedSampleSlot<T>> GetSlot(std::uint32_t index) const {
        return index < slots_.size() ? slots_[index] : nullptr;
    }
    // The sample a reference names (empty when the slot holds none).
    std::optional<T> TakeSample(const SampleReference& ref) const {
        auto slot = GetSlot(ref.index);
        return slot ? slot->GetSample() : std::nullopt;
    }
    void ReleaseSample(const SampleReference& ref) { Release(ref); }

  protected:
    bool Fill(std::uint32_t index, const std::uint8_t* data, std::size_t size) override {
        auto slot = GetSlot(index);
        if (!slot) {
            return false;
        }
        T value{};
        if (!ara::com::internal::Decode(value, data, size)) {
            return false;
        }
        slot->GetSample() = std::move(value);
        return true;
    }
    void Clear(std::uint32_t index) override {
        if (auto slot = GetSlot(index)) {
            slot->GetSample().reset();
        }
    }

  private:
    static std::vector<std::uint8_t> Fit(std::vector<std::uint8_t> status, std::size_t n) {
        status.resize(n, 0);
        return status;
    }
    std::vector<std::shared_ptr<TypedSampleSlot<T>>> slots_;
};

}  // namespace qcx
}  // namespace cm
}  // namespace tix

#endif
