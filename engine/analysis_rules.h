// The rules of the peak analysis, each constant named once. The engine's
// reference and fast code, the managed classes and the korvane tool all take
// them from here.
//
// Example: a measurement of n samples per phase is analysed in
// Korvane::rules::FrameCount(n) frames of kFrameLength samples; a phase with
// 29 peaks weighs kWeightFromMin (0.6), one with 30 kWeightFromMid (0.8).
#pragma once

#include <algorithm>
#include <cstdint>

#include "cdistrange.h"

namespace Korvane::rules {

// ---- Arrays ----------------------------------------------------------------

/// Element slots of every native array (cArray, cPeakList); never grows.
inline constexpr int32_t kCapacity = 5000;

// ---- Frames (three-phase analysis) ------------------------------------------

/// Samples per frame; the samples after the last whole frame belong to none.
inline constexpr int32_t kFrameLength = 20000;
/// Positions are int32, so no analysed frame may reach past INT32_MAX.
inline constexpr uint32_t kMaxFrames = INT32_MAX / kFrameLength;

/// Frames analysed in a phase of `dataLength` samples: the whole frames, at
/// most kMaxFrames (2147480000 samples); later samples are treated like the
/// tail after the last frame.
constexpr uint32_t FrameCount(uint32_t dataLength)
{
    return std::min(dataLength / static_cast<uint32_t>(kFrameLength), kMaxFrames);
}

/// Frame-value histogram of the validity check: one bin per frame level
/// -128..127.
inline constexpr int32_t kFrameLevelBins = 256;
inline constexpr int32_t kFrameLevelOffset = 128;
/// A phase passes when its occupied share of those bins is at least this,
/// that is from three distinct frame levels on (3/256).
inline constexpr float kMinFrameLevelShare = 0.01f;

/// Frame limits: a frame whose level lies beyond this share of the phase's
/// highest (lowest) level, truncated toward zero, starts no window.
inline constexpr float kFrameLimitFactor = 0.85f;

// ---- Peak windows -------------------------------------------------------------

/// Start threshold of a frame with scattering value s: a window starts only
/// where |d| > kStartFactor * s + kStartOffset.
inline constexpr int32_t kStartFactor = 4;
inline constexpr int32_t kStartOffset = 4;
constexpr int32_t StartThreshold(int32_t scatteringValue)
{
    return kStartFactor * scatteringValue + kStartOffset;
}
/// Samples at or below the continuation threshold that a window may hold in
/// a row; the next one ends it.
inline constexpr int32_t kMaxQuietRun = 2;
/// Windows shorter than this are rejected.
inline constexpr int32_t kMinWindowLength = 4;

// ---- Coincidence -------------------------------------------------------------

/// A peak joins the lead's group at the lead's position or up to this many
/// samples later.
inline constexpr int32_t kJoinSpan = 1;
/// A group is rejected when one member's frame level lies within this
/// distance (inclusive) of every other member's.
inline constexpr int32_t kJoinFrameLevelDistance = 10;

// ---- Phase weights -----------------------------------------------------------

/// Weight of a phase by its peak count: kWeightFromMax from kPeaksForMax
/// peaks on, kWeightFromMid from kPeaksForMid, kWeightFromMin from
/// kPeaksForMin, 0 below.
inline constexpr uint32_t kPeaksForMax = 40;
inline constexpr uint32_t kPeaksForMid = 30;
inline constexpr uint32_t kPeaksForMin = 15;
inline constexpr float kWeightFromMax = 1.0f;
inline constexpr float kWeightFromMid = 0.8f;
inline constexpr float kWeightFromMin = 0.6f;
/// A phase whose mean absolute peak size is above this is a large-size phase.
inline constexpr float kLargeSizeLimit = 30.0f;
/// Weighted phases the classification needs, and large-size phases it allows.
inline constexpr uint32_t kMinWeightedPhases = 2;
inline constexpr uint32_t kMaxLargeSizePhases = 1;

// ---- Peak distance histogram ---------------------------------------------------

inline constexpr int32_t kDistRangeCount = 10;
/// Inclusive ranges of distances between successive peaks, in samples,
/// ascending and disjoint. Range 0 is the nearest, the last the farthest;
/// near peaks are those in every range but the last.
inline constexpr cDistRange kDistRanges[kDistRangeCount] = {
    {1, 30},      {31, 100},    {101, 200},   {201, 999},   {1000, 1999},
    {2000, 2999}, {3000, 3999}, {4000, 4999}, {5000, 5999}, {6000, 400000},
};

// ---- Pulse extractor (single signal) -------------------------------------------

/// Window: centre - kPulseHalfWindow .. centre + kPulseHalfWindow, circular.
inline constexpr int32_t kPulseHalfWindow = 40;
/// Inner part: centre - kPulseHalfInner .. centre + kPulseHalfInner.
inline constexpr int32_t kPulseHalfInner = 1;
/// The outer range must stay below this.
inline constexpr int32_t kPulseOuterRangeLimit = 10;
/// The inner range must exceed the outer range by more than kPulseMinExcess
/// and by less than kPulseMaxExcess.
inline constexpr int32_t kPulseMinExcess = 4;
inline constexpr int32_t kPulseMaxExcess = 15;
/// The inner minimum may lie at most this far below the outer minimum.
inline constexpr int32_t kPulseFloorMargin = 2;
/// mMaxSize of every pulse record.
inline constexpr int16_t kPulseRecordSize = 10;
/// A signal is faulty from this many pulses on.
inline constexpr int32_t kFaultPulseCount = 29;

}  // namespace Korvane::rules
