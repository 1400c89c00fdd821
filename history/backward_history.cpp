#include "history/backward_history.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundations/log.h"
#include "foundations/memory_size.h"
#include "history/history_outlook.h"
#include "history/state_db_support.h"

BackwardHistory::BackwardHistory(const StateDB& database, bool betweenLayers,
                                 uint64_t allowedBytesPerValue)
    : HistoryReads(database, betweenLayers),
      layers_(database.layers()),
      series_(betweenLayers && database.layers() > 1 ? kMaxSeries : kSeriesPerLayer),
      generations_(database.generations()),
      chunks_(static_cast<size_t>((database.generations() + kChunkLength - 1) >> kChunkShift)),
      records_(static_cast<size_t>(database.numberOfEntries()) *
               static_cast<size_t>(database.layers()) * chunks_),
      allowedBytesPerValue_(allowedBytesPerValue) {}

uint64_t BackwardHistory::allowedBytes(uint64_t numberOfCells, int layers, int endTime,
                                       uint64_t bytesPerValue) {
    const uint64_t chunks = (static_cast<uint64_t>(endTime) + kChunkLength) >> kChunkShift;
    const uint64_t values = memory_size::product(
        memory_size::product(numberOfCells, static_cast<uint64_t>(layers)), chunks * kChunkLength);
    return memory_size::product(values, bytesPerValue);
}

int BackwardHistory::historyBlock(int layer, int series) const {
    return series < kSeriesPerLayer
               ? StateDB::seriesBlock(layer, static_cast<HistorySeries>(series))
               : database_.betweenLayersBlock(1 - layer, layer);
}

void BackwardHistory::readChunk(int index, int layer, int chunk,
                                int32_t (*values)[kChunkLength]) const {
    const int slots = std::min(kChunkLength, generations_ - (chunk << kChunkShift));
    for (int k = 0; k < series_; ++k) {
        database_.readCellChunk(historyBlock(layer, k), chunk, index, values[k]);
        // The slots past EndTime repeat the first value: they widen nothing.
        for (int s = slots; s < kChunkLength; ++s) values[k][s] = values[k][0];
    }
}

BackwardHistory::Refusal BackwardHistory::build() {
    headers_.reset();
    data_.reset();
    heldBytes_ = 0;
    wantedBytes_ = 0;
    // The headers are sized first; the data get the rest of the allowance as
    // address space, of which only what the chunks built fill is touched.
    const uint64_t headerBytes =
        memory_size::product(static_cast<uint64_t>(records_), sizeof(ChunkHeader));
    const uint64_t allowed = allowedBytes(static_cast<uint64_t>(database_.numberOfEntries()),
                                          layers_, generations_ - 1, allowedBytesPerValue_);
    wantedBytes_ = allowed;
    if (headerBytes >= allowed) {
        wantedBytes_ = headerBytes;
        return Refusal::kTooLarge;
    }
    // Room for the headers and a few chunks' data at least.
    const uint64_t leastUseful = headerBytes + 64 * kChunkLength * sizeof(uint64_t);
    if (budgetBytes_ < leastUseful) return Refusal::kOverLimit;
    capacityWords_ =
        std::min((std::min(allowed, budgetBytes_) - headerBytes) / sizeof(uint64_t), kUseDatabase);
    if (!memory_size::fitsThisMachine(headerBytes + capacityWords_ * sizeof(uint64_t))) {
        return Refusal::kNoMemory;
    }
    // In ordinary pages: huge pages cost more system time than their fewer
    // faults save (bench/README.md). The data's pages are touched only as the
    // chunks are built.
    headers_.reset(new (std::nothrow) ChunkHeader[records_]);
    data_.reset(new (std::nothrow) uint64_t[static_cast<size_t>(capacityWords_)]);
    if (!headers_ || !data_) {
        headers_.reset();
        data_.reset();
        return Refusal::kNoMemory;
    }
    for (size_t r = 0; r < records_; ++r) headers_[r].layout = kNotBuilt;
    data_[0] = 0;  // the word after the (yet empty) data
    dataWords_ = 0;
    heldBytes_ = headerBytes + sizeof(uint64_t);
    headerBytes_ = headerBytes;
    return Refusal::kNone;
}

