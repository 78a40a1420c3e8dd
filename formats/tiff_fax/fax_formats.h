// The fax formats that put one-dimensional T.4 pages behind a short or product header
// (ADT, SMF, EZF, JTF, TEF, SCI, PRD, RIC, WPF, F96, BRK), the multi-page CAN format and
// the line-framed DXN format. Their drivers, for the format tables.
#pragma once

#include "engine/filter_driver.h"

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

}  // namespace krpls::formats
