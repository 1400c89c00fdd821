#pragma once
// The storage of a collection's demes: blocks of 2 MiB, advised for
// transparent huge pages, filled in order of creation. A genealogy's lineages
// step from deme to deme all over the map every generation: in one compact
// range on few pages, those steps do not also walk the address translation
// tables, as demes spread over the heap among every other allocation do.

#include <cstddef>
#include <memory>
#include <vector>

class TDeme;

class DemePool {
  public:
    DemePool() = default;
    DemePool(const DemePool&) = delete;
    DemePool& operator=(const DemePool&) = delete;
    ~DemePool() { clear(); }

    // A new deme (throws std::bad_alloc when no memory can be had).
    TDeme* create();
    // Whether deme was made by create (and not yet destroyed).
    bool owns(const TDeme* deme) const;
    // Destroys every deme made here and gives their memory back.
    void clear();

  private:
    struct Release {
        void operator()(void* block) const;
    };
    std::vector<std::unique_ptr<void, Release>> blocks_;
    size_t usedInLast_ = 0;  // demes made in the last block
};
