// The fax formats that put one-dimensional T.4 pages behind a short or product header
// (ADT, SMF, EZF, JTF, TEF, SCI, PRD, RIC, WPF, F96, BRK), the multi-page CAN format and
// the line-framed DXN format, JET, TRI and TBF with their lines in length-prefixed records, CPF
// with a byte code of its own, the tag-directory formats MIF, CFP, GAM and EFX, and the
// multi-page OAZ format. Their drivers, for the format tables.
#pragma once

#include "engine/filter_driver.h"
#include "formats/tiff_fax/ccitt.h"
#include "formats/tiff_fax/fax_common.h"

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
extern engine::FilterDriver tbfReaderDriver;
extern engine::FilterDriver tbfWriterDriver;
extern engine::FilterDriver mifReaderDriver;
extern engine::FilterDriver cfpReaderDriver;
extern engine::FilterDriver cfpWriterDriver;
extern engine::FilterDriver gamReaderDriver;
extern engine::FilterDriver gamWriterDriver;
extern engine::FilterDriver efxWriterDriver;
extern engine::FilterDriver oazReaderDriver;
extern engine::FilterDriver oazWriterDriver;

// The open of the readers of one strip of one-dimensional code behind a little-endian
// tag directory (MIF, CFP, the GAM fallback): width (256, 1 to 65,535, else -1017), bit
// order (266: 2 least significant bit first, other values most significant; without it
// lsbFirst), data offset (273; without it the first line after offset 8 that has the
// width, -1003 when none does) and resolutions (282, 283; default 1270 x 2540). -1010
// for a file too short for its directory, or OpenFaxPageReader's answer.
[[nodiscard]] Result OpenFaxDirectoryReader(engine::ImageHeader* src, bool lsbFirst);

// One CPF line into the coder's runs (count set; at most 1729 runs, a longer line counted
// in errors). -256 at the end of the data, a line cut by it left with no runs.
// One JET record into the coder's runs (the runs its arrays hold, a longer line counted
// in errors); the reader then stands at the next record. The source's error (-256 at the
// end of the data, the runs read so far kept), or 0.
[[nodiscard]] Result DecodeJetFaxLine(FaxByteReader* reader, CcittCoder* coder);
// A 16-bit length and that many bytes, decoded by decodeRecord as a source of its own
// that ends with the record (its -256 there is no error); the reader then stands at the
// next record. The outer source's error (-256 at the end of the data), decodeRecord's
// other errors, or 0.
[[nodiscard]] Result DecodeFaxRecord(FaxByteReader* reader, CcittCoder* coder,
                                     FaxLineDecoderFn decodeRecord);
// The coder's runs as a JET record: a 16-bit length, the code and zero fill to the byte
// (a whole zero byte when the code ended on one), in the coder's bit order; the stream
// must seek. 0 or the first error.
[[nodiscard]] Result CodeJetFaxRecord(const FaxByteWriter* sink, FaxWriterState* fax);
[[nodiscard]] Result DecodeCompleteFaxLine(FaxByteReader* reader, CcittCoder* coder);

}  // namespace krpls::formats