void BackwardHistory::expectLineages(uint64_t lineages) {
    if (!headers_) return;
    const uint64_t cap = history_outlook::copyCap(
        database_.outlook(), static_cast<uint64_t>(database_.numberOfEntries()), layers_,
        generations_ - 1, lineages);
    if (cap == UINT64_MAX || cap <= headerBytes_) return;
    const uint64_t words = (cap - headerBytes_) / sizeof(uint64_t);
    if (words >= capacityWords_ || words <= dataWords_) return;
    capacityWords_ = words;
    wantedBytes_ = cap;
}

void BackwardHistory::publishLayout(ChunkHeader& header, uint64_t layout) {
    __atomic_store_n(&header.layout, layout, __ATOMIC_RELEASE);
}

void BackwardHistory::encodeChunk(size_t record, EncodedChunk& chunk) const {
    const size_t cellLayer = record / chunks_;
    const int layer = static_cast<int>(cellLayer % static_cast<size_t>(layers_));
    const int index = static_cast<int>(cellLayer / static_cast<size_t>(layers_));
    int32_t values[kMaxSeries][kChunkLength];
    readChunk(index, layer, static_cast<int>(record % chunks_), values);
    encodeValues(values, chunk);
}

void BackwardHistory::encodeValues(const int32_t (*values)[kChunkLength],
                                   EncodedChunk& chunk) const {
    chunk.slotBits = 0;
    for (int k = 0; k < kMaxSeries; ++k) {
        chunk.width[k] = 0;
        chunk.base[k] = 0;
    }
    for (int k = 0; k < series_; ++k) {
        // Two plain reductions, which the compiler turns into vector code.
        int32_t low = values[k][0];
        int32_t high = values[k][0];
        for (int s = 1; s < kChunkLength; ++s) low = std::min(low, values[k][s]);
        for (int s = 1; s < kChunkLength; ++s) high = std::max(high, values[k][s]);
        chunk.width[k] =
            state_db_detail::bitWidth(static_cast<uint64_t>(static_cast<int64_t>(high) - low));
        chunk.base[k] = low;
        chunk.slotBits += chunk.width[k];
    }
    chunk.wide = std::any_of(chunk.width, chunk.width + kMaxSeries,
                             [](unsigned w) { return w >= (1u << kWidthBits); });
    if (chunk.wide) return;
    // 64 slots of slotBits bits take slotBits words, and one word after them
    // stays 0 for the reads that load the word after their own (two for a
    // chunk of constant values, whose reads load two words from its start).
    uint64_t* words = chunk.words;
    std::fill(words, words + std::max(chunk.slotBits, 1u) + 1, uint64_t{0});
    if (chunk.slotBits <= 64) {
        // A slot's series fit one word: it is put together, then written once.
        for (unsigned s = 0; s < kChunkLength; ++s) {
            uint64_t slotWord = 0;
            unsigned shiftOf = 0;
            for (int k = 0; k < series_; ++k) {
                slotWord |= static_cast<uint64_t>(values[k][s] - chunk.base[k]) << shiftOf;
                shiftOf += chunk.width[k];
            }
            const unsigned bit = s * chunk.slotBits;
            const unsigned shift = bit & 63;
            words[bit >> 6] |= slotWord << shift;
            if (shift + chunk.slotBits > 64) words[(bit >> 6) + 1] |= slotWord >> (64 - shift);
        }
        return;
    }
    unsigned shiftOf = 0;
    for (int k = 0; k < series_; ++k) {
        const unsigned w = chunk.width[k];
        if (w == 0) continue;
        const int64_t base = chunk.base[k];
        for (unsigned s = 0; s < kChunkLength; ++s) {
            const uint64_t distance = static_cast<uint64_t>(values[k][s] - base);
            const unsigned bit = s * chunk.slotBits + shiftOf;
            const unsigned shift = bit & 63;
            words[bit >> 6] |= distance << shift;
            if (shift + w > 64) words[(bit >> 6) + 1] |= distance >> (64 - shift);
        }
        shiftOf += w;
    }
}

