// cArray<T>: a fixed-capacity array of 5000 elements that never grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

#if defined(__unix__)
#  include <sys/mman.h>
#endif

// Under AddressSanitizer the storage comes from the allocator, so that
// overflows of it are caught.
#if defined(__SANITIZE_ADDRESS__)
#  define KORVANE_CARRAY_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define KORVANE_CARRAY_ASAN 1
#  endif
#endif

namespace Korvane {

/// True for element types whose all-zero bytes are exactly a default-constructed
/// element and that need no constructor or destructor call (arithmetic types,
/// and records that opt in). cArray takes such storage already zeroed from the
/// system, so that creating an array does not write it.
template <typename T>
inline constexpr bool kZeroBytesAreDefault = std::is_arithmetic_v<T>;

/// Fixed-capacity array. The constructor allocates and value-initialises room
/// for 5000 elements; Append stores an element while there is room and drops it
/// silently once the array is full. The array owns its storage and cannot be
/// copied. Element access does not check the index: 0 <= i < mCount.
template <typename T>
class cArray {
public:
    /// Element slots of every array (rules::kCapacity inside the engine).
    static constexpr int32_t kCapacity = 5000;

    cArray() : mData(Allocate()), mCount(0), mCapacity(kCapacity) {}
    ~cArray()
    {
        mCount = 0;
        mCapacity = 0;
        Release(mData);
        mData = nullptr;
    }
    cArray(const cArray&) = delete;
    cArray& operator=(const cArray&) = delete;

    /// Copies `element` into the next free slot; does nothing when full.
    void Append(const T& element)
    {
        if (mCount < mCapacity) {
            mData[mCount] = element;
            ++mCount;
        }
    }

    T& operator[](int32_t i) { return mData[i]; }
    const T& operator[](int32_t i) const { return mData[i]; }

    T* mData;           ///< owned storage of mCapacity elements
    int32_t mCount;     ///< elements in use
    int32_t mCapacity;  ///< element slots

protected:
    struct AdoptStorage {};
    /// Takes `storage` (room for kCapacity elements, all zero) from a derived
    /// class that hands it back itself, leaving mData null, before this
    /// destructor runs.
    cArray(AdoptStorage, T* storage) noexcept : mData(storage), mCount(0), mCapacity(kCapacity) {}

    static constexpr std::size_t kBytes = static_cast<std::size_t>(kCapacity) * sizeof(T);

#if defined(__unix__) && !defined(KORVANE_CARRAY_ASAN)
    // Large zeroed storage is mapped directly: the system hands out zero pages
    // and only the pages actually written ever become memory. The allocator
    // would zero it with a memset whenever it reuses its own pages, which cost
    // more than the whole analysis of a measurement.
    static constexpr bool kMapped = kZeroBytesAreDefault<T> && kBytes >= 128 * 1024;
#else
    static constexpr bool kMapped = false;
#endif

    static T* Allocate()
    {
        if constexpr (kZeroBytesAreDefault<T>) {
            static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
            // Zeroed storage holds the elements (implicit-lifetime types) with all fields 0.
            void* storage;
            if constexpr (kMapped) {
                storage = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                               -1, 0);
                if (storage == MAP_FAILED) {
                    throw std::bad_alloc();
                }
            } else {
                storage = std::calloc(kCapacity, sizeof(T));
                if (storage == nullptr) {
                    throw std::bad_alloc();
                }
            }
            return static_cast<T*>(storage);
        } else {
            return new T[kCapacity]();
        }
    }

    static void Release(T* data)
    {
        if (data == nullptr) {
            return;
        }
        if constexpr (kMapped) {
            munmap(data, kBytes);
        } else if constexpr (kZeroBytesAreDefault<T>) {
            std::free(data);
        } else {
            delete[] data;
        }
    }
};

}  // namespace Korvane
