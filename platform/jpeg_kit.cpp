// The JPEG kit over libjpeg-turbo.
//
// libjpeg reports fatal errors through error_exit, which must not return. It jumps back
// with longjmp to the kit function that armed the jump buffer. Only libjpeg's own frames
// and the source and destination managers below lie between the two, and the kit
// functions that arm a buffer keep nothing with a destructor, so the jump skips no C++
// clean-up. Callbacks into the caller run between libjpeg calls, never inside them.
#include "platform/jpeg_kit.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>

#include <jerror.h>

namespace krpls::platform {
namespace {

constexpr size_t kInputBufferBytes = 4096;
// A progressive image keeps every coefficient in memory; beyond this the decoder fails
// instead of taking what a hostile header asks for.
constexpr long kMaxDecoderMemory = 256L << 20;
// Every progressive scan walks the whole coefficient store; a file of thousands of tiny
// scans would take minutes.
constexpr int kMaxScans = 256;
constexpr int kBytesPerPixel = 3;

struct KitError {
  jpeg_error_mgr pub;  // first, so libjpeg's pointer to it is a pointer to this
  std::jmp_buf jump;
  bool dataMissing;  // an entropy decoder ran out of coded data
};

[[noreturn]] void JumpOnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<KitError*>(cinfo->err)->jump, 1);
}

void DropMessage(j_common_ptr) {}

// Warnings are dropped, except that running out of coded data is remembered: the
// decoder fills the rest with grey, and a truncated file must not pass for a whole one.
void NoteWarning(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER) {
    reinterpret_cast<KitError*>(cinfo->err)->dataMissing = true;
  }
}

void InitErrors(KitError* error) {
  jpeg_std_error(&error->pub);
  error->pub.error_exit = JumpOnError;
  error->pub.output_message = DropMessage;
  error->pub.emit_message = NoteWarning;
}

[[noreturn]] void Fail(j_common_ptr cinfo, int code) {
  cinfo->err->msg_code = code;
  (*cinfo->err->error_exit)(cinfo);
  std::abort();  // error_exit does not return
}

// --- Decoding ---

struct KitSourceManager {
  jpeg_source_mgr pub;  // first, as above
  JpegKitSource source;
  JOCTET* buffer;
  JOCTET fakeEnd[2];
  bool hitEnd;
};

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
  auto* manager = reinterpret_cast<KitSourceManager*>(cinfo->src);
  const size_t count =
      manager->source.read(manager->source.context, manager->buffer, kInputBufferBytes);
  if (count > 0) {
    manager->pub.next_input_byte = manager->buffer;
    manager->pub.bytes_in_buffer = count;
    return TRUE;
  }
  // The end of the data: an end marker stands in for the rest, as libjpeg's own sources
  // do, so a file that lacks only its end marker decodes. Whether coded data went
  // missing is judged once the input has been read.
  manager->hitEnd = true;
  manager->fakeEnd[0] = 0xFF;
  manager->fakeEnd[1] = JPEG_EOI;
  manager->pub.next_input_byte = manager->fakeEnd;
  manager->pub.bytes_in_buffer = 2;
  return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = cinfo->src;
  auto left = static_cast<size_t>(count);
  while (left > source->bytes_in_buffer) {
    left -= source->bytes_in_buffer;
    source->bytes_in_buffer = 0;
    (void)FillInput(cinfo);
  }
  source->next_input_byte += left;
  source->bytes_in_buffer -= left;
}

void TermSource(j_decompress_ptr) {}

void LimitScans(j_common_ptr cinfo) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (decompress->input_scan_number > kMaxScans) Fail(cinfo, JERR_NOT_COMPILED);
}

// Everything one decoding needs, plain data so that a jump may leave it.
struct Decoder {
  jpeg_decompress_struct cinfo;
  KitError error;
  KitSourceManager source;
  jpeg_progress_mgr progress;
};

// Call after arming decoder->error.jump.
void StartDecoder(Decoder* decoder, const JpegKitSource& source) {
  j_decompress_ptr cinfo = &decoder->cinfo;
  cinfo->err = &decoder->error.pub;
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = kMaxDecoderMemory;
  decoder->progress.progress_monitor = LimitScans;
  cinfo->progress = &decoder->progress;

  KitSourceManager& manager = decoder->source;
  manager.source = source;
  manager.buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kInputBufferBytes));
  manager.pub.init_source = InitSource;
  manager.pub.fill_input_buffer = FillInput;
  manager.pub.skip_input_data = SkipInput;
  manager.pub.resync_to_restart = jpeg_resync_to_restart;
  manager.pub.term_source = TermSource;
  manager.pub.next_input_byte = nullptr;
  manager.pub.bytes_in_buffer = 0;
  cinfo->src = &manager.pub;
  (void)jpeg_read_header(cinfo, TRUE);
}