void BackwardHistory::storeChunk(size_t record, const EncodedChunk& chunk) const {
    ChunkHeader& header = headers_[record];
    for (int k = 0; k < kMaxSeries; ++k) header.base[k] = chunk.base[k];
    const unsigned slotBits = chunk.slotBits;
    // The words written: the slots and the zeros after them. With concurrent
    // readers they all stay this chunk's, since its reads load them: the next
    // chunk would otherwise write them while this one is read.
    const unsigned written = concurrent_ ? std::max(slotBits, 1u) + 1 : slotBits + 1;
    if (chunk.wide || dataWords_ + written > capacityWords_) {
        // Read from the history itself: a range of 2^31 or more, or the
        // allowance is spent.
        publishLayout(header, kUseDatabase);
        if (!chunk.wide && !allowanceSpentLogged_) {
            allowanceSpentLogged_ = true;
            threadLog() << "INFO: the backward copy of the history reached its allowance ("
                        << memory_size::describe(wantedBytes_)
                        << "); the genealogies read the rest from the packed history." << std::endl;
        }
        return;
    }
    const uint64_t first = dataWords_;
    uint64_t layout = first;
    for (int k = 0; k < series_; ++k) {
        layout |= static_cast<uint64_t>(chunk.width[k]) << (kOffsetBits + kWidthBits * k);
    }
    std::copy(chunk.words, chunk.words + written, data_.get() + first);
    dataWords_ += concurrent_ ? written : slotBits;
    heldBytes_ = headerBytes_ + (dataWords_ + 1) * sizeof(uint64_t);
    publishLayout(header, layout);
}

inline uint64_t BackwardHistory::builtLayout(size_t record) const {
    // A layout is written once, after its chunk: one that is seen built is
    // seen with its chunk.
    const uint64_t layout = __atomic_load_n(&headers_[record].layout, __ATOMIC_ACQUIRE);
    if (layout != kNotBuilt) return layout;
    return layoutOfNewChunk(record);
}

uint64_t BackwardHistory::layoutOfNewChunk(size_t record) const {
    EncodedChunk chunk;
    encodeChunk(record, chunk);
    if (!concurrent_) {
        storeChunk(record, chunk);
        return headers_[record].layout;
    }
    // Read and encoded outside the lock (two threads may both encode a chunk;
    // the first to store it wins): only its place and its header are shared.
    std::lock_guard<std::mutex> lock(buildLock_);
    if (headers_[record].layout == kNotBuilt) storeChunk(record, chunk);
    return headers_[record].layout;
}

void BackwardHistory::buildAll() const {
    for (size_t r = 0; r < records_; ++r) builtLayout(r);
}

void BackwardHistory::allowConcurrentReads() {
    if (concurrent_) return;
    concurrent_ = true;
    if (!headers_ || dataWords_ == 0) return;
    // The chunks made so far share the word after their data with the next
    // one; the last of them (constant, it may load two) keeps its two.
    if (dataWords_ + 2 <= capacityWords_) {
        data_[dataWords_ + 1] = 0;
        dataWords_ += 2;
        heldBytes_ = headerBytes_ + (dataWords_ + 1) * sizeof(uint64_t);
    } else {
        capacityWords_ = dataWords_;  // no room left: the rest is read from the history
    }
}

std::vector<uint64_t> BackwardHistory::recordBits(int index, int layer, int chunk) const {
    const size_t record = recordOf(index, layer) + static_cast<size_t>(chunk);
    const ChunkHeader& header = headers_[record];
    const uint64_t layout = __atomic_load_n(&header.layout, __ATOMIC_ACQUIRE);
    if (layout == kNotBuilt) return {};
    if ((layout & kOffsetMask) == kUseDatabase) return {kUseDatabase};
    std::vector<uint64_t> bits{layout >> kOffsetBits};
    for (int k = 0; k < kMaxSeries; ++k) bits.push_back(static_cast<uint32_t>(header.base[k]));
    const ChunkView v = view(record);
    bits.insert(bits.end(), v.data, v.data + v.slotBits);
    return bits;
}

