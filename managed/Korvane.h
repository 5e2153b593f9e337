// Korvane: peak analysis of three-phase measurements of signed 8-bit samples.
//
// The one header a host includes. It declares the host-facing classes
// (PeakClassifier, PeakExtractor and the records PeakRecord, SignalStat,
// OrvFeatureVector, FeatureVector_c3p), the native records and arrays their
// signatures name, and the engine classes cPeakClassifier and cPeakExtractor
// for C++ hosts that call the engine directly.
//
// Every call is self-contained and runs on the caller's thread; the library
// keeps no state between calls. Diagnostic text goes to standard output.
#pragma once

#include "carray.h"
#include "cfeaturevector_c3p.h"
#include "corvfeaturevector.h"
#include "cpeakclassifier.h"
#include "cpeakextractor.h"
#include "cpeaklist.h"
#include "cpeakrecord.h"
#include "csignalstat.h"
#include "featurevector_c3p.h"
#include "orvfeaturevector.h"
#include "peakclassifier.h"
#include "peakextractor.h"
#include "peakrecord.h"
#include "signalstat.h"
