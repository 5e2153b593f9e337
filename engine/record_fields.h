// The fields of Korvane's records, each record's fields listed once.
//
// Every list is an X-macro: KORVANE_..._FIELDS(X) expands X once per field, in
// declaration order, with the field's role or default, its C++ type, its name
// and a one-line meaning. The native records (cOrvFeatureVector,
// cFeatureVector_c3p, cSignalStat, cPeakRecord), the host records
// (OrvFeatureVector, FeatureVector_c3p, SignalStat, PeakRecord) and every piece
// of code that walks their fields (copies, folds, the C interface's
// conversions and layout checks) are generated from these lists, so that a new
// field is one line here. The C interface's structs (korvane_c.h) stay plain
// C99 declarations; the library checks at build time that they match.
//
// Feature vectors: X(role, type, name, meaning), where role is
//   Identity  idMeasurement, phase, annotation: -1 after construction, never
//             folded;
//   Feature   the counts and ratios that Clear, SetMin, SetMax and the folds
//             treat;
//   Host      in the host record and the C struct only (N_med): no operation
//             reads or writes it.
// KORVANE_FIELD_ROLE(role, identity, feature, host) picks the argument that
// belongs to `role`, for code that treats the roles differently.
//
// Example: print a phase's signal statistics as name=value lines, and collect
// the names of the feature vector's feature fields as the columns of a table.
//
//     #define PRINT(dflt, type, name, meaning) std::printf("%s=%ld\n", #name, long(stat.name));
//     KORVANE_SIGNAL_STAT_FIELDS(PRINT)
//     #undef PRINT
//
//     std::vector<std::string> columns;
//     for (const Korvane::fields::Field& f : Korvane::fields::kOrvFeatureVector) {
//         if (f.role == Korvane::fields::Role::Feature) {
//             columns.push_back(f.name);   // "N_C", "N_F", "R_N_FC", ...
//         }
//     }
//
// Units: counts are numbers of peaks; sizes and frame values are in sample
// steps (the int8 sample scale); positions, distances and lengths in samples.
#pragma once

#define KORVANE_FIELD_ROLE(role, identity, feature, host) \
    KORVANE_FIELD_ROLE_##role(identity, feature, host)
#define KORVANE_FIELD_ROLE_Identity(identity, feature, host) identity
#define KORVANE_FIELD_ROLE_Feature(identity, feature, host) feature
#define KORVANE_FIELD_ROLE_Host(identity, feature, host) host

/// OrvFeatureVector (and the C struct korvane_orv_feature_vector): the features
/// of one phase. cOrvFeatureVector has the same fields without the Host ones.
#define KORVANE_ORV_FEATURE_VECTOR_FIELDS(X)                                                     \
    X(Identity, int32_t, idMeasurement, "measurement the vector belongs to, set by the host")    \
    X(Identity, int32_t, phase, "phase of the measurement, set by the host")                     \
    X(Identity, int32_t, annotation, "the host's annotation of the phase")                       \
    X(Feature, uint32_t, N_C, "number of peaks of the phase")                                    \
    X(Feature, uint32_t, N_F, "same value as N_C")                                               \
    X(Feature, float, R_N_FC, "ratio kept for the host; not computed")                           \
    X(Feature, uint32_t, N_p, "peaks in frames of average 0 or more")                            \
    X(Feature, uint32_t, N_n, "peaks in frames of negative average")                             \
    X(Feature, float, R_pn, "ratio kept for the host; not computed")                             \
    X(Feature, uint32_t, N_near, "count kept for the host; not computed")                        \
    X(Feature, float, R_near, "ratio kept for the host; not computed")                           \
    X(Feature, uint32_t, N_pp, "peaks of size 0 or more in frames of average 0 or more")         \
    X(Feature, uint32_t, N_pn, "negative peaks in frames of average 0 or more")                  \
    X(Feature, float, R_p, "ratio kept for the host; not computed")                              \
    X(Feature, uint32_t, N_np, "peaks of size 0 or more in frames of negative average")          \
    X(Feature, uint32_t, N_nn, "negative peaks in frames of negative average")                   \
    X(Feature, float, R_n, "ratio kept for the host; not computed")                              \
    X(Feature, float, R_psr, "ratio kept for the host; not computed")                            \
    X(Feature, float, R_spr, "ratio kept for the host; not computed")                            \
    X(Feature, uint32_t, N_wrp, "count kept for the host; not computed")                         \
    X(Feature, uint32_t, N_wrn, "count kept for the host; not computed")                         \
    X(Host, uint32_t, N_med, "the host's own count: 0 after construction, else untouched")       \
    X(Feature, float, PLR, "ratio kept for the host; not computed")                              \
    X(Feature, float, AvgAbsSize, "mean |peak size| in sample steps, truncated to a whole number") \
    X(Feature, float, AvgIntervalLen, "value kept for the host; not computed")                   \
    X(Feature, float, AvgNearPeakDistance, "value kept for the host; not computed")              \
    X(Feature, float, AvgSizeRatio, "value kept for the host; not computed")