BackwardHistory::ChunkView BackwardHistory::view(size_t chunk) const {
    ChunkView v;
    v.header = &headers_[chunk];
    const uint64_t layout = v.header->layout;
    v.data = data_.get() + (layout & kOffsetMask);
    unsigned at = 0;
    for (int k = 0; k < kMaxSeries; ++k) {
        v.width[k] = static_cast<unsigned>(layout >> (kOffsetBits + kWidthBits * k)) &
                     ((1u << kWidthBits) - 1);
        v.shiftOf[k] = at;
        at += v.width[k];
    }
    v.slotBits = at;
    return v;
}

inline int32_t BackwardHistory::valueAt(const ChunkView& v, unsigned slot, int series) {
    const unsigned bit = slot * v.slotBits + v.shiftOf[series];
    const uint64_t* word = v.data + (bit >> 6);
    const unsigned shift = bit & 63;
    // (next << 1) << (63 - shift) is the next word's share, 0 when shift = 0.
    const uint64_t bits = (word[0] >> shift) | ((word[1] << 1) << (63 - shift));
    const uint64_t mask = (uint64_t{1} << v.width[series]) - 1;
    return static_cast<int32_t>(v.header->base[series] + static_cast<int64_t>(bits & mask));
}

int32_t BackwardHistory::sizeAt(size_t record, int t) const {
    if ((builtLayout(record) & kOffsetMask) == kUseDatabase) {
        const size_t cellLayer = record / chunks_;
        const int layer = static_cast<int>(cellLayer % static_cast<size_t>(layers_));
        const int index = static_cast<int>(cellLayer / static_cast<size_t>(layers_));
        return database_.read(StateDB::seriesBlock(layer, kSeriesN), t, index);
    }
    return valueAt(view(record), static_cast<unsigned>(t) & (kChunkLength - 1), kSeriesN);
}

void BackwardHistory::readGeneration(int t, const DemeRead* demes, size_t count,
                                     DemeGenerationCounts* counts) const {
    const size_t chunk = static_cast<size_t>(t) >> kChunkShift;
    const unsigned slot = static_cast<unsigned>(t) & (kChunkLength - 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data_.get());
    constexpr unsigned kWidthMask = (1u << kWidthBits) - 1;
    constexpr unsigned kFromDatabase = ~0u;
    // In batches: every deme's header is asked for, then every deme's slot,
    // then the values are decoded, so that the misses of a batch overlap.
    constexpr size_t kBatch = 32;
    size_t records[kBatch];
    const unsigned char* chunkBytes[kBatch];
    unsigned slotBits[kBatch];
    for (size_t first = 0; first < count; first += kBatch) {
        const size_t n = std::min(kBatch, count - first);
        const DemeRead* batch = demes + first;
        for (size_t i = 0; i < n; ++i) {
            records[i] = recordOf(batch[i].index, batch[i].layer) + chunk;
            __builtin_prefetch(&headers_[records[i]]);
        }
        for (size_t i = 0; i < n; ++i) {
            const uint64_t layout = builtLayout(records[i]);
            if ((layout & kOffsetMask) == kUseDatabase) {
                slotBits[i] = kFromDatabase;
                continue;
            }
            const auto widths = static_cast<unsigned>(layout >> kOffsetBits);
            unsigned total = 0;
            for (int k = 0; k < kMaxSeries; ++k) total += (widths >> (kWidthBits * k)) & kWidthMask;
            slotBits[i] = total;
            chunkBytes[i] = bytes + (layout & kOffsetMask) * sizeof(uint64_t);
            __builtin_prefetch(chunkBytes[i] + ((slot * total) >> 3));
        }
        for (size_t i = 0; i < n; ++i) {
            DemeGenerationCounts& c = counts[first + i];
            const unsigned total = slotBits[i];
            if (total == kFromDatabase) {
                readCountsFromDatabase(database_, betweenLayers_, t, batch[i], c);
                continue;
            }
            const ChunkHeader& header = headers_[records[i]];
            int32_t size = 0;
            if (total <= 56) {
                // The whole slot in one load of 8 bytes from its first byte.
                const unsigned bit = slot * total;
                uint64_t word;
                std::memcpy(&word, chunkBytes[i] + (bit >> 3), sizeof word);
                word >>= bit & 7;
                auto widths = static_cast<unsigned>(header.layout >> kOffsetBits);
                int32_t values[kMaxSeries];
                for (int k = 0; k < kMaxSeries; ++k) {
                    const unsigned width = widths & kWidthMask;
                    widths >>= kWidthBits;
                    values[k] = static_cast<int32_t>(
                        header.base[k] + static_cast<int64_t>(word & ((uint64_t{1} << width) - 1)));
                    word >>= width;
                }
                size = values[kSeriesN];
                c.fromNorth = values[kSeriesFromNorth];
                c.fromSouth = values[kSeriesFromSouth];
                c.fromEast = values[kSeriesFromEast];
                c.fromWest = values[kSeriesFromWest];
                c.fromOtherLayer = values[kMaxSeries - 1];
                if (slot > 0) {
                    const unsigned before = bit - total;
                    uint64_t previous;
                    std::memcpy(&previous, chunkBytes[i] + (before >> 3), sizeof previous);
                    const unsigned width =
                        static_cast<unsigned>(header.layout >> kOffsetBits) & kWidthMask;
                    c.previousSize = static_cast<int32_t>(
                        header.base[kSeriesN] + static_cast<int64_t>((previous >> (before & 7)) &
                                                                     ((uint64_t{1} << width) - 1)));
                }
            } else {
                const ChunkView v = view(records[i]);
                size = valueAt(v, slot, kSeriesN);
                c.fromNorth = valueAt(v, slot, kSeriesFromNorth);
                c.fromSouth = valueAt(v, slot, kSeriesFromSouth);
                c.fromEast = valueAt(v, slot, kSeriesFromEast);
                c.fromWest = valueAt(v, slot, kSeriesFromWest);
                c.fromOtherLayer = valueAt(v, slot, kMaxSeries - 1);
                if (slot > 0) c.previousSize = valueAt(v, slot - 1, kSeriesN);
            }
            if (batch[i].withSize != 0) c.size = size;
            if (slot == 0) {
                // Generation t - 1 ends the chunk before; at t = 0 there is none.
                c.previousSize = t > 0 ? sizeAt(records[i] - 1, t - 1) : size;
            }
        }
    }
}

