"""Results scored against labels, as ``korvane evaluate`` scores them."""

from __future__ import annotations

import json
import math
from dataclasses import dataclass
from typing import Optional

from . import _korvane


@dataclass(frozen=True)
class Evaluation:
    """Confusion matrices, their ratios and the threshold sweep.

    Attributes
    ----------
    threshold : float
        Positive when the result is at least this.
    threshold_given : bool
        False when it is the sweep's best (highest MCC, lowest threshold
        among equals; 0.5 when no row has a result).
    matrices : pandas.DataFrame
        Index ``measurements`` (label: any signal faulty) and, with per-signal
        targets, ``signals`` (each signal predicted as its measurement, label
        its own target); columns ``tp``, ``fp``, ``tn``, ``fn`` (int) and
        ``mcc``, ``precision``, ``recall``, ``accuracy`` (0 where undefined).
    sweep : pandas.DataFrame
        Columns ``threshold`` (every distinct result, ascending), ``mcc`` (per
        signal, per measurement without targets) and ``best`` (bool).
    results, matched, failed, unlabeled, labels_without_result : int
        Rows given; rows with a label; of those, rows without a result (an
        error, NaN or -1), counted negative; rows without a label, left out;
        labels without a row.
    """

    threshold: float
    threshold_given: bool
    matrices: object
    sweep: object
    results: int
    matched: int
    failed: int
    unlabeled: int
    labels_without_result: int


def _zero_one(values, column: str):
    out = []
    for v in values:
        if v not in (0, 1):
            raise ValueError(f"{column} must be 0 or 1, not {v!r}")
        out.append(int(v))
    return out


def evaluate(results, labels, threshold: Optional[float] = None) -> Evaluation:
    """Score classification results against labels, like ``korvane evaluate``.

    Parameters
    ----------
    results : pandas.DataFrame
        Rows of :func:`korvane.classify_files` (or a batch's CSV read with
        pandas): ``measurement``, ``result`` (NaN or -1: no result) and
        optionally ``error`` (a row with an error has no result).
    labels : pandas.DataFrame
        The metadata (``id_measurement``, ``phase``, ``target``; a row named
        ``FILE.parquet:ID`` matches ``id_measurement`` ID) or ``measurement``
        and ``label`` (matched by the whole name, or by the part after the
        last ``:``).
    threshold : float, optional
        Positive when the result is at least this; the sweep's best by
        default.

    Returns
    -------
    Evaluation

    Raises
    ------
    ValueError
        Missing columns, a target or label that is not 0 or 1, a threshold
        that is not finite.

    Examples
    --------
    >>> df = korvane.classify_files("train.parquet", metadata="metadata_train.csv")  # doctest: +SKIP
    >>> e = korvane.evaluate(df, pd.read_csv("metadata_train.csv"))                  # doctest: +SKIP
    >>> e.matrices.loc["signals", "mcc"]                                             # doctest: +SKIP
    0.0
    """
    import pandas as pd

    for column in ("measurement", "result"):
        if column not in results.columns:
            raise ValueError(f"results need a {column!r} column")
    if threshold is not None:
        threshold = float(threshold)
        if not math.isfinite(threshold):
            raise ValueError(f"threshold must be finite, not {threshold}")
    import numpy as np

    names = [str(n) for n in results["measurement"]]
    errors = results["error"] if "error" in results.columns else [None] * len(names)
    column = results["result"]
    # float32 results (classify_files) as the shortest decimals the batch's
    # rows hold, so that both give the same thresholds.
    if column.dtype == np.float32:
        column = [float(str(v)) for v in column.to_numpy()]
    values = []
    for r, err in zip(column, errors):
        failed = err is not None and not (isinstance(err, float) and math.isnan(err))
        values.append(None if failed or r is None or pd.isna(r) else float(r))
    ids = phases = targets = label_names = label_values = None
    if {"id_measurement", "phase", "target"} <= set(labels.columns):
        ids = [str(v) for v in labels["id_measurement"]]
        phases = [int(v) for v in labels["phase"]]
        targets = _zero_one(labels["target"], "target")
    elif {"measurement", "label"} <= set(labels.columns):
        label_names = [str(v) for v in labels["measurement"]]
        label_values = _zero_one(labels["label"], "label")
    else:
        raise ValueError("labels need the columns id_measurement, phase and target, or measurement and label")
    doc = json.loads(_korvane.evaluate_rows(names, values, ids, phases, targets, label_names, label_values,
                                            threshold))
    rows = {"measurements": doc["measurements"]}
    if doc["signals"] is not None:
        rows["signals"] = doc["signals"]
    matrices = pd.DataFrame.from_dict(rows, orient="index")
    sweep = pd.DataFrame(doc["sweep"], columns=["threshold", "mcc", "best"])
    counts = doc["counts"]
    return Evaluation(doc["threshold"], doc["threshold_given"], matrices, sweep, counts["results"],
                      counts["matched"], counts["failed"], counts["unlabeled"], counts["labels_without_result"])
