/*
 * Keeps the service's message records in announcement order and picks a message per kind, first by
 * chance and then by weight. A message's file is read into shared samples only when it is chosen.
 * Load caps how much is held by letting other records' samples go, oldest first, sparing the ring
 * tone. Plays and the ring tone hold their own shared pointers, so dropping a record or its
 * samples does not cut short audio that is playing. Positions advance in whole frames: a play runs
 * once to kFinished, the ring tone loops per player, and the preview stops at its end.
 */
#include "SIPClient/media/audio/CQspAudioMessages.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "Lb/LbUtils/CLbNumeric.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

bool TQspAudioMessagePlay::NextFrame(uint32_t* position, int16_t* out) {
    // kFinished marks a side that has ended; an inactive play has no samples.
    if (samples == nullptr || *position == kFinished) return false;
    const std::vector<int16_t>& all = *samples;
    // Fewer than a whole frame left ends that side with no output.
    if (static_cast<size_t>(*position) + CQspAudioMessages::kFrameSamples > all.size()) {
        *position = kFinished;
        return false;
    }
    std::memcpy(out, all.data() + *position, CQspAudioMessages::kFrameSamples * sizeof(int16_t));
    *position += CQspAudioMessages::kFrameSamples;
    // Example: 480 samples give frames at 0, 160 and 320. After the third the position is 480, so
    // the side is marked finished while that last frame is still returned with true.
    if (*position >= all.size()) *position = kFinished;
    return true;
}

void CQspAudioMessages::SetSettings(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    m_settings[0] = a;
    m_settings[1] = b;
    m_settings[2] = c;
    m_settings[3] = d;
}

CQspAudioMessages::TRecord* CQspAudioMessages::FindRecord(const GUID& id) {
    for (TRecord& record : m_records)
        if (record.id == id) return &record;
    return nullptr;
}

// Reuses FindRecord's search through a const_cast; the record is handed out read-only.
const CQspAudioMessages::TRecord* CQspAudioMessages::Find(const GUID& id) const {
    return const_cast<CQspAudioMessages*>(this)->FindRecord(id);
}

void CQspAudioMessages::Available(const GUID& id, uint32_t type, uint32_t weight, uint32_t begin, uint32_t during,
                                  uint32_t connected, const char* file) {
    TRecord* record = FindRecord(id);
    if (record == nullptr) {
        // At kMaxRecords the oldest record is dropped before the new one is added. Samples it lent
        // to a play or to the ring tone stay alive through their own shared pointers.
        if (m_records.size() >= kMaxRecords) m_records.erase(m_records.begin());
        m_records.emplace_back();
        record = &m_records.back();
        record->id = id;
    }
    record->type = type;
    record->weight = weight;
    record->remaining[eQspMessageCallBegin] = begin;
    record->remaining[eQspMessageInCall] = during;
    record->remaining[eQspMessageConnected] = connected;
    // A null file becomes an empty name, which Load refuses, so choosing such a record yields
    // false.
    const std::string name = file != nullptr ? file : "";
    // Only a changed name drops the samples already read; the same name keeps them, and the file
    // is not read again.
    if (name != record->file) record->samples.reset();
    record->file = name;
}

uint32_t CQspAudioMessages::Random() {
    if (m_random) return m_random();
    // Seeded lazily on first use, with its upper half taken from the base library's random value.
    if (m_state == 0) m_state = (static_cast<uint64_t>(LbGetRandomInRange(0xFFFFFFFFu, 0)) << 32) | 0x9E3779B9u;
    // splitmix64: plenty for choosing among a handful of messages.
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // The upper 32 bits of the mixed 64-bit value are returned.
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

bool CQspAudioMessages::Load(TRecord& record) {
    if (record.samples != nullptr) return true;
    if (record.file.empty()) return false;
    // Opened at the end so that tellg gives the file's size in bytes.
    std::ifstream in(record.file, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size <= 0 || static_cast<uint64_t>(size) > kMaxFileBytes) return false;
    const size_t frameBytes = kFrameSamples * sizeof(int16_t);
    // Rounds down to whole frames: a 1000-byte file with 320-byte frames keeps 960 bytes, which is
    // 480 samples. A file under one frame keeps nothing.
    const size_t whole = static_cast<size_t>(size) / frameBytes * frameBytes;
    if (whole == 0) return false;
    auto samples = std::make_shared<std::vector<int16_t>>(whole / sizeof(int16_t));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(samples->data()), static_cast<std::streamsize>(whole))) return false;
    // Room for it: the other files read are let go, oldest first, while too much is held (a
    // message playing keeps its own samples meanwhile).
    uint64_t held = whole;
    // The new samples are counted first, then every record that already holds samples, the ring
    // tone's included.
    for (const TRecord& other : m_records)
        if (other.samples != nullptr) held += other.samples->size() * sizeof(int16_t);
    for (TRecord& other : m_records) {
        if (held <= kMaxLoadedBytes) break;
        // The record being loaded and the ring tone's samples are never let go here, so the total
        // may stay above kMaxLoadedBytes.
        if (&other == &record || other.samples == nullptr || other.samples == m_ringTone) continue;
        held -= other.samples->size() * sizeof(int16_t);
        other.samples.reset();
    }
    record.samples = std::move(samples);
    return true;
}

