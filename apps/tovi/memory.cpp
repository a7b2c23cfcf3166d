// How the program's memory is allocated. A long answer or a big command output grows in
// buffers of megabytes; in a virtual machine every fresh 4 KiB page of them costs a fault
// that takes longer than copying the page, and those faults were the largest part of
// drawing a 10 MB answer. Buffers of 2 MiB and more are therefore asked to be backed by
// huge pages (where the system leaves that to the program), and buffers of 1 MiB and more
// are mapped on their own, so that what is freed goes back to the system at once instead
// of staying in the heap.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kMapped = std::size_t{1} << 20;
constexpr std::size_t kHuge = std::size_t{2} << 20;

void* allocate(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) return nullptr;
  if (n >= kHuge) {
    // Such a block is a mapping of its own (see below); the advice covers the whole pages
    // inside it.
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(page - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  return p;
}

// Runs before main, so the first large buffer is already mapped on its own.
[[maybe_unused]] const bool configured = [] {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapped));
  return true;
}();

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}

void* operator new[](std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}

void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete[](void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