inline bool BackwardHistory::openChunkView(size_t record, int32_t first, DemeChunkView& v) const {
    constexpr unsigned kWidthMask = (1u << kWidthBits) - 1;
    const uint64_t layout = builtLayout(record);
    const ChunkHeader& header = headers_[record];
    auto widths = static_cast<unsigned>(layout >> kOffsetBits);
    unsigned total = 0;
    for (int k = 0; k < kMaxSeries; ++k) {
        const unsigned width = widths & kWidthMask;
        widths >>= kWidthBits;
        v.base[k] = header.base[k];
        v.width[k] = static_cast<uint8_t>(width);
        v.mask[k] = static_cast<uint32_t>((uint64_t{1} << width) - 1);
        total += width;
    }
    // A chunk read from the history, or slots wider than one load: no view.
    if ((layout & kOffsetMask) == kUseDatabase || total > 56) {
        v.first = DemeChunkView::kNone;
        return false;
    }
    v.first = first;
    v.slotBits = total;
    v.data = reinterpret_cast<const unsigned char*>(data_.get()) +
             (layout & kOffsetMask) * sizeof(uint64_t);
    return true;
}

inline void BackwardHistory::askForHeaders(const DemeRead* batch, size_t n, size_t chunk,
                                           size_t* records, bool withChunkBefore) const {
    for (size_t i = 0; i < n; ++i) {
        records[i] = recordOf(batch[i].index, batch[i].layer) + chunk;
        __builtin_prefetch(&headers_[records[i]]);
        // (The header before shares the line or lies on the one before.)
        if (withChunkBefore) __builtin_prefetch(&headers_[records[i] - 1]);
    }
}

