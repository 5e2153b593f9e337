// Korvane: peak analysis of three-phase measurements of signed 8-bit samples.
//
// The one header a host includes. It declares the host-facing classes
// (PeakClassifier, PeakExtractor, PhaseResolved with the phase reference of
// phase_angle.h, and the records PeakRecord, SignalStat,
// OrvFeatureVector, FeatureVector_c3p), the native records and arrays their
// signatures name, and the engine classes cPeakClassifier and cPeakExtractor
// for C++ hosts that call the engine directly.
//
// Every call is self-contained and runs on the caller's thread, and calls on
// different threads may run at once. The library's text goes, one whole line
// per write, to the calling thread's text sink (textsink.h): standard output
// unless a ScopedTextSink chose another. Between calls the library keeps a
// little state that no result shows: once a report average row has been
// printed, its numeric locale (the user's) formats the library's later
// floating-point fields; and each calling thread keeps a few zeroed blocks for
// the library's own peak lists (released when the thread ends). The C
// library's global locale is never changed.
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
#include "phase_angle.h"
#include "phaseresolved.h"
#include "record_fields.h"
#include "signalstat.h"
#include "textsink.h"