[[nodiscard]] bool Decodable(const jpeg_decompress_struct& cinfo) {
  if (cinfo.data_precision != 8) return false;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      return cinfo.num_components == 1;
    case JCS_YCbCr:
    case JCS_RGB:
      return cinfo.num_components == 3;
    default:
      return false;
  }
}

// Once the input has been read: false when coded data went missing. A file whose data
// ended without an end marker passes only when its scans are known to be complete: a
// single sequential scan decodes to its end without running dry, and a progressive
// file has brought every coefficient to full precision.
[[nodiscard]] bool InputComplete(Decoder* decoder) {
  if (decoder->error.dataMissing) return false;
  if (!decoder->source.hitEnd) return true;
  j_decompress_ptr cinfo = &decoder->cinfo;
  if (!cinfo->progressive_mode) return !jpeg_has_multiple_scans(cinfo);
  if (!cinfo->coef_bits) return false;
  for (int component = 0; component < cinfo->num_components; ++component) {
    for (int k = 0; k < DCTSIZE2; ++k) {
      if (cinfo->coef_bits[component][k] != 0) return false;
    }
  }
  return true;
}

// Decodes into one block of kJpegKitRowBatch rows and hands each batch on. False when
// rowFn stops; libjpeg failures jump.
[[nodiscard]] bool DeliverRows(Decoder* decoder, JpegKitBitmap* bitmap, JpegKitRowFn rowFn,
                               void* user) {
  j_decompress_ptr cinfo = &decoder->cinfo;
  auto common = reinterpret_cast<j_common_ptr>(cinfo);
  if (!Decodable(*cinfo)) Fail(common, JERR_CONVERSION_NOTIMPL);
  cinfo->out_color_space = JCS_EXT_BGR;
  (void)jpeg_start_decompress(cinfo);
  // Progressive and multi-scan files are read whole by now.
  if (jpeg_has_multiple_scans(cinfo) && !InputComplete(decoder)) Fail(common, JERR_INPUT_EOF);
  if (cinfo->output_width != bitmap->width || cinfo->output_height != bitmap->height ||
      cinfo->output_components != kBytesPerPixel) {
    Fail(common, JERR_IMAGE_TOO_BIG);
  }
  const size_t blockBytes = size_t{bitmap->rowBytes} * kJpegKitRowBatch;
  auto* block = static_cast<JSAMPLE*>((*cinfo->mem->alloc_large)(common, JPOOL_IMAGE, blockBytes));
  std::memset(block, 0, blockBytes);  // the padding of each row stays 0
  auto* rows = static_cast<JSAMPARRAY>(
      (*cinfo->mem->alloc_small)(common, JPOOL_IMAGE, sizeof(JSAMPROW) * kJpegKitRowBatch));
  for (uint32_t i = 0; i < kJpegKitRowBatch; ++i) rows[i] = block + size_t{i} * bitmap->rowBytes;

  while (cinfo->output_scanline < cinfo->output_height) {
    uint32_t count = 0;
    while (count < kJpegKitRowBatch && cinfo->output_scanline < cinfo->output_height) {
      const JDIMENSION got = jpeg_read_scanlines(cinfo, rows + count, kJpegKitRowBatch - count);
      if (got == 0) Fail(common, JERR_INPUT_EOF);  // a suspending source never happens here
      count += got;
    }
    if (decoder->error.dataMissing) Fail(common, JERR_INPUT_EOF);
    if (rowFn(bitmap, block, count, user) != 1) return false;
  }
  if (!InputComplete(decoder)) Fail(common, JERR_INPUT_EOF);
  (void)jpeg_finish_decompress(cinfo);
  return true;
}

// --- Coding ---

struct KitDestinationManager {
  jpeg_destination_mgr pub;  // first, as above
  JpegKitCompressor* owner;
};

}  // namespace