void BackwardHistory::readGenerationAndViews(int t, const DemeRead* demes, size_t count,
                                             DemeGenerationCounts* counts,
                                             DemeChunkView* const* views) const {
    static_assert(DemeChunkView::kSeries == kMaxSeries, "a view holds every series");
    const unsigned slot = static_cast<unsigned>(t) & (kChunkLength - 1);
    if (slot == 0 && t > 0) {
        readChunkStartAndViews(t, demes, count, counts, views);
        return;
    }
    const size_t chunk = static_cast<size_t>(t) >> kChunkShift;
    const auto first = static_cast<int32_t>(chunk << kChunkShift);
    // In batches, as readGeneration: the headers are asked for, then the
    // views are decoded from them and their slots asked for, then read.
    constexpr size_t kBatch = 32;
    size_t records[kBatch];
    for (size_t start = 0; start < count; start += kBatch) {
        const size_t n = std::min(kBatch, count - start);
        const DemeRead* batch = demes + start;
        DemeChunkView* const* batchViews = views + start;
        askForHeaders(batch, n, chunk, records, false);
        for (size_t i = 0; i < n; ++i) {
            DemeChunkView& v = *batchViews[i];
            if (openChunkView(records[i], first, v)) __builtin_prefetch(v.slotAddress(slot));
        }
        for (size_t i = 0; i < n; ++i) {
            const DemeChunkView& v = *batchViews[i];
            DemeGenerationCounts& c = counts[start + i];
            if (v.first == DemeChunkView::kNone) {
                readGeneration(t, &batch[i], 1, &c);
                continue;
            }
            const int32_t size = c.size;
            if (slot != 0) {
                v.read(t, c);
            } else {
                // t = 0: there is no generation before it.
                int32_t values[kMaxSeries];
                v.readSlot(0, values);
                c.size = values[kSeriesN];
                c.previousSize = values[kSeriesN];
                c.fromNorth = values[kSeriesFromNorth];
                c.fromSouth = values[kSeriesFromSouth];
                c.fromEast = values[kSeriesFromEast];
                c.fromWest = values[kSeriesFromWest];
                c.fromOtherLayer = values[kMaxSeries - 1];
            }
            if (batch[i].withSize == 0) c.size = size;
        }
    }
}

void BackwardHistory::readChunkStartAndViews(int t, const DemeRead* demes, size_t count,
                                             DemeGenerationCounts* counts,
                                             DemeChunkView* const* views) const {
    // Generation t opens its chunk; its previous size ends the chunk before,
    // which is where the genealogy reads next. So t is read through a view of
    // its own chunk held only here, and the deme keeps the view of the chunk
    // before: it serves t - 1 at once, without a second renewal, and the
    // previous size comes from its last slot, asked for with the others.
    const size_t chunk = static_cast<size_t>(t) >> kChunkShift;
    const auto first = static_cast<int32_t>(chunk << kChunkShift);
    constexpr unsigned kLastSlot = kChunkLength - 1;
    constexpr size_t kBatch = 32;
    size_t records[kBatch];
    DemeChunkView current[kBatch];
    for (size_t start = 0; start < count; start += kBatch) {
        const size_t n = std::min(kBatch, count - start);
        const DemeRead* batch = demes + start;
        DemeChunkView* const* batchViews = views + start;
        askForHeaders(batch, n, chunk, records, true);
        for (size_t i = 0; i < n; ++i) {
            if (openChunkView(records[i], first, current[i])) {
                __builtin_prefetch(current[i].slotAddress(0));
            }
            DemeChunkView& before = *batchViews[i];
            if (openChunkView(records[i] - 1, first - kChunkLength, before)) {
                __builtin_prefetch(before.slotAddress(kLastSlot));
            }
        }
        for (size_t i = 0; i < n; ++i) {
            const DemeChunkView& v = current[i];
            DemeGenerationCounts& c = counts[start + i];
            if (v.first == DemeChunkView::kNone) {
                readGeneration(t, &batch[i], 1, &c);
                continue;
            }
            const int32_t size = c.size;
            int32_t values[kMaxSeries];
            v.readSlot(0, values);
            c.size = batch[i].withSize != 0 ? values[kSeriesN] : size;
            c.fromNorth = values[kSeriesFromNorth];
            c.fromSouth = values[kSeriesFromSouth];
            c.fromEast = values[kSeriesFromEast];
            c.fromWest = values[kSeriesFromWest];
            c.fromOtherLayer = values[kMaxSeries - 1];
            const DemeChunkView& before = *batchViews[i];
            if (before.first == DemeChunkView::kNone) {
                c.previousSize = sizeAt(records[i] - 1, t - 1);
            } else {
                before.readSlot(kLastSlot, values);
                c.previousSize = values[kSeriesN];
            }
        }
    }
}