bool CQspAudioMessages::Choose(uint32_t kind, TQspAudioMessagePlay* out) {
    if (kind > eQspMessageConnected) return false;
    // Call begin and connected messages come only to one call in a or b.
    if (kind == eQspMessageCallBegin && Random() % std::max(m_settings[0], 1u) != 0) return false;
    if (kind == eQspMessageConnected && Random() % std::max(m_settings[1], 1u) != 0) return false;
    // Each eligible record weighs weight+1, so a weight of 0 still has a chance. For example,
    // weights 0 and 2 give shares of 1 and 3 out of a total of 4.
    uint64_t total = 0;
    for (const TRecord& record : m_records)
        if (record.type != kRingToneType && record.remaining[kind] != 0)
            total += static_cast<uint64_t>(record.weight) + 1;
    if (total == 0) return false;
    // Walking those shares, r = 0 lands on the first record and r = 1 to 3 on the second.
    uint64_t r = Random() % total;
    TRecord* chosen = nullptr;
    for (TRecord& record : m_records) {
        if (record.type == kRingToneType || record.remaining[kind] == 0) continue;
        const uint64_t share = static_cast<uint64_t>(record.weight) + 1;
        if (r < share) {
            chosen = &record;
            break;
        }
        r -= share;
    }
    // If the chosen record's file does not read, the choice ends; no other record is tried.
    if (chosen == nullptr || !Load(*chosen)) return false;
    // Clear resets shown, deadline and drainedAt; then both sides start at sample 0.
    out->Clear();
    out->id = chosen->id;
    out->kind = kind;
    out->samples = chosen->samples;
    out->play = 0;
    out->send = 0;
    return true;
}

void CQspAudioMessages::CountPlay(const GUID& id, uint32_t kind) {
    TRecord* record = FindRecord(id);
    if (record == nullptr || kind > eQspMessageConnected) return;
    // Plays left stop at 0, which takes the record out of Choose for that kind.
    if (record->remaining[kind] > 0) --record->remaining[kind];
}

void CQspAudioMessages::ReloadRingTone(const std::string& ringToneId) {
    GUID id{};
    TRecord* record = nullptr;
    // An id that does not parse or is not known leaves record null, which clears the ring tone.
    if (!ringToneId.empty() && CLbNumeric(ringToneId.c_str()).ParseGUID(&id)) record = FindRecord(id);
    if (record == nullptr || !Load(*record)) {
        m_ringTone.reset();
        m_ringToneId = GUID{};
        return;
    }
    // Positions restart when a different message is taken or its samples were read again after
    // Load let them go. All three players, the preview included, restart together.
    if (m_ringTone == nullptr || !(m_ringToneId == id) || m_ringTone != record->samples) {
        std::fill(std::begin(m_ringPositions), std::end(m_ringPositions), 0u);
    }
    m_ringToneId = id;
    m_ringTone = record->samples;
}

bool CQspAudioMessages::NextRingToneFrame(uint32_t player, int16_t* out) {
    // player indexes m_ringPositions, so any value above eRingPreview is refused.
    if (m_ringTone == nullptr || player > eRingPreview) return false;
    uint32_t& position = m_ringPositions[player];
    // Wraps to the start once a whole frame no longer fits, so the tone loops.
    if (static_cast<size_t>(position) + kFrameSamples > m_ringTone->size()) position = 0;
    std::memcpy(out, m_ringTone->data() + position, kFrameSamples * sizeof(int16_t));
    position += kFrameSamples;
    return true;
}

bool CQspAudioMessages::NextPreviewFrame(int16_t* out) {
    if (m_ringTone == nullptr) return false;
    uint32_t& position = m_ringPositions[eRingPreview];
    // Unlike the looping players, this stops at the end and stays false until RestartPreview sets
    // the position back. It shares the position that NextRingToneFrame uses for eRingPreview.
    if (static_cast<size_t>(position) + kFrameSamples > m_ringTone->size()) return false;
    std::memcpy(out, m_ringTone->data() + position, kFrameSamples * sizeof(int16_t));
    position += kFrameSamples;
    return true;
}

// Records, the ring tone and the idle message are dropped; settings and ring positions stay. The
// positions are reset once a ring tone is taken again.
void CQspAudioMessages::Clear() {
    m_records.clear();
    m_ringTone.reset();
    m_ringToneId = GUID{};
    m_idle.Clear();
}