/// The six fields that FeatureVector_c3p and cFeatureVector_c3p add after the
/// inherited ones; all Feature fields, none computed by the engine.
#define KORVANE_FEATURE_VECTOR_C3P_FIELDS(X)                                   \
    X(Feature, uint32_t, N_NearPos, "three-phase count kept for the host")     \
    X(Feature, uint32_t, N_NearNeg, "three-phase count kept for the host")     \
    X(Feature, uint32_t, N_NearPosCats, "three-phase count kept for the host") \
    X(Feature, uint32_t, N_NearNegCats, "three-phase count kept for the host") \
    X(Feature, float, AvgPiGPos, "three-phase value kept for the host")        \
    X(Feature, float, AvgPiGNeg, "three-phase value kept for the host")

/// cSignalStat, SignalStat and korvane_signal_stat: X(nativeDefault, type,
/// name, meaning). No operation computes these fields: the classification
/// hands back the native defaults. The host record starts with every field 0.
#define KORVANE_SIGNAL_STAT_FIELDS(X)                                                   \
    X(65535, uint16_t, scatteringValue, "scattering value of the phase")                \
    X(0, int16_t, maxAvgFrameValue, "highest average frame value of the phase")         \
    X(0, int16_t, minAvgFrameValue, "lowest average frame value of the phase")          \
    X(0, int16_t, signalValuePi4, "signal value kept for the host")                     \
    X(0, int16_t, signalValue54Pi, "signal value kept for the host")                    \
    X(65535, uint16_t, minPeakSizeAbsThreshold, "lower peak size threshold")            \
    X(65535, uint16_t, maxPeakSizeAbsThreshold, "upper peak size threshold")            \
    X(0, uint32_t, highPeakCount, "count kept for the host")                            \
    X(0, uint32_t, longIntervalCount, "count kept for the host")                        \
    X(0, uint32_t, symmetricPeakCount, "count kept for the host")                       \
    X(0, uint32_t, needlePeakCount, "count kept for the host")                          \
    X(0, uint32_t, faultPeakCount, "count kept for the host")                           \
    X(0, uint32_t, candidatePeakCount, "count kept for the host")                       \
    X(0, uint32_t, peakWithReactionCount_P, "count kept for the host")                  \
    X(0, uint32_t, peakWithReactionCount_N, "count kept for the host")                  \
    X(0, uint32_t, N_psr_01, "count kept for the host")                                 \
    X(0, uint32_t, N_psr_12, "count kept for the host")                                 \
    X(0, uint32_t, N_spr_12, "count kept for the host")                                 \
    X(0, uint32_t, N_spr_23, "count kept for the host")

/// cPeakRecord: X(type, name, meaning). Every field of a new record is 0; each
/// producer sets only the fields it defines.
#define KORVANE_NATIVE_PEAK_RECORD_FIELDS(X)                                                 \
    X(int32_t, mOrder, "sample index of the peak (its primary extreme)")                     \
    X(int16_t, mMaxSize, "primary extreme, signed: its sign is the peak's polarity")         \
    X(int16_t, mMinSize, "extreme of opposite polarity in the peak window")                  \
    X(float, mRatio, "shown after \"s/ms/r\" in the pulse line")                             \
    X(int32_t, mFromOrder, "shown before the position in the pulse line")                    \
    X(int32_t, mToOrder, "shown after the position in the pulse line")                       \
    X(uint16_t, mIntervalLength, "peak window length in samples, modulo 65536")              \
    X(int32_t, mDistance, "distance to the previous peak of the list, -1 for the first")     \
    X(int32_t, mMinSizeOrder, "index of the opposite extreme, -1 if there is none")          \
    X(int8_t, mHalfWave, "half-wave marker carried to and from the host")                    \
    X(int16_t, mAvgFrameValue, "average frame value of the frame the window starts in")      \
    X(uint8_t, mSp, "shown after \"sp:\" in the pulse line")                                 \
    X(int16_t, mMinAvgFrameValue, "carried to the host record")                              \
    X(int16_t, mMaxAvgFrameValue, "carried to the host record")

