// A studio-host for make bench that counts its heap allocations through
// operator new: those outside the handlers (studio_host::InHandler), the
// host's own work for a request, and all of them. It prints both when it
// exits: "allocations: N outside handlers, M in all".

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "host/routing/dispatch.h"

namespace {

std::atomic<unsigned long long> outside{0};
std::atomic<unsigned long long> all{0};

void* Allocate(std::size_t size, std::size_t alignment) {
  all.fetch_add(1, std::memory_order_relaxed);
  if (!studio_host::InHandler()) outside.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                  : std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

struct Report {
  ~Report() {
    std::fprintf(stderr, "allocations: %llu outside handlers, %llu in all\n", outside.load(),
                 all.load());
  }
} report;

}  // namespace

void* operator new(std::size_t size) { return Allocate(size, 0); }
void* operator new[](std::size_t size) { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return Allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return Allocate(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