struct JpegKitCompressor {
  jpeg_compress_struct cinfo;
  KitError error;
  KitDestinationManager destination;
  JpegKitBitmap* bitmap;
  JpegKitOutputFn output;
  void* user;
  uint8_t* buffer;
  uint16_t bufferBytes;
  uint32_t stripRows;
  bool created;
  bool failed;
};

namespace {

void InitDestination(j_compress_ptr cinfo) {
  auto* manager = reinterpret_cast<KitDestinationManager*>(cinfo->dest);
  manager->pub.next_output_byte = manager->owner->buffer;
  manager->pub.free_in_buffer = manager->owner->bufferBytes;
}

void Emit(j_compress_ptr cinfo, size_t count) {
  JpegKitCompressor* owner = reinterpret_cast<KitDestinationManager*>(cinfo->dest)->owner;
  if (count > 0 &&
      owner->output(owner->bitmap, owner->buffer, static_cast<uint32_t>(count), owner->user) != 1) {
    Fail(reinterpret_cast<j_common_ptr>(cinfo), JERR_FILE_WRITE);
  }
}

boolean EmptyOutput(j_compress_ptr cinfo) {
  auto* manager = reinterpret_cast<KitDestinationManager*>(cinfo->dest);
  Emit(cinfo, manager->owner->bufferBytes);
  InitDestination(cinfo);
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* manager = reinterpret_cast<KitDestinationManager*>(cinfo->dest);
  Emit(cinfo, manager->owner->bufferBytes - manager->pub.free_in_buffer);
}

// The kit's factor 2..255 on libjpeg's scale 100..1.
[[nodiscard]] int LibjpegQuality(uint16_t factor) {
  const int clamped = factor < kJpegKitBestQuality
                          ? kJpegKitBestQuality
                          : (factor > kJpegKitLeastQuality ? kJpegKitLeastQuality : factor);
  const int span = kJpegKitLeastQuality - kJpegKitBestQuality;
  return 100 - ((clamped - kJpegKitBestQuality) * 99 + span / 2) / span;
}

// Call after arming compressor->error.jump.
void StartCoder(JpegKitCompressor* compressor, JpegKitFormat format, uint16_t quality) {
  j_compress_ptr cinfo = &compressor->cinfo;
  cinfo->err = &compressor->error.pub;
  jpeg_create_compress(cinfo);
  compressor->created = true;
  compressor->destination.owner = compressor;
  compressor->destination.pub.init_destination = InitDestination;
  compressor->destination.pub.empty_output_buffer = EmptyOutput;
  compressor->destination.pub.term_destination = TermDestination;
  cinfo->dest = &compressor->destination.pub;
  cinfo->image_width = compressor->bitmap->width;
  cinfo->image_height = compressor->bitmap->height;
  cinfo->input_components = kBytesPerPixel;
  cinfo->in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, LibjpegQuality(quality), TRUE);
  // A TIFF file carries the resolution in its own fields.
  cinfo->write_JFIF_header = format == JpegKitFormat::kJtif ? FALSE : TRUE;
  if (compressor->bitmap->dpiX != 0 && compressor->bitmap->dpiY != 0) {
    cinfo->density_unit = 1;  // dots per inch
    cinfo->X_density = compressor->bitmap->dpiX;
    cinfo->Y_density = compressor->bitmap->dpiY;
  }
  jpeg_start_compress(cinfo, TRUE);
}

void CodeRows(JpegKitCompressor* compressor, const uint8_t* strip, uint32_t rows) {
  j_compress_ptr cinfo = &compressor->cinfo;
  const size_t rowBytes = size_t{compressor->bitmap->width} * kBytesPerPixel;
  for (uint32_t i = 0; i < rows && cinfo->next_scanline < cinfo->image_height; ++i) {
    // libjpeg reads the rows without changing them.
    JSAMPROW row = const_cast<JSAMPLE*>(strip + size_t{i} * rowBytes);
    (void)jpeg_write_scanlines(cinfo, &row, 1);
  }
}

void DestroyCompressor(JpegKitBitmap* bitmap) {
  JpegKitCompressor* compressor = bitmap->compressor;
  if (!compressor) return;
  if (compressor->created) jpeg_destroy_compress(&compressor->cinfo);
  delete compressor;
  bitmap->compressor = nullptr;
}

}  // namespace

