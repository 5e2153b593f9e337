// Fuzz target: the three-phase classification, through the host-facing
// PeakClassifier::ClassifySignal_3Phases and its native overload, and the peak
// extraction under it, whose fast kernels must keep every record of the
// reference version.
//
// Input layout: one flag byte, then either raw samples (three equal phases, or
// a payload tiled over lengths at frame boundaries) or a short description
// that expands into whole frames with levels, noise and pulses.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "Korvane.h"
#include "analysis_rules.h"
#include "feature_fields.h"
#include "fuzz_support.h"
#include "extractpeaks3p.h"
#include "kernel_dispatch.h"

using namespace Korvane;

namespace {

constexpr uint32_t kFrame = Korvane::rules::kFrameLength;
constexpr size_t kCapacity = Korvane::rules::kCapacity;

struct Xorshift {
    uint32_t s;
    uint32_t Next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

int8_t Saturate(int v) { return static_cast<int8_t>(v < -128 ? -128 : v > 127 ? 127 : v); }

/// Three phase buffers of exactly `length` samples each, so that the address
/// sanitizer sees any read past the end.
struct Measurement {
    uint32_t length = 0;
    std::array<std::unique_ptr<int8_t[]>, 3> phase;

    void Allocate(uint32_t n)
    {
        length = n;
        for (auto& p : phase) {
            p.reset(new int8_t[n]());
        }
    }
};

/// The bytes as samples: either three equal thirds, or a payload tiled over a
/// length of 0 to 4 frames plus or minus three samples, lifted by a level step
/// per frame so that phases can pass the frame-level check. All phases carry
/// the same payload, so their peaks coincide.
FUZZ_UNINSTRUMENTED void FromRaw(FuzzedDataProvider& in, Measurement& m)
{
    const uint8_t sel = in.ConsumeIntegral<uint8_t>();
    if (sel < 64) {
        const std::vector<uint8_t> rest = in.ConsumeRemainingBytes<uint8_t>();
        const uint32_t n = static_cast<uint32_t>(rest.size() / 3);
        m.Allocate(n);
        for (uint32_t p = 0; p < 3; ++p) {
            std::copy_n(rest.begin() + p * n, n, m.phase[p].get());
        }
        return;
    }
    const int frames = sel % 5;
    const int delta = (sel / 5) % 7 - 3;
    int step[3];
    for (int& s : step) {
        s = in.ConsumeIntegralInRange<int>(-20, 20);
    }
    std::vector<uint8_t> payload = in.ConsumeRemainingBytes<uint8_t>();
    if (payload.empty()) {
        payload.push_back(0);
    }
    m.Allocate(static_cast<uint32_t>(std::max(0, frames * static_cast<int>(kFrame) + delta)));
    for (uint32_t p = 0; p < 3; ++p) {
        for (uint32_t n = 0; n < m.length; ++n) {
            const int level = static_cast<int>(n / kFrame) * step[p];
            m.phase[p][n] = Saturate(static_cast<int8_t>(payload[n % payload.size()]) + level);
        }
    }
}

FUZZ_UNINSTRUMENTED void AddPulse(Measurement& m, uint32_t phase, uint32_t pos, int width, int amp)
{
    for (int i = 0; i < width && pos + i < m.length; ++i) {
        m.phase[phase][pos + i] = Saturate(m.phase[phase][pos + i] + amp);
    }
}

int PulseAmplitude(FuzzedDataProvider& in)
{
    const int amp = in.ConsumeIntegralInRange<int>(-111, 111);
    return amp < 0 ? amp - 16 : amp + 16;
}

/// Whole frames (1 to 8, plus an optional tail) with a level per frame, noise,
/// a handful of pulses in one to three phases at the same sample or one later,
/// optionally a comb of pulses dense enough to fill a peak list, and up to
/// three stretches of their own offset and noise.
FUZZ_UNINSTRUMENTED void Synthesize(FuzzedDataProvider& in, Measurement& m)
{
    const uint32_t frames = in.ConsumeIntegralInRange<uint32_t>(1, 8);
    uint32_t tail = 0;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 1: tail = 1; break;
    case 2: tail = kFrame - 1; break;
    case 3: tail = in.ConsumeIntegralInRange<uint32_t>(0, kFrame - 1); break;
    default: break;
    }
    m.Allocate(frames * kFrame + tail);

