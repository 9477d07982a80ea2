#pragma once

// Memory for the long arrays of a series' values (a day-long run holds five million points a curve).
//
// Two things set BulkAllocator apart from std::allocator. A vector that grows by resize() leaves its
// new elements as they are instead of zeroing them: the data-file reader fills them straight from the
// file, and zeroing 80 MB first costs more than reading it. And an array of several megabytes gets a
// mapping of its own, aligned to 2 MiB and advised for huge pages where the system allows them, so
// that filling it costs a few dozen page faults instead of twenty thousand. Smaller arrays come from
// the ordinary heap.
//
// Stateless: any two allocators are equal, so moving a vector hands over its array.

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace halvex {

// From this size on an array is mapped on its own.
inline constexpr std::size_t kBulkMappingBytes = std::size_t{4} << 20;

// `bytes` of memory, not zeroed (throws std::bad_alloc); bulkFree takes the same count back.
void* bulkAllocate(std::size_t bytes);
void bulkFree(void* p, std::size_t bytes) noexcept;

template <typename T>
struct BulkAllocator {
    static_assert(std::is_trivially_copyable_v<T>, "for plain values only: their memory is not zeroed");
    using value_type = T;

    BulkAllocator() noexcept = default;
    template <typename U>
    BulkAllocator(const BulkAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(bulkAllocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { bulkFree(p, n * sizeof(T)); }

    // Default-initialised, that is left as the memory holds it: resize() does not zero.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const BulkAllocator<U>&) const noexcept {
        return true;
    }
};

// The values of a series along one axis.
using BulkValues = std::vector<double, BulkAllocator<double>>;

// Equal to a plain vector of doubles as two vectors are: the same values in the same order.
inline bool operator==(const BulkValues& a, const std::vector<double>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace halvex
