// Measurements stored as signal columns of a Parquet file.
#pragma once

#include <memory>
#include <string>

#include "measurement_file.h"

namespace Korvane::io {

/// Opens a Parquet file of int8 signal columns as measurements.
///
/// Without options.metadata, consecutive triples of columns are the
/// measurements (columns 0, 1, 2, then 3, 4, 5, ...), named PATH:K with K the
/// 0-based triple index; a column count that is not a multiple of 3 is an
/// error. With options.metadata (a CSV signal_id,id_measurement,phase
/// [,target], see ReadSignalMetadata), the measurements are the
/// id_measurement groups in order of first appearance, named PATH:ID, their
/// signal ids selecting the columns by name, and Labels() gives the targets
/// when the CSV has them. A group without exactly the phases 0, 1 and 2, or
/// whose signal is not a column, is an error when it is read.
///
/// Read costs three column reads and the memory of one measurement; it may
/// be called from several threads at once. Throws InputError naming the
/// file (Parquet or metadata) and what is wrong.
///
///   OpenOptions o;
///   o.metadata = "metadata_train.csv";
///   auto file = OpenParquetFile("train.parquet", o);
///   PhaseBuffers buffers;
///   PhaseViews phases = file->Read(0, buffers);  // file->Name(0) == "train.parquet:0"
std::unique_ptr<MeasurementFile> OpenParquetFile(const std::string& path, const OpenOptions& options);

}  // namespace Korvane::io