/// PeakRecord and korvane_peak_record: X(type, name, getter, setter, meaning).
/// PeakRecord keeps the fields private behind these accessors.
#define KORVANE_PEAK_RECORD_FIELDS(X)                                                            \
    X(int16_t, mMinSize, GetMinSize, SetMinSize, "extreme of opposite polarity")                 \
    X(int16_t, mMaxSize, GetMaxSize, SetMaxSize, "primary extreme, signed")                      \
    X(int32_t, mDistance, GetDistance, SetDistance, "distance to the previous peak of the list") \
    X(int8_t, mHalfWave, GetHalfWave, SetHalfWave, "half-wave marker")                           \
    X(int32_t, mOrder, GetOrder, SetOrder, "sample position; -1 selects the short print line")   \
    X(int16_t, mAvgFrameValue, GetAvgValue, SetAvgFrameValue,                                    \
      "average frame value of the frame the peak starts in")                                     \
    X(int16_t, mAvgDiffValueAbs, GetAvgDiffValueAbs, SetAvgDiffValueAbs,                         \
      "the host's own value: no native counterpart, 0 in records the library returns")           \
    X(int16_t, mIntervalLength, GetIntervalLength, SetIntervalLength,                            \
      "the native window length read as signed: 40000 becomes -25536")                          \
    X(int16_t, mMinAvgFrameValue, GetMinAvgFrameValue, SetMinAvgFrameValue,                     \
      "minimum average frame value")                                                             \
    X(int16_t, mMaxAvgFrameValue, GetMaxAvgFrameValue, SetMaxAvgFrameValue,                      \
      "maximum average frame value")

namespace Korvane::fields {

/// What a field is to the operations that walk a record.
enum class Role { Identity, Feature, Host, Plain };

/// One field of a record as data: for column headers, row writers and
/// documentation. All strings are static.
struct Field {
    const char* name;
    const char* type;  ///< the C++ type as written in the list ("uint32_t", "float")
    const char* meaning;
    Role role;
};

#define KORVANE_FIELD_INFO_VECTOR(role, type, name, meaning) Field{#name, #type, meaning, Role::role},
#define KORVANE_FIELD_INFO_STAT(nativeDefault, type, name, meaning) \
    Field{#name, #type, meaning, Role::Plain},
#define KORVANE_FIELD_INFO_NATIVE_PEAK(type, name, meaning) Field{#name, #type, meaning, Role::Plain},
#define KORVANE_FIELD_INFO_PEAK(type, name, getter, setter, meaning) \
    Field{#name, #type, meaning, Role::Plain},

/// The fields of OrvFeatureVector, in declaration order (N_med included).
inline constexpr Field kOrvFeatureVector[] = {
    KORVANE_ORV_FEATURE_VECTOR_FIELDS(KORVANE_FIELD_INFO_VECTOR)};
/// The six fields FeatureVector_c3p adds to them.
inline constexpr Field kFeatureVectorC3p[] = {
    KORVANE_FEATURE_VECTOR_C3P_FIELDS(KORVANE_FIELD_INFO_VECTOR)};
/// The fields of cSignalStat and SignalStat.
inline constexpr Field kSignalStat[] = {KORVANE_SIGNAL_STAT_FIELDS(KORVANE_FIELD_INFO_STAT)};
/// The fields of cPeakRecord.
inline constexpr Field kNativePeakRecord[] = {
    KORVANE_NATIVE_PEAK_RECORD_FIELDS(KORVANE_FIELD_INFO_NATIVE_PEAK)};
/// The fields of PeakRecord.
inline constexpr Field kPeakRecord[] = {KORVANE_PEAK_RECORD_FIELDS(KORVANE_FIELD_INFO_PEAK)};

#undef KORVANE_FIELD_INFO_VECTOR
#undef KORVANE_FIELD_INFO_STAT
#undef KORVANE_FIELD_INFO_NATIVE_PEAK
#undef KORVANE_FIELD_INFO_PEAK

}  // namespace Korvane::fields