bool JpegKitFileInfo(const JpegKitSource& source, JpegFileInfo* info) {
  *info = JpegFileInfo{};
  Decoder decoder{};
  if (setjmp(decoder.error.jump)) {
    jpeg_destroy_decompress(&decoder.cinfo);
    return false;
  }
  InitErrors(&decoder.error);
  StartDecoder(&decoder, source);
  const bool decodable = Decodable(decoder.cinfo);
  info->otherKind = !decodable;
  if (decodable) {
    info->width = decoder.cinfo.image_width;
    info->height = decoder.cinfo.image_height;
    info->components = static_cast<uint16_t>(decoder.cinfo.num_components);
    info->progressive = decoder.cinfo.progressive_mode != 0;
  }
  jpeg_destroy_decompress(&decoder.cinfo);
  return decodable;
}

bool JpegKitInitBitmap(JpegKitBitmap* bitmap, uint32_t width, uint32_t height,
                       uint16_t bitsPerPixel) {
  *bitmap = JpegKitBitmap{};
  const uint64_t rowBytes = (uint64_t{width} * kBytesPerPixel + 3) & ~uint64_t{3};
  if (width == 0 || height == 0 || bitsPerPixel != 24 || rowBytes > UINT32_MAX) return false;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  bitmap->rowBytes = static_cast<uint32_t>(rowBytes);
  return true;
}

bool JpegKitDecompress(const JpegKitSource& source, JpegKitBitmap* bitmap, JpegKitRowFn rowFn,
                       void* user) {
  if (bitmap->width == 0 || bitmap->height == 0 || !rowFn) return false;
  Decoder decoder{};
  if (setjmp(decoder.error.jump)) {
    jpeg_destroy_decompress(&decoder.cinfo);
    return false;
  }
  InitErrors(&decoder.error);
  StartDecoder(&decoder, source);
  const bool delivered = DeliverRows(&decoder, bitmap, rowFn, user);
  jpeg_destroy_decompress(&decoder.cinfo);
  return delivered;
}

void JpegKitFreeBitmap(JpegKitBitmap* bitmap) {
  if (bitmap) DestroyCompressor(bitmap);
}

bool JpegKitStartCompress(JpegKitBitmap* bitmap, JpegKitOutputFn outputFn, uint32_t stripBytes,
                          uint16_t outputBytes, uint8_t* outputBuffer, JpegKitFormat format,
                          uint16_t quality, void* user) {
  DestroyCompressor(bitmap);
  const uint64_t rowBytes = uint64_t{bitmap->width} * kBytesPerPixel;
  if (bitmap->width == 0 || bitmap->height == 0 || !outputFn || !outputBuffer || outputBytes == 0 ||
      stripBytes < rowBytes) {
    return false;
  }
  // Outlives this call; the record's owner releases it through JpegKitEndCompress or
  // JpegKitFreeBitmap.
  auto* compressor = new (std::nothrow) JpegKitCompressor{};
  if (!compressor) return false;
  bitmap->compressor = compressor;
  compressor->bitmap = bitmap;
  compressor->output = outputFn;
  compressor->user = user;
  compressor->buffer = outputBuffer;
  compressor->bufferBytes = outputBytes;
  compressor->stripRows = static_cast<uint32_t>(stripBytes / rowBytes);
  if (setjmp(compressor->error.jump)) {
    compressor->failed = true;
    return false;
  }
  InitErrors(&compressor->error);
  StartCoder(compressor, format, quality);
  return true;
}

bool JpegKitCompressBuffer(JpegKitBitmap* bitmap, const uint8_t* strip, uint32_t rows) {
  JpegKitCompressor* compressor = bitmap->compressor;
  if (!compressor || compressor->failed || !strip) return false;
  if (rows > compressor->stripRows) rows = compressor->stripRows;
  if (setjmp(compressor->error.jump)) {
    compressor->failed = true;
    return false;
  }
  CodeRows(compressor, strip, rows);
  return true;
}

bool JpegKitEndCompress(JpegKitBitmap* bitmap) {
  JpegKitCompressor* compressor = bitmap->compressor;
  if (!compressor) return false;
  if (compressor->failed) {
    DestroyCompressor(bitmap);
    return false;
  }
  if (setjmp(compressor->error.jump)) {
    DestroyCompressor(bitmap);
    return false;
  }
  jpeg_finish_compress(&compressor->cinfo);
  DestroyCompressor(bitmap);
  return true;
}

}  // namespace krpls::platform
