#include "platform/chart/bulk_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace halvex {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

std::size_t pageRounded(std::size_t bytes) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

void* bulkAllocate(std::size_t bytes) {
    if (bytes < kBulkMappingBytes) return ::operator new(bytes == 0 ? 1 : bytes);
    // Mapped with room for the alignment, then trimmed to the array (to the page), so that the huge
    // pages cover the array from its first byte and no more memory is taken than it needs: the tail
    // beyond the last whole huge page stays in small pages.
    const std::size_t length = pageRounded(bytes);
    void* mapped =
        ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::uintptr_t end = start + length + kHugePage;
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    // Only advice: without transparent huge pages the array simply stays in small pages.
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void bulkFree(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kBulkMappingBytes) {
        ::operator delete(p);
        return;
    }
    ::munmap(p, pageRounded(bytes));
}

}  // namespace halvex
