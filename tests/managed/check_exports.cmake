# Checks the dynamic symbol table of the Korvane shared library: the public
# classes and the C interface (korvane_*) are exported, the internal pieces
# are not.
#   cmake -DNM=<nm> -DLIBRARY=<libKorvane.so> -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "${LIBRARY} does not exist; build the Korvane target first")
endif()
execute_process(
  COMMAND "${NM}" -D --defined-only -C "${LIBRARY}"
  OUTPUT_VARIABLE table
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${table}")
set(symbols "")
foreach(line IN LISTS lines)
  # "<address> <type> <demangled name>"
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  if(NOT name STREQUAL "")
    list(APPEND symbols "${name}")
  endif()
endforeach()

set(failures "")
set(c_functions
  korvane_version korvane_last_error korvane_set_text_sink
  korvane_classify_signal_3phases korvane_print_result korvane_classify_signal_pl
  korvane_build_peak_dist_histogram korvane_peak_record_print
  korvane_frame_row_count korvane_classify_phase_resolved)
foreach(type orv_feature_vector feature_vector_c3p)
  foreach(op init clear set_min set_max fold_min fold_max fold_sum print_header print
             print_average print_summary)
    list(APPEND c_functions korvane_${type}_${op})
  endforeach()
endforeach()
set(required_c ${c_functions})
list(JOIN c_functions "|" c_functions)
set(public_classes
  "PeakClassifier|PeakExtractor|PeakRecord|SignalStat|OrvFeatureVector|FeatureVector_c3p|cPeakClassifier|cPeakExtractor|TextSink|ScopedTextSink|PhaseResolved")
foreach(name IN LISTS symbols)
  if(name MATCHES "^Korvane::detail::HistogramCheckFailed\\(")
    # Called from the inline checks of cHistogram, which tests and tools use.
  elseif(name MATCHES "ExtractPeaks_3P|FindNextPeak|Console|FormatFloat|UserDecimalSeparator|SelectUserNumericLocale|detail::SetThreadTextSink|EmitText|FormatText|AppendText|Korvane::detail::")
    list(APPEND failures "internal symbol exported: ${name}")
  elseif(name MATCHES "^korvane_" AND NOT name MATCHES "^(${c_functions})$")
    list(APPEND failures "unexpected C symbol exported: ${name}")
  elseif(name MATCHES "^Korvane::" AND NOT name MATCHES "^Korvane::(${public_classes})::"
         AND NOT name MATCHES "^Korvane::(CurrentTextSink|SetThreadTextSink|ComputePhaseReferences?|SampleAngle)\\(")
    list(APPEND failures "symbol outside the public classes exported: ${name}")
  endif()
endforeach()

set(required
  "Korvane::PeakClassifier::ClassifySignal_3Phases(signed char const*, signed char const*"
  "Korvane::PeakClassifier::ClassifySignal_3Phases(signed char const* const*"
  "Korvane::PeakClassifier::ClassifySignalPl("
  "Korvane::PeakClassifier::PrintResult(float)"
  "Korvane::PeakClassifier::BuildPeakDistHistogram("
  "Korvane::PeakExtractor::ConvertPeakLists(Korvane::cArray<int>**"
  "Korvane::PeakExtractor::ConvertPeakLists(Korvane::cArray<Korvane::cPeakRecord>&"
  "Korvane::PeakExtractor::ConvertPeakLists(std::vector<Korvane::PeakRecord"
  "Korvane::PeakRecord::Print() const"
  "Korvane::SignalStat::Set("
  "Korvane::OrvFeatureVector::OrvFeatureVector()"
  "Korvane::OrvFeatureVector::SetSum("
  "Korvane::OrvFeatureVector::Print(Korvane::OrvFeatureVector const&"
  "Korvane::FeatureVector_c3p::FeatureVector_c3p()"
  "Korvane::FeatureVector_c3p::SetMin(Korvane::FeatureVector_c3p const&)"
  "Korvane::FeatureVector_c3p::PrintHeader()"
  "Korvane::cPeakClassifier::cPeakClassifier()"
  "Korvane::cPeakClassifier::ClassifySignal_3P("
  "Korvane::cPeakClassifier::BuildPeakDistHistogram("
  "Korvane::cPeakClassifier::GetBin("
  "Korvane::cPeakExtractor::ExtractPeaksPL("
  "Korvane::ScopedTextSink::ScopedTextSink(Korvane::TextSink*)"
  "Korvane::CurrentTextSink()"
  "Korvane::SetThreadTextSink(Korvane::TextSink*)"
  "Korvane::PhaseResolved::Classify("
  "Korvane::ComputePhaseReference("
  "Korvane::SampleAngle(")
foreach(name IN LISTS required_c)
  if(NOT name IN_LIST symbols)
    list(APPEND failures "C function not exported: ${name}")
  endif()
endforeach()
foreach(prefix IN LISTS required)
  set(found FALSE)
  foreach(name IN LISTS symbols)
    string(FIND "${name}" "${prefix}" at)
    if(at EQUAL 0)
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    list(APPEND failures "public symbol not exported: ${prefix}...")
  endif()
endforeach()

if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "libKorvane export check failed:\n  ${text}")
endif()
list(LENGTH symbols count)
message(STATUS "libKorvane exports ${count} symbols, all of the public API")
