// Writes a Parquet file of int8 signal columns with one of two independent
// writers, and the same samples as a raw file for the reader tests to compare.
//
//   node write.mjs CONFIGS.json
//
// CONFIGS is a list of objects, one file each: { writer: "hyparquet" | "wasm", out, raw, columns, rows, seed,
//           codec, dictionary, pageVersion, rowGroupRows, pageBytes,
//           encoding ("PLAIN" | "DELTA_BINARY_PACKED"), physical ("INT32" |
//           "INT64"), annotate (INT_8 / INT(8) on INT32), optional, names,
//           nulls: [[column, row], ...], outOfRange: [[column, row, value], ...] }
// physical may also be "DOUBLE" or "BOOLEAN" (hyparquet), for refused types.
// raw holds columns * rows int8 samples, column after column.
import fs from 'node:fs'

const { parquetWriteFile } = await import('hyparquet-writer')
const arrow = await import('apache-arrow')
const pq = await import('parquet-wasm')

for (const cfg of JSON.parse(fs.readFileSync(process.argv[2], 'utf8'))) write(cfg)

function write(cfg) {
  const columns = cfg.columns
  const rows = cfg.rows
  const names = cfg.names ?? Array.from({ length: columns }, (_, c) => String(c))

  // A small deterministic generator: runs of repeated values (so that
  // dictionaries and RLE pay off) mixed with noise over the whole int8 range.
  let state = (cfg.seed ?? 1) >>> 0
  const next = () => {
    state ^= state << 13; state >>>= 0
    state ^= state >>> 17
    state ^= state << 5; state >>>= 0
    return state
  }
  const raw = new Int8Array(columns * rows)
  for (let c = 0; c < columns; c++) {
    let r = 0
    const narrow = (cfg.narrow ?? false) || c % 3 === 1
    while (r < rows) {
      const run = 1 + (next() % 8)
      const v = narrow ? (next() % 9) - 4 : (next() % 256) - 128
      for (let k = 0; k < run && r < rows; k++, r++) raw[c * rows + r] = v
    }
  }
  const values = []
  for (let c = 0; c < columns; c++) {
    const a = Array.from(raw.subarray(c * rows, (c + 1) * rows))
    values.push(a)
  }
  for (const [c, r] of cfg.nulls ?? []) values[c][r] = null
  for (const [c, r, v] of cfg.outOfRange ?? []) values[c][r] = v
  if (cfg.raw) fs.writeFileSync(cfg.raw, raw)

  const physical = cfg.physical ?? 'INT32'
  const annotate = cfg.annotate ?? true

  if (cfg.writer === 'hyparquet') {
    const schema = [{ name: 'root', num_children: columns }]
    for (const name of names) {
      const el = { name, type: physical, repetition_type: cfg.optional ? 'OPTIONAL' : 'REQUIRED' }
      if (annotate && physical === 'INT32') el.converted_type = 'INT_8'
      schema.push(el)
    }
    const columnData = names.map((name, c) => ({
      name,
      data: physical === 'INT64' ? values[c].map(v => (v === null ? null : BigInt(v)))
        : physical === 'DOUBLE' ? values[c].map(v => v + 0.5)
        : physical === 'BOOLEAN' ? values[c].map(v => v > 0) : values[c],
      nullable: cfg.optional ?? false,
      encoding: cfg.encoding,
    }))
    parquetWriteFile({
      filename: cfg.out,
      columnData,
      schema,
      codec: cfg.codec ?? 'UNCOMPRESSED',
      statistics: false,
      rowGroupSize: cfg.rowGroupRows ?? rows,
      pageSize: cfg.pageBytes,
    })
  } else if (cfg.writer === 'wasm') {
    const fields = []
    const vectors = {}
    for (let c = 0; c < columns; c++) {
      const type = physical === 'INT64' ? new arrow.Int64() : annotate ? new arrow.Int8() : new arrow.Int32()
      fields.push(new arrow.Field(names[c], type, cfg.optional ?? false))
      const data = physical === 'INT64' ? values[c].map(v => (v === null ? null : BigInt(v))) : values[c]
      vectors[names[c]] = arrow.vectorFromArray(data, type)
    }
    const table = new arrow.Table(new arrow.Schema(fields), vectors)
    const ipc = arrow.tableToIPC(table, 'stream')
    let props = new pq.WriterPropertiesBuilder()
      .setCompression(pq.Compression[cfg.codec ?? 'UNCOMPRESSED'])
      .setDictionaryEnabled(cfg.dictionary ?? false)
      .setWriterVersion(cfg.pageVersion === 2 ? pq.WriterVersion.V2 : pq.WriterVersion.V1)
      .setMaxRowGroupSize(cfg.rowGroupRows ?? rows)
      .setStatisticsEnabled(pq.EnabledStatistics.None)
    if (cfg.pageBytes) props = props.setDataPageSizeLimit(cfg.pageBytes)
    if (cfg.encoding) props = props.setEncoding(pq.Encoding[cfg.encoding])
    const wasmTable = pq.Table.fromIPCStream(ipc)
    fs.writeFileSync(cfg.out, pq.writeParquet(wasmTable, props.build()))
  } else {
    throw new Error(`unknown writer ${cfg.writer}`)
  }
}