    Xorshift rng{in.ConsumeIntegral<uint32_t>() | 1u};
    for (uint32_t p = 0; p < 3; ++p) {
        const int noise = in.ConsumeIntegralInRange<int>(0, 6);
        std::vector<int> level(frames + 1);
        for (int& l : level) {
            l = in.ConsumeIntegral<int8_t>() / 2;
        }
        for (uint32_t n = 0; n < m.length; ++n) {
            int v = level[n / kFrame];
            if (noise > 0) {
                v += static_cast<int>(rng.Next() % static_cast<uint32_t>(2 * noise + 1)) - noise;
            }
            m.phase[p][n] = Saturate(v);
        }
    }

    const int pulses = in.ConsumeIntegralInRange<int>(0, 48);
    for (int k = 0; k < pulses; ++k) {
        const uint32_t pos = in.ConsumeIntegral<uint32_t>() % m.length;
        const int amp = PulseAmplitude(in);
        const int width = in.ConsumeIntegralInRange<int>(1, 8);
        const uint32_t mask = in.ConsumeIntegralInRange<uint32_t>(1, 7);
        const uint32_t lag = in.ConsumeBool() ? 1 : 0;
        bool first = true;
        for (uint32_t p = 0; p < 3; ++p) {
            if (mask & (1u << p)) {
                AddPulse(m, p, first ? pos : pos + lag, width, amp);
                first = false;
            }
        }
    }

    if (in.ConsumeBool()) {
        // Bipolar pulses leave the frame level alone and raise the scattering
        // less, so that a comb can be dense enough to overflow a peak list.
        const uint32_t spacing = in.ConsumeIntegralInRange<uint32_t>(12, 80);
        const int width = in.ConsumeIntegralInRange<int>(4, 6);
        const int amp = PulseAmplitude(in);
        const bool bipolar = in.ConsumeBool();
        const uint32_t mask = in.ConsumeIntegralInRange<uint32_t>(3, 7);
        for (uint32_t pos = in.ConsumeIntegralInRange<uint32_t>(0, spacing); pos < m.length;
             pos += spacing) {
            for (uint32_t p = 0; p < 3; ++p) {
                if (!(mask & (1u << p))) {
                    continue;
                }
                for (int i = 0; i < width; ++i) {
                    AddPulse(m, p, pos + static_cast<uint32_t>(i), 1, bipolar && i % 2 ? -amp : amp);
                }
            }
        }
    }

