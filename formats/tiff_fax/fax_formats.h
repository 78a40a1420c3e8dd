// The fax formats that put one-dimensional T.4 pages behind a short or product header
// (ADT, SMF, EZF, JTF, TEF, SCI, PRD, RIC, WPF, F96, BRK), the multi-page CAN format and
// the line-framed DXN format, JET and TRI with their lines in length-prefixed records, and CPF with
// a byte code of its own. Their drivers, for the format tables.
#pragma once

#include "engine/filter_driver.h"
#include "formats/tiff_fax/ccitt.h"

namespace krpls::formats {

extern engine::FilterDriver adtReaderDriver;
extern engine::FilterDriver adtWriterDriver;
extern engine::FilterDriver smfReaderDriver;
extern engine::FilterDriver smfWriterDriver;
extern engine::FilterDriver ezfReaderDriver;
extern engine::FilterDriver ezfWriterDriver;
extern engine::FilterDriver jtfReaderDriver;
extern engine::FilterDriver jtfWriterDriver;
extern engine::FilterDriver tefReaderDriver;
extern engine::FilterDriver tefWriterDriver;
extern engine::FilterDriver sciReaderDriver;
extern engine::FilterDriver sciWriterDriver;
extern engine::FilterDriver prdReaderDriver;
extern engine::FilterDriver prdWriterDriver;
extern engine::FilterDriver ricReaderDriver;
extern engine::FilterDriver ricWriterDriver;
extern engine::FilterDriver wpfReaderDriver;
extern engine::FilterDriver wpfWriterDriver;
extern engine::FilterDriver f96ReaderDriver;
extern engine::FilterDriver f96WriterDriver;
extern engine::FilterDriver brkReaderDriver;
extern engine::FilterDriver brkWriterDriver;
extern engine::FilterDriver canReaderDriver;
extern engine::FilterDriver canWriterDriver;
extern engine::FilterDriver dxnReaderDriver;
extern engine::FilterDriver dxnWriterDriver;
extern engine::FilterDriver jetReaderDriver;
extern engine::FilterDriver jetWriterDriver;
extern engine::FilterDriver triReaderDriver;
extern engine::FilterDriver triWriterDriver;
extern engine::FilterDriver cpfReaderDriver;
extern engine::FilterDriver cpfWriterDriver;

// One CPF line into the coder's runs (count set; at most 1729 runs, a longer line counted
// in errors). -256 at the end of the data, a line cut by it left with no runs.
// One JET record into the coder's runs (the runs its arrays hold, a longer line counted
// in errors); the reader then stands at the next record. The source's error (-256 at the
// end of the data, the runs read so far kept), or 0.
[[nodiscard]] Result DecodeJetFaxLine(FaxByteReader* reader, CcittCoder* coder);
// The coder's runs as a JET record: a 16-bit length, the code and zero fill to the byte
// (a whole zero byte when the code ended on one), in the coder's bit order; the stream
// must seek. 0 or the first error.
[[nodiscard]] Result CodeJetFaxRecord(const FaxByteWriter* sink, FaxWriterState* fax);
[[nodiscard]] Result DecodeCompleteFaxLine(FaxByteReader* reader, CcittCoder* coder);

}  // namespace krpls::formats
