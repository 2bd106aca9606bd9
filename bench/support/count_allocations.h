// Counts the heap allocations made while `gCounting` is on, so that a benchmark can report them per
// frame. It replaces the global operator new and delete: include it in exactly one source file of a
// benchmark executable.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vp::bench {
inline std::atomic<bool> gCounting{false};
inline std::atomic<uint64_t> gAllocations{0};
}  // namespace vp::bench

void* operator new(std::size_t n) {
  if (vp::bench::gCounting.load(std::memory_order_relaxed))
    vp::bench::gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replaced operator new allocates with malloc, so free is the matching release here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
