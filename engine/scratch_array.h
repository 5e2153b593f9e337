// Internal: fixed-capacity arrays that the library creates and drops within
// one call and that only Append writes (the peak lists of a classification,
// a pulse check, a distance histogram).
#pragma once

#include <cstring>
#include <type_traits>
#include <utility>

#include "carray.h"

namespace Korvane::detail {

/// A cArray (or cPeakList) whose mapped storage comes from a small cache of the calling
/// thread. Mapping and unmapping 220 KB per list on every call made threads
/// that classify at once queue on the process's address-space lock and flush
/// each other's TLBs. A released block goes back to the cache with its used
/// prefix zeroed again (Append writes only below mCount), so it is exactly
/// the all-zero storage a new mapping would give. At most kCached blocks per
/// element type stay with a thread; they are unmapped when it ends.
template <typename Array>
class ScratchArray : public Array {
    using Base = Array;
    using T = std::remove_reference_t<decltype(*std::declval<Array&>().mData)>;

public:
    ScratchArray() : Base(typename Base::AdoptStorage{}, Take()) {}
    ~ScratchArray()
    {
        Give(this->mData, this->mCount);
        this->mData = nullptr;
    }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;

private:
    static constexpr int kCached = 4;

    struct Cache {
        T* blocks[kCached] = {};
        int count = 0;
        ~Cache()
        {
            while (count > 0) {
                Base::Release(blocks[--count]);
            }
        }
    };

    static Cache& ThreadCache()
    {
        thread_local Cache cache;
        return cache;
    }

    static T* Take()
    {
        if constexpr (Base::kMapped) {
            Cache& cache = ThreadCache();
            if (cache.count > 0) {
                return cache.blocks[--cache.count];
            }
        }
        return Base::Allocate();
    }

    static void Give(T* data, int32_t count)
    {
        if constexpr (Base::kMapped) {
            Cache& cache = ThreadCache();
            if (data != nullptr && cache.count < kCached) {
                const int32_t used = count < 0 ? 0 : (count > Base::kCapacity ? Base::kCapacity : count);
                std::memset(static_cast<void*>(data), 0, static_cast<size_t>(used) * sizeof(T));
                cache.blocks[cache.count++] = data;
                return;
            }
        }
        Base::Release(data);
    }
};

}  // namespace Korvane::detail
