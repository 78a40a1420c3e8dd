/*
 * Makes fax code for fixtures by running the program's own CCITT encoder into a byte list in
 * memory. A coder is made and sized first, its run array is filled for one line, the encoder
 * writes through a callback holding a pointer to the sink, and the last bits are then padded out.
 * The sink must stay in place for as long as a writer made from it is used.
 */
#include "tests/kit/fax_kit.h"

namespace krpls::testkit {

using formats::CcittCoder;

namespace {

Result PutByte(void* ctx, uint8_t byte) {
  static_cast<ByteCollector*>(ctx)->bytes.push_back(byte);
  return 0;
}

// With bitCount at 11 the remainder is 3 and 5 zero bits are written; at 16 the remainder is 0 and
// 8 are.
void FillToByte(const formats::FaxByteWriter& writer, CcittCoder* coder) {
  EXPECT_EQ(
      formats::WriteCodeBits(&writer, coder, 0, static_cast<uint16_t>(8 - coder->bitCount % 8)),
      kOk);
}

}  // namespace

formats::FaxByteWriter ByteCollector::writer() {
  return {PutByte, this};
}

CoderPtr NewFaxCoder(const FilterTestEnv& env, uint32_t runs, bool lsbFirst) {
  CcittCoder* raw = nullptr;
  EXPECT_EQ(formats::CreateCcittCoder(&raw, env.resourceFile()), kOk);
  CoderPtr coder(raw);
  if (!raw) return coder;
  EXPECT_EQ(formats::GrowCcittRuns(raw, runs), kOk);
  raw->bitCount = 0;
  raw->bitOrder = lsbFirst ? formats::kCcittWriteLsbFirst : 0;
  return coder;
}

Bytes FaxLineCode(const FilterTestEnv& env, const std::vector<uint16_t>& runs, bool lsbFirst) {
  CoderPtr coder = NewFaxCoder(env, static_cast<uint32_t>(runs.size()) + 2, lsbFirst);
  if (!coder) return {};
  for (size_t i = 0; i < runs.size(); ++i) coder->runs[i] = runs[i];
  coder->count = static_cast<uint16_t>(runs.size());
  ByteCollector sink;
  const formats::FaxByteWriter writer = sink.writer();
  EXPECT_EQ(formats::EncodeCcitt1dLine(&writer, coder.get()), kOk);
  FillToByte(writer, coder.get());
  return sink.bytes;
}

Bytes FaxG3Page(const FilterTestEnv& env, const Image& image, bool lsbFirst) {
  // In a row of alternating pixels there are as many runs as pixels, so the width sets the room
  // needed.
  CoderPtr coder = NewFaxCoder(env, static_cast<uint32_t>(image.width) + 2, lsbFirst);
  if (!coder) return {};
  ByteCollector sink;
  const formats::FaxByteWriter writer = sink.writer();
  // Rows are padded to 16 bits: 16 pixels take 2 bytes and 17 take 4.
  const size_t rowBytes = (static_cast<size_t>(image.width) + 15) / 16 * 2;
  for (int32_t y = 0; y < image.height; ++y) {
    std::vector<uint8_t> row(rowBytes, 0);
    for (int32_t x = 0; x < image.width; ++x) {
      if (image.At(x, y)) row[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    coder->count = formats::BitsToRuns(row, {coder->runs, coder->capacity},
                                       static_cast<uint16_t>(image.width));
    EXPECT_EQ(formats::WriteCodeBits(&writer, coder.get(), formats::kCcittEolCode,
                                     formats::kCcittEolBits),
              kOk);
    EXPECT_EQ(formats::EncodeCcitt1dLine(&writer, coder.get()), kOk);
  }
  // Six ends of line in a row are T.4's return to control, the end of the page.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(formats::WriteCodeBits(&writer, coder.get(), formats::kCcittEolCode,
                                     formats::kCcittEolBits),
              kOk);
  }
  FillToByte(writer, coder.get());
  return sink.bytes;
}

}  // namespace krpls::testkit