    // Stretches with their own offset and noise: a window that starts in a
    // quiet frame keeps that frame's threshold and runs on through them, over
    // frame boundaries and past 65536 samples.
    const int stretches = in.ConsumeIntegralInRange<int>(0, 3);
    for (int k = 0; k < stretches; ++k) {
        const uint32_t pos = in.ConsumeIntegral<uint32_t>() % m.length;
        const uint32_t width = in.ConsumeIntegralInRange<uint32_t>(1, 100000);
        const int offset = in.ConsumeIntegralInRange<int>(-60, 60);
        const int noise = in.ConsumeIntegralInRange<int>(0, 15);
        const uint32_t mask = in.ConsumeIntegralInRange<uint32_t>(1, 7);
        for (uint32_t p = 0; p < 3; ++p) {
            if (!(mask & (1u << p))) {
                continue;
            }
            for (uint32_t i = pos; i < m.length && i - pos < width; ++i) {
                // Two-valued noise: no deviation of 0, so nothing ends the window.
                const int v = m.phase[p][i] + offset + ((rng.Next() & 1) ? noise : -noise);
                m.phase[p][i] = Saturate(v);
            }
        }
    }
}

/// What one phase's outcome looks like, from either overload.
struct PhaseOutcome {
    uint32_t N_C, N_F, N_p, N_n, N_pp, N_pn, N_np, N_nn;
    float AvgAbsSize;
    const int32_t* positions;  // null when no positions were asked for
    size_t positionCount;
};

template <typename Fv>
PhaseOutcome Outcome(const Fv& fv, const int32_t* positions, size_t count)
{
    return {fv.N_C, fv.N_F, fv.N_p, fv.N_n, fv.N_pp, fv.N_pn, fv.N_np, fv.N_nn,
            fv.AvgAbsSize, positions, count};
}

float Weigh(const std::vector<PhaseOutcome>& phases)
{
    int weighted = 0;
    int large = 0;
    float sum = 0.0f;
    for (const PhaseOutcome& o : phases) {
        const float w = o.N_C >= 40 ? 1.0f : o.N_C >= 30 ? 0.8f : o.N_C >= 15 ? 0.6f : 0.0f;
        if (w != 0.0f) {
            ++weighted;
            sum += w;
        }
        if (o.AvgAbsSize > 30.0f) {
            ++large;
        }
    }
    return weighted >= 2 && large <= 1 ? sum / static_cast<float>(weighted) : 0.0f;
}

bool HasPartner(const std::vector<PhaseOutcome>& phases, size_t self, int32_t x)
{
    for (size_t q = 0; q < phases.size(); ++q) {
        if (q == self) {
            continue;
        }
        const int32_t* b = phases[q].positions;
        const int32_t* e = b + phases[q].positionCount;
        const int32_t* it = std::lower_bound(b, e, x - 1);
        if (it != e && *it <= x + 1) {
            return true;
        }
    }
    return false;
}

/// What must hold after a classification of `phases.size()` phases of
/// `length` samples that returned `result`.
void CheckOutcome(float result, uint32_t length, const std::vector<PhaseOutcome>& phases)
{
    const size_t n = phases.size();
    if (n == 0) {
        FUZZ_CHECK(result == 0.0f);
        return;
    }
    FUZZ_CHECK(result == -1.0f || result == 0.0f || (result >= 0.6f && result <= 1.0f));
    if (length < kFrame) {
        FUZZ_CHECK(result == -1.0f);
    }
    const uint32_t scanEnd = length / kFrame * kFrame;
    bool anyFull = false;
    for (const PhaseOutcome& o : phases) {
        anyFull = anyFull || o.N_C >= kCapacity;
    }
    for (size_t p = 0; p < n; ++p) {
        const PhaseOutcome& o = phases[p];
        FUZZ_CHECK(o.N_C <= kCapacity);
        FUZZ_CHECK(o.N_F == o.N_C);
        FUZZ_CHECK(o.N_p + o.N_n == o.N_C);
        FUZZ_CHECK(o.N_pp + o.N_pn == o.N_p);
        FUZZ_CHECK(o.N_np + o.N_nn == o.N_n);
        FUZZ_CHECK(o.AvgAbsSize >= 0.0f && o.AvgAbsSize <= 255.0f);
        FUZZ_CHECK(o.AvgAbsSize == std::trunc(o.AvgAbsSize));
        if (result == -1.0f || n == 1) {
            FUZZ_CHECK(o.N_C == 0);
        }
        if (o.positions == nullptr) {
            continue;
        }
        FUZZ_CHECK(o.positionCount == o.N_C);
        for (size_t i = 0; i < o.positionCount; ++i) {
            const int32_t x = o.positions[i];
            FUZZ_CHECK(x >= 0 && static_cast<uint32_t>(x) < scanEnd);
            FUZZ_CHECK(i == 0 || o.positions[i - 1] < x);
            // Only peaks that coincide with a peak of another phase, at the
            // same sample or one apart, are kept.
            if (!anyFull) {
                FUZZ_CHECK(HasPartner(phases, p, x));
            }
        }
    }
    if (result != -1.0f) {
        FUZZ_CHECK(std::fabs(result - Weigh(phases)) <= 1e-6f);
    }
}

/// The engine's peak extraction alone: its result and every record it kept.
struct EngineRun {
    int32_t groups = 0;
    std::vector<std::vector<cPeakRecord>> lists;
};

EngineRun RunEngine(const Measurement& m, uint32_t signalCount, bool reference)
{
    const int8_t* data[3] = {m.phase[0].get(), m.phase[1].get(), m.phase[2].get()};
    std::array<std::unique_ptr<cPeakList>, 3> lists;
    cPeakList* table[3] = {nullptr, nullptr, nullptr};
    for (uint32_t p = 0; p < signalCount; ++p) {
        lists[p] = std::make_unique<cPeakList>();
        table[p] = lists[p].get();
    }
    EngineRun run;
    run.groups = reference ? detail::ExtractPeaks_3P_Reference(data, signalCount, m.length, table)
                           : ExtractPeaks_3P(data, signalCount, m.length, table);
    for (uint32_t p = 0; p < signalCount; ++p) {
        run.lists.emplace_back(lists[p]->mData, lists[p]->mData + lists[p]->mCount);
    }
    return run;
}

bool SameRecord(const cPeakRecord& a, const cPeakRecord& b)
{
    return korvane_fuzz::SameNativePeak(a, b);
}

bool SameEngineRun(const EngineRun& a, const EngineRun& b)
{
    if (a.groups != b.groups || a.lists.size() != b.lists.size()) {
        return false;
    }
    for (size_t p = 0; p < a.lists.size(); ++p) {
        if (!std::equal(a.lists[p].begin(), a.lists[p].end(), b.lists[p].begin(),
                        b.lists[p].end(), SameRecord)) {
            return false;
        }
    }
    return true;
}

/// What every record of a three-phase peak list must look like.
void CheckRecords(const std::vector<cPeakRecord>& list, uint32_t scanEnd)
{
    FUZZ_CHECK(list.size() <= kCapacity);
    for (size_t i = 0; i < list.size(); ++i) {
        const cPeakRecord& r = list[i];
        FUZZ_CHECK(r.mOrder >= 0 && static_cast<uint32_t>(r.mOrder) < scanEnd);
        FUZZ_CHECK(r.mDistance == (i == 0 ? -1 : r.mOrder - list[i - 1].mOrder));
        FUZZ_CHECK(i == 0 || r.mDistance > 0);
        FUZZ_CHECK(r.mMaxSize != 0 && r.mMaxSize >= -255 && r.mMaxSize <= 255);
        FUZZ_CHECK(r.mAvgFrameValue >= -128 && r.mAvgFrameValue <= 127);
        if (r.mMinSizeOrder == -1) {
            // No extreme of the other polarity: the starting value stays.
            FUZZ_CHECK(r.mMinSize == (r.mMaxSize > 0 ? 1 : -1));
        } else {
            FUZZ_CHECK((r.mMinSize > 0) != (r.mMaxSize > 0) && r.mMinSize != 0);
            FUZZ_CHECK(std::abs(r.mMinSize) < std::abs(r.mMaxSize) ||
                       (std::abs(r.mMinSize) == std::abs(r.mMaxSize) && r.mMaxSize < 0));
            FUZZ_CHECK(r.mMinSizeOrder >= 0 && static_cast<uint32_t>(r.mMinSizeOrder) < scanEnd);
        }
        FUZZ_CHECK(korvane_fuzz::SameFloat(r.mRatio, 0.0f) && r.mFromOrder == 0 && r.mToOrder == 0 &&
                   r.mHalfWave == 0 && r.mSp == 0 && r.mMinAvgFrameValue == 0 &&
                   r.mMaxAvgFrameValue == 0);
    }
}

/// The fast extraction, on both kernel paths, against the reference one,
/// record for record. Returns the reference run.
EngineRun CheckEngine(const Measurement& m, uint32_t signalCount)
{
    const EngineRun reference = RunEngine(m, signalCount, true);
    for (detail::KernelPath path : {detail::KernelPath::Avx2, detail::KernelPath::Portable}) {
        if (!detail::ForceKernelPath(path)) {
            continue;
        }
        detail::ClearKernelsRan();
        const EngineRun fast = RunEngine(m, signalCount, false);
        detail::ResetKernelPath();
        FUZZ_CHECK(signalCount == 0 || detail::KernelRan(detail::KernelId::FramePass) == path);
        for (detail::KernelId kernel : {detail::KernelId::FindOutside, detail::KernelId::ScanWindow}) {
            FUZZ_CHECK(detail::KernelRan(kernel).value_or(path) == path);
        }
        FUZZ_CHECK(SameEngineRun(fast, reference));
    }

    FUZZ_CHECK(reference.groups >= -1);
    const uint32_t scanEnd = m.length / kFrame * kFrame;
    for (const auto& list : reference.lists) {
        FUZZ_CHECK(reference.groups != -1 || list.empty());
        CheckRecords(list, scanEnd);
    }
    return reference;
}

/// The classification reports what the extraction found: as many peaks per
/// phase, at the same positions.
void CheckAgainstEngine(const EngineRun& engine, float result, const std::vector<PhaseOutcome>& phases)
{
    FUZZ_CHECK((result == -1.0f) == (engine.groups == -1 && !phases.empty()));
    for (size_t p = 0; p < phases.size(); ++p) {
        const std::vector<cPeakRecord>& list = engine.lists[p];
        FUZZ_CHECK(phases[p].N_C == list.size());
        if (phases[p].positions != nullptr) {
            FUZZ_CHECK(std::equal(list.begin(), list.end(), phases[p].positions,
                                  phases[p].positions + phases[p].positionCount,
                                  [](const cPeakRecord& r, int32_t x) { return r.mOrder == x; }));
        }
    }
}

void FillHostVector(FeatureVector_c3p& fv, uint32_t salt)
{
    korvane_fuzz::ForEachVectorField(
        [&](korvane_fuzz::Role role, bool, auto& field) {
            using T = std::remove_reference_t<decltype(field)>;
            field = role == korvane_fuzz::Role::Host ? static_cast<T>(0xA5A50000u + salt)
                                                     : static_cast<T>(salt * 2654435761u + 12345u);
        },
        fv);
}

using korvane_fuzz::SameStat;

/// The host's signal statistics receive the native defaults.
bool IsNativeDefault(const SignalStat& s)
{
    SignalStat expected;
    expected.Set(cSignalStat());
    return SameStat(s, expected);
}

enum class Thrown { Nothing, OutOfRange, InvalidArgument };

struct ManagedRun {
    float result = 0.0f;
    Thrown thrown = Thrown::Nothing;
    std::vector<FeatureVector_c3p> fv;
    std::vector<SignalStat> st;
    std::array<std::vector<int32_t>, 3> lists;
};

/// Host objects as a host might pass them: vectors and statistics holding
/// old values, position lists that already hold entries.
ManagedRun Prepare(size_t spanSize, size_t prefill)
{
    ManagedRun run;
    run.fv.resize(spanSize);
    run.st.resize(spanSize);
    for (size_t i = 0; i < spanSize; ++i) {
        FillHostVector(run.fv[i], static_cast<uint32_t>(i));
        run.st[i].highPeakCount = 77;
    }
    for (auto& list : run.lists) {
        for (size_t i = 0; i < prefill; ++i) {
            list.push_back(-7 - static_cast<int32_t>(i));
        }
    }
    return run;
}

/// Phase p's buffer is passed as null where bit p of `nullMask` is set.
ManagedRun RunManaged(const Measurement& m, ManagedRun run, bool generate, uint32_t nullMask)
{
    const int8_t* data[3];
    for (uint32_t p = 0; p < 3; ++p) {
        data[p] = (nullMask >> p) & 1 ? nullptr : m.phase[p].get();
    }
    try {
        run.result = PeakClassifier::ClassifySignal_3Phases(
            data[0], data[1], data[2], m.length, std::span<FeatureVector_c3p>(run.fv),
            std::span<SignalStat>(run.st), run.lists[0], run.lists[1], run.lists[2], generate);
    } catch (const std::out_of_range&) {
        run.thrown = Thrown::OutOfRange;
    } catch (const std::invalid_argument&) {
        run.thrown = Thrown::InvalidArgument;
    }
    return run;
}

bool SameRun(const ManagedRun& a, const ManagedRun& b)
{
    if (korvane_fuzz::FloatBits(a.result) != korvane_fuzz::FloatBits(b.result) ||
        a.lists != b.lists || a.fv.size() != b.fv.size()) {
        return false;
    }
    for (size_t i = 0; i < a.fv.size(); ++i) {
        if (!korvane_fuzz::SameVector(a.fv[i], b.fv[i]) || !SameStat(a.st[i], b.st[i])) {
            return false;
        }
    }
    return true;
}

void CheckManaged(const Measurement& m, const EngineRun& engine, size_t spanSize, size_t prefill,
                  bool generate, uint32_t nullMask)
{
    const ManagedRun before = Prepare(spanSize, prefill);
    const ManagedRun run = RunManaged(m, before, generate, nullMask);
    // A short span, and a null buffer of a length above 0, are refused before
    // anything is written.
    const bool shortSpan = spanSize < 3;
    const bool nullBuffer = nullMask != 0 && m.length > 0;
    if (shortSpan || nullBuffer) {
        FUZZ_CHECK((shortSpan && run.thrown == Thrown::OutOfRange) ||
                   (nullBuffer && run.thrown == Thrown::InvalidArgument));
        ManagedRun expected = before;
        expected.thrown = run.thrown;
        FUZZ_CHECK(SameRun(run, expected));
        return;
    }
    FUZZ_CHECK(run.thrown == Thrown::Nothing);

    std::vector<PhaseOutcome> phases;
    for (size_t p = 0; p < 3; ++p) {
        const FeatureVector_c3p& fv = run.fv[p];
        // Set copies the whole native vector: identity fields -1, every
        // field the engine does not compute 0; N_med stays the host's.
        FUZZ_CHECK(fv.idMeasurement == -1 && fv.phase == -1 && fv.annotation == -1);
        FUZZ_CHECK(fv.N_med == before.fv[p].N_med);
        FUZZ_CHECK(fv.N_near == 0 && fv.N_wrp == 0 && fv.N_wrn == 0);
        FUZZ_CHECK(fv.R_N_FC == 0.0f && fv.R_pn == 0.0f && fv.PLR == 0.0f &&
                   fv.AvgSizeRatio == 0.0f && fv.AvgPiGPos == 0.0f && fv.AvgPiGNeg == 0.0f);
        FUZZ_CHECK(fv.N_NearPos == 0 && fv.N_NearNegCats == 0);
        FUZZ_CHECK(IsNativeDefault(run.st[p]));
        const std::vector<int32_t>& list = run.lists[p];
        FUZZ_CHECK(std::equal(before.lists[p].begin(), before.lists[p].end(), list.begin()));
        if (generate) {
            phases.push_back(Outcome(fv, list.data() + prefill, list.size() - prefill));
        } else {
            FUZZ_CHECK(list.size() == prefill);
            phases.push_back(Outcome(fv, nullptr, 0));
        }
    }
    // Elements past the third are not the facade's.
    for (size_t i = 3; i < spanSize; ++i) {
        FUZZ_CHECK(korvane_fuzz::SameVector(run.fv[i], before.fv[i]));
        FUZZ_CHECK(SameStat(run.st[i], before.st[i]));
    }
    CheckOutcome(run.result, m.length, phases);
    CheckAgainstEngine(engine, run.result, phases);
}

void CheckNative(const Measurement& m, const EngineRun& engine, uint32_t signalCount, bool generate)
{
    const int8_t* data[3] = {m.phase[0].get(), m.phase[1].get(), m.phase[2].get()};
    std::unique_ptr<cFeatureVector_c3p[]> fv(new cFeatureVector_c3p[signalCount]);
    std::unique_ptr<cSignalStat[]> st(new cSignalStat[signalCount]);
    std::array<std::unique_ptr<cArray<int32_t>>, 3> arrays;
    cArray<int32_t>* table[3] = {nullptr, nullptr, nullptr};
    for (uint32_t p = 0; p < signalCount && generate; ++p) {
        arrays[p] = std::make_unique<cArray<int32_t>>();
        table[p] = arrays[p].get();
    }
    const float result = PeakClassifier::ClassifySignal_3Phases(
        data, m.length, signalCount, fv.get(), st.get(), generate ? table : nullptr);

    std::vector<PhaseOutcome> phases;
    for (uint32_t p = 0; p < signalCount; ++p) {
        FUZZ_CHECK(SameStat(st[p], cSignalStat()));
        phases.push_back(generate ? Outcome(fv[p], arrays[p]->mData,
                                            static_cast<size_t>(arrays[p]->mCount))
                                  : Outcome(fv[p], nullptr, 0));
    }
    CheckOutcome(result, m.length, phases);
    CheckAgainstEngine(engine, result, phases);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    korvane_fuzz::DiscardStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // bit 0: ask for positions; bit 1: synthetic frames; bit 2: native
    // overload; bits 3-4: entries already in the position lists; bits 5-7:
    // span length (3 mostly, 4, or the refused 0, 1, 2).
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    const bool generate = (flags & 1) != 0;
    const bool native = (flags & 4) != 0;
    const size_t prefill = (flags >> 3) & 3;
    static constexpr size_t kSpan[8] = {3, 3, 3, 3, 4, 0, 1, 2};
    const size_t spanSize = kSpan[flags >> 5];
    const uint32_t signalCount = (flags >> 5) & 3;

    Measurement m;
    if (flags & 2) {
        Synthesize(in, m);
    } else {
        FromRaw(in, m);
    }
    const EngineRun engine = CheckEngine(m, native ? signalCount : 3);
    if (native) {
        CheckNative(m, engine, signalCount, generate);
    } else {
        // One input in eight passes some phases as null buffers.
        const uint8_t nulls = in.ConsumeIntegral<uint8_t>();
        CheckManaged(m, engine, spanSize, prefill, generate,
                     (nulls & 0xE0) == 0xE0 ? nulls & 7u : 0u);
    }
    return 0;
}
