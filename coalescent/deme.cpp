// The deme record.

#include "coalescent/deme.h"

// Indexes start at -1 and counts at 0 until addDeme or createDeme fills them; coalRate 0 goes with
// size 0, as coalescenceRateOf gives.
TDeme::TDeme()
    : numLineages(0),
      numIncoming(0),
      cellIndex(-1),
      layer(0),
      queuedAsNew_(false),
      touchedSinceReset_(false),
      neighbours_(0),
      emptiedInPass_(false),
      passPosition_(0),
      reachedDemes_{},
      sizeAhead_(0),
      sizeAheadGeneration_(-1),
      sizeAheadStamp_(0),
      size(0),
      coalRate(0.0f),
      idum(1),
      cell(nullptr),
      listIndex(-1),
      sampleSize(0),
      sampleNodes(false),
      locusData(-1, 10),
      history(nullptr),
      numMergedSamples(0) {}

TDeme::~TDeme() = default;
