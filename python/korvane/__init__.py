"""korvane: peak analysis of three-phase int8 measurements and the OrvFFT
band-stop filter, for numpy.

Single calls (the GIL is released while the library works)::

    import korvane
    m = korvane.load("demo/measurement.npy")        # int8, shape (3, 800000)
    c = korvane.classify(m, positions=True)
    c.result, c.phases[0].n_c, c.positions[0][:3]
    print(c.text)                                   # what `korvane classify` prints

Many measurements: :func:`classify_files` on every core of this machine,
``korvane.dask.classify_files`` on a Dask cluster.
"""

from ._core import (
    FRAME_DTYPE,
    PEAK_DTYPE,
    PULSE_DTYPE,
    Classification,
    DistanceHistogram,
    FormatError,
    Pattern,
    PeakSizes,
    PhaseFeatures,
    Pulses,
    SignalStat,
    classify,
    distance_histogram,
    filter_frequencies,
    frames,
    load,
    peak_sizes,
    prpd,
    pulses,
    test_spectrum,
)
from ._evaluate import Evaluation, evaluate
from ._files import FORMATS, Measurement, classify_files, expand_inputs

__version__ = "1.0.0"


def __getattr__(name: str):
    # korvane.dask without an explicit import; distributed loads only then.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


__all__ = [
    "FRAME_DTYPE",
    "PEAK_DTYPE",
    "PULSE_DTYPE",
    "Classification",
    "DistanceHistogram",
    "Evaluation",
    "FORMATS",
    "FormatError",
    "Pattern",
    "PhaseFeatures",
    "Pulses",
    "SignalStat",
    "classify",
    "distance_histogram",
    "evaluate",
    "filter_frequencies",
    "frames",
    "peak_sizes",
    "PeakSizes",
    "prpd",
    "Measurement",
    "classify_files",
    "expand_inputs",
    "load",
    "pulses",
    "test_spectrum",
]
