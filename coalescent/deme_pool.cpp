// The demes' blocks.

#include "coalescent/deme_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "coalescent/deme.h"
#include "foundations/address_sanitizer.h"

namespace {

constexpr size_t kBlockBytes = size_t{2} << 20;
constexpr size_t kDemesPerBlock = kBlockBytes / sizeof(TDeme);
static_assert(kDemesPerBlock > 0, "a block holds demes");

// Address sanitizer builds leave the advice out: its checks watch heap blocks
// as they are.
constexpr bool kAdviseHugePages = !kAddressSanitizerBuild;

TDeme* slotsOf(void* block) {
    return static_cast<TDeme*>(block);
}

}  // namespace

void DemePool::Release::operator()(void* block) const {
    std::free(block);
}

TDeme* DemePool::create() {
    if (blocks_.empty() || usedInLast_ == kDemesPerBlock) {
        blocks_.reserve(blocks_.size() + 1);  // (no block lost if this fails)
        void* block = std::aligned_alloc(kBlockBytes, kBlockBytes);
        if (block == nullptr) throw std::bad_alloc();
        // Only a hint: without it the block is in ordinary pages.
        if (kAdviseHugePages) madvise(block, kBlockBytes, MADV_HUGEPAGE);
        blocks_.emplace_back(block);
        usedInLast_ = 0;
    }
    TDeme* deme = new (slotsOf(blocks_.back().get()) + usedInLast_) TDeme();
    ++usedInLast_;
    return deme;
}

bool DemePool::owns(const TDeme* deme) const {
    const auto address = reinterpret_cast<uintptr_t>(deme);
    for (const auto& block : blocks_) {
        const auto start = reinterpret_cast<uintptr_t>(block.get());
        if (address >= start && address < start + kDemesPerBlock * sizeof(TDeme)) return true;
    }
    return false;
}

void DemePool::clear() {
    for (size_t b = 0; b < blocks_.size(); ++b) {
        const size_t made = b + 1 < blocks_.size() ? kDemesPerBlock : usedInLast_;
        TDeme* slots = slotsOf(blocks_[b].get());
        for (size_t i = 0; i < made; ++i) slots[i].~TDeme();
    }
    blocks_.clear();
    usedInLast_ = 0;
}
