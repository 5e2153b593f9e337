// Where Korvane's text goes.
//
// Every line the library defines (the weighting, position and result lines of
// the classification, the pulse and fault lines, the distance-histogram line,
// the report rows) is formatted completely and handed over in one piece to the
// text sink of the calling thread. Without a sink of its own a thread writes to
// standard output: one fwrite per line, so lines of concurrent calls never mix,
// in program order with the host's own stdio on the same stream.
//
//     struct Collect : Korvane::TextSink {
//         std::string text;
//         void Write(std::string_view line) override { text += line; }
//     } collect;
//     {
//         Korvane::ScopedTextSink guard(collect);   // this thread only
//         Korvane::PeakClassifier::ClassifySignal_3Phases(...);
//     }   // collect.text holds the lines, standard output got nothing
#pragma once

#include <string_view>

#include "korvane_export.h"

namespace Korvane {

/// Receives Korvane's text lines. `Write` gets one whole line per call, line
/// end included (a report row without line end, as the report writes it, is
/// one piece too); the view is valid only during the call. It is called on
/// the thread that runs the Korvane call, from inside that call. An exception
/// thrown by `Write` propagates out of the Korvane call that wrote the line.
class KORVANE_API TextSink {
public:
    virtual ~TextSink() = default;
    virtual void Write(std::string_view line) = 0;
};

/// Routes the text of the Korvane calls made on this thread to `sink` while
/// the guard lives; guards nest, the innermost one wins. A null sink means
/// standard output. The sink is not owned and must outlive the guard.
/// Guards end in reverse order of their creation on the same thread.
class KORVANE_API ScopedTextSink {
public:
    explicit ScopedTextSink(TextSink& sink) noexcept : ScopedTextSink(&sink) {}
    explicit ScopedTextSink(TextSink* sink) noexcept;
    ~ScopedTextSink();
    ScopedTextSink(const ScopedTextSink&) = delete;
    ScopedTextSink& operator=(const ScopedTextSink&) = delete;

private:
    TextSink* mPrevious;
};

/// The sink of the calling thread, null for standard output.
KORVANE_API TextSink* CurrentTextSink() noexcept;

/// Makes `sink` the calling thread's sink (null: standard output) without a
/// scope, until the next call on the thread, and returns the one it replaces.
/// For bindings whose hosts cannot hold a ScopedTextSink (the C interface's
/// korvane_set_text_sink). The sink is not owned and must stay valid while it
/// is set. A ScopedTextSink alive on the thread restores its own predecessor
/// when it ends.
///
///     Korvane::TextSink* previous = Korvane::SetThreadTextSink(&mySink);
///     ...                                   // calls on this thread write to mySink
///     Korvane::SetThreadTextSink(previous);
KORVANE_API TextSink* SetThreadTextSink(TextSink* sink) noexcept;

}  // namespace Korvane
