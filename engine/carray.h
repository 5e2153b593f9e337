// cArray<T>: a fixed-capacity array of 5000 elements that never grows.
#pragma once

#include <cstdint>

namespace Korvane {

/// Fixed-capacity array. The constructor allocates and value-initialises room
/// for 5000 elements; Append stores an element while there is room and drops it
/// silently once the array is full. The array owns its storage and cannot be
/// copied. Element access does not check the index: 0 <= i < mCount.
template <typename T>
class cArray {
public:
    static constexpr int32_t kCapacity = 5000;

    cArray() : mData(new T[kCapacity]()), mCount(0), mCapacity(kCapacity) {}
    ~cArray()
    {
        mCount = 0;
        mCapacity = 0;
        delete[] mData;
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
};

}  // namespace Korvane
