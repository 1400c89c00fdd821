// The class-wide state of the one genealogy being built. Each thread builds
// one genealogy at a time (the genetic run may spread the chromosomes over
// threads), so the state is per thread; the tree builders set it at the start
// of every tree and resetGenealogyStatics puts the calling thread's back to its
// start-of-run values (a new run in the same process, or a test).

#include "coalescent/deme.h"
#include "coalescent/deme_collection.h"

__thread TDemeCollection* TDeme::_Demes = nullptr;
__thread int32_t TDeme::_frictionTime = 0;
__thread int64_t TDeme::numMigrEvents = 0;
__thread int32_t TDeme::numActiveDemes = 0;
__thread int32_t TDeme::totNumActiveLineages = 0;
__thread bool TDemeCollection::isRecombination = false;

void TDeme::resetGenealogyStatics() {
    _Demes = nullptr;
    _frictionTime = 0;
    numMigrEvents = 0;
    numActiveDemes = 0;
    totNumActiveLineages = 0;
    TDemeCollection::isRecombination = false;
}
