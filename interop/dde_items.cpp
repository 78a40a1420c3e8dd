// The request items of the DDE server. Each copies its argument text first (a dialog or
// a conversion pumps messages, and the next transaction replaces the server's text),
// works on the AppState and the settings as the frame's own commands do, and answers a
// short text. Convert, Import and CorelImport convert through the frame's Convert
// command, so a client's conversion is the frame's.
//
// Fields are taken whole: paths and captions of any length; a format field longer than
// any tag gets the item's not-done reply instead of being cut into another tag.
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "core/strings.h"
#include "core/taglist.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/format_dialogs.h"
#include "dialogs/modal.h"
#include "engine/export.h"
#include "engine/filter_driver.h"
#include "engine/format_catalogue.h"
#include "engine/image_header.h"
#include "engine/request_queue.h"
#include "interop/dde_server.h"
#include "platform/code_pages.h"
#include "platform/gdi.h"
#include "platform/win_dialog.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/view.h"

namespace krpls::interop {

using namespace krpls::platform;
using view::AppState;
using view::Frame;

namespace {

// The numbers Windows gives CF_DIB and CF_METAFILEPICT; DdeImportToClipboard passes one of them to
// the import hook to say what to put on the clipboard.
constexpr unsigned kClipboardDib = 8;
constexpr unsigned kClipboardMetafile = 3;
// Command and message numbers sent to the frame window. They have to agree with what the frame's
// window procedure handles, since nothing at compile time ties the two together.
constexpr uint16_t kCmdOpen = 100;
constexpr uint16_t kCmdConvert = 105;
constexpr uint32_t kMsgPrintDocument = 1037;
constexpr uint16_t kViewOpenedForClient = 0x4000;
// Tag fields from a client are measured against this before use; a longer one is refused, because
// a shortened tag could name a different format.
constexpr size_t kMaxTagChars = engine::kFormatTagMaxChars;
// Values for AppState::operationKind, which say on whose behalf the frame, the dialogs and the
// path queue are working. kOptionsModeClient is a value for optionsMode instead.
constexpr int16_t kKindImport = 7;
constexpr int16_t kKindOptions = 3;
constexpr int16_t kKindImportForFilter = 10;
constexpr int16_t kOptionsModeClient = 6;

// Besides a plain request this admits XTYP_ADVREQ, by which DDEML fetches data for an advise loop.
// The items that test it answer their not-done text to other transaction types before starting any
// work.
bool IsDataRequest(const DdeTransaction& t) {
  return t.type == XTYP_REQUEST || t.type == XTYP_ADVREQ;
}

core::TagList* Settings() {
  return Frame().settingsTags;
}

// Changes ASCII a to z and nothing else, independent of the locale, so the bytes of a multi-byte
// character in a client's text pass through unaltered.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// False for a missing key, so absence never counts as a match; the comparison ignores case, and
// "off" equals "OFF".
bool ValueIs(const char* key, const char* value) {
  const char* found = core::GetTag(Settings(), key);
  return found && core::StrCmpNoCase(found, value) == 0;
}

std::string ResolvedTag(const std::string& extension) {
  // Upper-cased first; the status of the alias lookup is dropped, and whatever the string holds
  // afterwards is used as the tag.
  std::string tag = Upper(extension);
  (void)engine::ResolveFormatAlias(Settings(), &tag);
  return tag;
}

// A client may leave out trailing fields: an index past the end reads as empty text, which the
// items treat like a field sent blank.
std::string Field(const std::vector<std::string>& fields, size_t index) {
  return index < fields.size() ? fields[index] : std::string();
}

// Text the parser does not report as a whole number gives 0, so a missing or malformed mode field
// behaves as mode 0.
int32_t DecimalOf(const std::string& text) {
  core::ParsedInt parsed = core::ParseIntText(text.c_str());
  return parsed.status == core::NumberParse::kWhole ? parsed.value : 0;
}

uint16_t SourceKind(const AppState& app, const std::string& tag) {
  int32_t index = engine::FindSourceFormat(app.catalogues, tag.c_str());
  // An unknown tag, or a catalogue that has no table, counts as raster, so a caller always has a
  // kind to branch on.
  if (index < 0 || !app.catalogues.sourceFormats) return engine::kFormatKindRaster;
  return app.catalogues.sourceFormats[index].kind;
}

uint16_t DestinationKind(const AppState& app, const std::string& tag) {
  // The table pointer is tested in the loop condition, so a missing table gives no passes and
  // falls to the raster default below.
  for (int32_t i = 0; app.catalogues.destFormats && i < app.catalogues.destFormatCount; ++i) {
    if (core::StrCmpNoCase(app.catalogues.destFormats[i].tag, tag.c_str()) == 0)
      return app.catalogues.destFormats[i].kind;
  }
  return engine::kFormatKindRaster;
}

// An action item holds the server busy from its start until its reply is made; a
// disconnect met meanwhile drops the override list then.
class BusyItem {
 public:
  explicit BusyItem(const DdeTransaction& t) {
    DdeServerState& s = GetDdeServerState();
    // The options another client set are not this item's.
    view::AppState* app = view::GetAppState();
    // A list left by a different conversation is dropped here, before the server is marked busy.
    // One set by the same client stays, which is how options sent in earlier transactions reach
    // the item that converts.
    if (app && app->ddeOverrideTags && s.overrideConversation != t.conversation) PopDdeTagList();
    s.busy = 1;
    s.runningConversation = t.conversation;
    // Cleared at the start so that a true value found later means this item's own client went away
    // while the item ran, typically while a dialog was pumping messages.
    s.runningClientGone = false;
    s.runningDialogsBefore = RunningModalDialogs().size();
  }
  // In "return DdeReplyText(...)" the reply is built before locals are destroyed, so the server is
  // still busy while the reply is made. The early returns rely on this destructor as well.
  ~BusyItem() {
    DdeServerState& s = GetDdeServerState();
    s.busy = 0;
    s.runningConversation = 0;
    s.runningClientGone = false;
    // A pop put off while the item was using the list happens now, after busy is down. The flag is
    // cleared before the call, so one request gives one pop.
    if (s.popWhenIdle) {
      s.popWhenIdle = false;
      PopDdeTagList();
    }
  }
  BusyItem(const BusyItem&) = delete;
  BusyItem& operator=(const BusyItem&) = delete;
};

// A key set for the length of an item; Restore puts back what it held (or removes it)
// once, and the destructor does it on every other way out.
class TemporaryTag {
 public:
  TemporaryTag(const char* key, const char* value) : key_(key) {
    // The old text is copied into a string because the tag list owns what GetTag points at, and
    // setting the key may replace it. had_ keeps an empty old value apart from a missing key: the
    // first is put back as empty text, the second is removed.
    if (const char* old = core::GetTag(Settings(), key)) {
      had_ = true;
      old_ = old;
    }
    (void)core::SetTag(Settings(), key, value);
  }
  ~TemporaryTag() { Restore(); }
  void Restore() {
    // Makes Restore a one-time act: after an explicit call the destructor does nothing and cannot
    // overwrite a value set in between.
    if (restored_) return;
    restored_ = true;
    (void)core::SetTag(Settings(), key_.c_str(), had_ ? old_.c_str() : nullptr);
  }
  TemporaryTag(const TemporaryTag&) = delete;
  TemporaryTag& operator=(const TemporaryTag&) = delete;

 private:
  std::string key_;
  std::string old_;
  bool had_ = false;
  bool restored_ = false;
};

// The frame's Convert of source to dest with the override list in force: the last
// result.
Result ConvertThroughFrame(AppState& app, const std::string& source, const std::string& dest) {
  // SendMessage returns when the frame has handled the command, so the conversion is over when
  // lastResult is read. lastResult is set to kOk beforehand, or a failure from an earlier
  // operation could be reported for a run that does not write it.
  HWND frame = Frame().frameWindow;
  app.pathPreset = 1;
  app.sourcePath = source;
  app.destPath = dest;
  app.lastResult = kOk;
  // A client that goes while this runs cancels it (2020).
  app.ddeOperation = 1;
  SendMessage(frame, WM_COMMAND, kCmdConvert, 1);
  app.ddeOperation = 0;
  // Taken before the end-of-operation message, whose handler may alter the state. pathPreset stays
  // up until that message has been handled too, and is then lowered so that the next command does
  // not take these paths as its own.
  const Result result = app.lastResult;
  SendMessage(frame, view::kMsgEndOfOperation, 0, 0);
  app.pathPreset = 0;
  return result;
}

// The Open dialog for another program's import (kind 7, its caption as title), again
// while it answers 2; false when cancelled.
bool ChooseImportSource(AppState& app) {
  int answer;
  do {
    // Both fields are set again on each round, because the dialog may have changed them before it
    // answered 2.
    app.operationKind = kKindImport;
    app.sourceExt = "*";
    answer = dialogs::ShowOpenFileDialog(Frame().frameWindow);
  } while (answer == 2);
  return answer != 0;
}

// The picture's size and the box the client asked for in DIBW/DIBH (or WMFW/WMFH) with
// DIBUNITS, in pixels of the screen, turned by the destination's rotation.
void ImportedSize(const AppState& app, const engine::Document* document, const std::string& dest,
                  long* width, long* height) {
  const engine::ImageHeader* header = document->srcHeader;
  const int32_t pitchX = engine::EffectivePitch(header->pitchX);
  const int32_t pitchY = engine::EffectivePitch(header->pitchY);
  double px = header->width, py = header->height;
  if (dest == "WMF") {
    // The extent in 0.01 mm, in twentieths.
    px = std::fabs(static_cast<double>(header->width) * pitchX / 100.0 / 20.0);
    py = std::fabs(static_cast<double>(header->height) * pitchY / 100.0 / 20.0);
  }
  // The client's box is looked up in its override list when there is one, otherwise in the
  // settings. The caller therefore has to ask for the size before it pops that list.
  core::TagList* list = app.ddeOverrideTags ? app.ddeOverrideTags : Settings();
  double w = core::GetTagDouble(list, (dest + "W").c_str());
  double h = core::GetTagDouble(list, (dest + "H").c_str());
  // With neither side given the picture keeps its own size. One side is enough otherwise; the
  // other follows from the proportions.
  if (w == 0 && h == 0) {
    w = px;
    h = py;
  } else {
    double dpiX = 0, dpiY = 0;
    if (HDC screen = GetDC(kNoWindow); screen != HDC{}) {
      dpiX = GetDeviceCaps(screen, LOGPIXELSX);
      dpiY = GetDeviceCaps(screen, LOGPIXELSY);
      ReleaseDC(kNoWindow, screen);
    }
    // Without usable values from the screen the picture's own resolution stands in, so that the
    // divisions below have a divisor.
    if (dpiX <= 0 || dpiY <= 0) {
      dpiX = engine::PitchToDpi(header->pitchX);
      dpiY = engine::PitchToDpi(header->pitchY);
    }
    // a is the picture's width over its height in physical units. An 800 x 600 picture at 96 dpi
    // both ways gives 800/96 over 600/96, or 4/3. hW is the width that fits the box's height, wH
    // the height that fits its width.
    const double a = py > 0 ? (px / dpiX) / (py / dpiY) : 1.0;
    const double hW = a * h;
    const double wH = a != 0 ? w / a : 0;
    // Fits the picture inside the box without changing its proportions. With a = 4/3, a box of 4 x
    // 4 has hW = 5.33, wider than 4, so h becomes 3 and w stays 4. With w = 0 and h = 3, wH is 0,
    // h is kept and w becomes 4.
    if (w == 0 || hW > w) {
      if (wH > 0) h = wH;
      w = a * h;
    }
    // The opposite case, where the height is missing or is the tighter limit. For a box of 10 x 3
    // with a = 4/3, wH = 7.5 exceeds 3, so w becomes hW = 4 and h = 3. For 4 x 0, hW is 0, so w
    // stays 4 and h becomes 3.
    if (h == 0 || wH > h) {
      if (hW > 0) w = hW;
      h = a != 0 ? w / a : 0;
    }
    const char* units = core::GetTag(list, (dest + "UNITS").c_str());
    // Inches are assumed when the client names no unit or an empty one.
    const std::string from = units && *units ? units : "IN";
    w = view::ConvertUnits(from, "RIR", w, dpiX, px / dpiX);
    h = view::ConvertUnits(from, "RIR", h, dpiY, py / dpiY);
  }
  // Rotation comes after the fit: the box limits the unturned picture, and the bounds reported can
  // be larger than the box. A metafile's size is reported unturned.
  if (dest != "WMF") {
    const double angle = core::GetTagDouble(Settings(), (app.destTag + "ROT").c_str());
    if (angle != 0) view::RotatedBounds(angle, w, h, &w, &h);
  }
  *width = std::lround(view::RoundToStep(w, 0));
  *height = std::lround(view::RoundToStep(h, 0));
}

}  // namespace

// Takes the fields vector format, raster format, caption and directory, lets the user pick a file
// and converts it to one of the two formats. Answers the path written plus a blank, or "cancel "
// for a refusal, a cancelled dialog or a failed conversion, so the client gets no error number.
HDDEDATA DdeImport(const DdeTransaction& t) {
  const std::string notDone = "cancel ";
  AppState* app = view::GetAppState();
  if (!IsDataRequest(t) || !app) return DdeReplyText(t, notDone);
  BusyItem busy(t);
  const std::string arguments = DdeArgumentText("Import", true);
  if (arguments.empty()) return DdeReplyText(t, notDone);
  const std::vector<std::string> fields = SplitDdeFields(arguments);
  const std::string vectorFormat = Upper(DropBlanks(Field(fields, 0)));
  const std::string rasterFormat = Upper(DropBlanks(Field(fields, 1)));
  std::string caption = Field(fields, 2);
  // Only leading blanks go; those inside the caption belong to the title. A caption that is all
  // blanks becomes empty, since find_first_not_of then returns npos and the whole length is
  // erased.
  caption.erase(0, caption.find_first_not_of(' ') == std::string::npos
                       ? caption.size()
                       : caption.find_first_not_of(' '));
  // The directory is the rest of the text after three fields rather than a fourth field, so a
  // separator inside the path does not cut it.
  std::string directory = DropBlanks(TextAfterFields(arguments, 3));
  if (vectorFormat.size() > kMaxTagChars || rasterFormat.size() > kMaxTagChars)
    return DdeReplyText(t, notDone);
  // The caption is window text, which is code page 1252.
  app->importCaption = platform::Utf8ToWindows1252(caption);
  bool chosen = ChooseImportSource(*app);
  // The caption is a one-off for this dialog; left set, it would title a later Open dialog as
  // well.
  app->importCaption.clear();
  // A client that went while the dialog was open gets nothing converted.
  if (GetDdeServerState().runningClientGone) chosen = false;
  if (!chosen) {
    PopDdeTagList();
    return DdeReplyText(t, notDone);
  }
  view::SplitSourcePath(*app);
  view::BuildSourcePath(*app, Settings());
  // The kind of the file picked decides which of the client's two formats applies. If that field
  // was empty the client does not want this kind, and the answer stays "cancel ".
  const std::string format =
      SourceKind(*app, app->sourceTag) == engine::kFormatKindRaster ? rasterFormat : vectorFormat;
  std::string reply = notDone;
  if (!format.empty()) {
    const view::NameParts name = view::SplitNameAtDot(app->sourceName);
    // No directory from the client means beside the source. With "/out", WMF and a source named
    // pic.cdr the destination is "/out/pic.WMF".
    if (directory.empty()) directory = app->sourceDir;
    if (!directory.empty() && directory.back() != '/') directory += '/';
    const std::string dest = directory + std::string(name.base) + "." + format;
    // A copy, because the Convert command works on the same AppState and may rewrite sourceFile
    // while the path is still needed.
    const std::string source = app->sourceFile;
    // The reply carries destFile as the command left it, not the name proposed here, so a name
    // changed along the way still reaches the client.
    if (ConvertThroughFrame(*app, source, dest) == kOk) reply = app->destFile + " ";
  }
  PopDdeTagList();
  return DdeReplyText(t, reply);
}

// Fields are source and destination path; the answer is the conversion's result as decimal text.
// Options set earlier by the same client are still in force and are dropped afterwards.
HDDEDATA DdeConvert(const DdeTransaction& t) {
  AppState* app = view::GetAppState();
  if (!IsDataRequest(t) || !app) return DdeReplyText(t, "-1");
  BusyItem busy(t);
  const std::string arguments = DdeArgumentText("Convert", true);
  if (arguments.empty()) return DdeReplyText(t, "-1");
  const std::vector<std::string> fields = SplitDdeFields(arguments);
  Result result;
  {
    // The block ends ahead of PopDdeTagList, so SKIPVERIFY is put back while the list it was set
    // in is still in place.
    TemporaryTag skipVerify("SKIPVERIFY", "ON");
    result = ConvertThroughFrame(*app, DropBlanks(Field(fields, 0)), DropBlanks(Field(fields, 1)));
  }
  PopDdeTagList();
  return DdeReplyText(t, std::to_string(result));
}

HDDEDATA DdeSetDestOptions(const DdeTransaction& t) {
  AppState* app = view::GetAppState();
  if (!IsDataRequest(t) || !app) return DdeReplyText(t, "-1");
  // The dialog pumps messages: nothing else may run or pop the options meanwhile.
  BusyItem busy(t);
  const std::string arguments = DdeArgumentText("SetDestOptions", true);
  if (arguments.empty()) return DdeReplyText(t, "-1");
  const std::vector<std::string> fields = SplitDdeFields(arguments);
  const std::string sourceExt = Upper(DropBlanks(Field(fields, 0)));
  const std::string destExt = Upper(DropBlanks(Field(fields, 1)));
  const int32_t mode = DecimalOf(DropBlanks(Field(fields, 2)));
  if (sourceExt.size() > kMaxTagChars || destExt.size() > kMaxTagChars)
    return DdeReplyText(t, "-1");
  // In modes 1 and 3 the user's own FILTEROPTIONS=OFF suppresses the dialog. "0" tells the client
  // that nothing was asked, apart from "1" for confirmed and "-1" for cancelled or refused.
  if ((mode == 1 || mode == 3) && ValueIs("FILTEROPTIONS", "OFF")) return DdeReplyText(t, "0");
  app->optionsMode = kOptionsModeClient;
  app->operationKind = kKindOptions;
  // Pushed before any dialog can store a setting, and not popped on the way out: the list is still
  // there when the client sends its Convert, which drops it when done.
  PushDdeTagList();
  const uint16_t sourceKind = SourceKind(*app, sourceExt);
  const std::string destTag = ResolvedTag(destExt);
  const std::string sourceTag = ResolvedTag(sourceExt);
  // Mode 3 takes the kind from the source instead of looking up the destination.
  uint16_t destKind = mode == 3 ? sourceKind : DestinationKind(*app, destExt);
  // A metafile can hold either pictures or drawings, so for a vector source, or PCL, the user is
  // asked which it shall be. The answer is read back from the destination's RVFORCE key, where "R"
  // means raster and anything else vector.
  if (destKind == engine::kFormatKindMetafile &&
      (sourceKind != engine::kFormatKindRaster || sourceTag == "PCL")) {
    app->destTag = destTag;  // the dialog's keys are the destination's
    if (!dialogs::RunModalDialog(Frame().frameWindow, dialogs::ForceToRasterDlgProc, dialogs::kForceToRasterTemplate))
      return DdeReplyText(t, "-1");
    destKind = ValueIs((destTag + "RVFORCE").c_str(), "R") ? engine::kFormatKindRaster
                                                           : engine::kFormatKindVector;
  }
  app->destTag = destTag;
  app->catalogues.destKind = destKind;
  std::memset(app->catalogues.destTag, 0, sizeof app->catalogues.destTag);
  // The buffer is zeroed and one byte fewer than its size is copied, so it stays terminated even
  // when strncpy fills its whole limit.
  std::strncpy(app->catalogues.destTag, destTag.c_str(), sizeof app->catalogues.destTag - 1);
  app->catalogues.clientDrivenOptions = 1;
  const int confirmed = dialogs::RunFormatOptionsDialog(Frame().frameWindow, false, destTag);
  app->catalogues.clientDrivenOptions = 0;
  return DdeReplyText(t, confirmed ? "1" : "-1");
}

HDDEDATA DdeSetSourceOptions(const DdeTransaction& t) {
  AppState* app = view::GetAppState();
  if (!IsDataRequest(t) || !app) return DdeReplyText(t, "-1");
  // The dialog pumps messages: nothing else may run or pop the options meanwhile.
  BusyItem busy(t);
  const std::string arguments = DdeArgumentText("SetSourceOptions", true);
  if (arguments.empty()) return DdeReplyText(t, "-1");
  const std::vector<std::string> fields = SplitDdeFields(arguments);
  const int32_t mode = DecimalOf(DropBlanks(Field(fields, 1)));
  if ((mode == 1 || mode == 3) && ValueIs("FILTEROPTIONS", "OFF")) return DdeReplyText(t, "0");
  app->optionsMode = kOptionsModeClient;
  app->operationKind = kKindOptions;
  app->sourcePath = DropBlanks(Field(fields, 0));
  view::SplitSourcePath(*app);
  const std::string tag = ResolvedTag(app->sourceExt);
  PushDdeTagList();
  // Raised before the dialog id is looked up as well as while the dialog runs, and lowered on the
  // single way out below.
  app->catalogues.clientDrivenOptions = 1;
  const uint16_t id =
      engine::GetFormatOptionsDialog(app->catalogues, Settings(), true, tag.c_str(), nullptr);
  std::string reply = "-1";
  // Three outcomes: the format has no options dialog ("0"), the user confirmed it ("1"), or it was
  // cancelled or its dialog is marked as cut ("-1").
  if (id == 0) {
    reply = "0";
  } else if (id != engine::kDialogNoDialogCut &&
             dialogs::RunFormatOptionsDialog(Frame().frameWindow, true, tag)) {
    reply = "1";
  }
  app->catalogues.clientDrivenOptions = 0;
  return DdeReplyText(t, reply);
}

// Opens a file and writes it as a DIB or WMF to a file handed out to this conversation. Success
// answers "id,width,height", for example "3,384,288"; failure answers one number alone, so the
// commas tell the two apart.
HDDEDATA DdeImportForFilter(const DdeTransaction& t) {
  AppState* app = view::GetAppState();
  if (!IsDataRequest(t) || !app) return DdeReplyText(t, "-1");
  BusyItem busy(t);
  const std::string arguments = DdeArgumentText("ImportForFilter", true);
  if (arguments.empty()) return DdeReplyText(t, "-1");
  const std::vector<std::string> fields = SplitDdeFields(arguments);
  const std::string file = DropBlanks(Field(fields, 0));
  const std::string sourceExt = Upper(DropBlanks(Field(fields, 1)));
  const std::string destExt = Upper(DropBlanks(Field(fields, 2)));
  if (sourceExt.size() > kMaxTagChars || destExt.size() > kMaxTagChars)
    return DdeReplyText(t, "-1");
  PushDdeTagList();
  core::TagList* settings = Settings();
  if (destExt != "WMF") {
    // The options are carried over to other keys of the same list, so a snapshot serves as the
    // other side and no list is read while it grows. Without a copy this step is left out.
    if (core::TagList* copy = core::CopyTagList(app->ddeOverrideTags)) {
      (void)core::CopyTagsForFormat(copy, app->ddeOverrideTags, sourceExt.c_str(), "DIB", "BMP");
      (void)core::DestroyTagList(copy);
    }
    (void)core::SetTag(settings, "DIBMAXDEP", "8");
    (void)core::SetTag(settings, "??????PAGES", "1;1");
    // "DIFF" is a default: it is stored when the settings hold no such key, so a client's or
    // user's choice wins. For source TIF the key is "TIFDIBCPROC".
    const std::string method = sourceExt + "DIBCPROC";
    if (!core::FindTagExact(settings, method.c_str()))
      (void)core::SetTag(settings, method.c_str(), "DIFF");
  } else {
    (void)core::SetTag(settings, "WMFFLAV", "VENTURA");
  }
  const std::string sourceTag = ResolvedTag(sourceExt);
  app->cancelRequested = 0;
  app->sourcePath = file;
  // Noted before the push, so that later code can tell whether this item's entry is still queued.
  // If the push adds nothing the count does not rise and nothing is popped, which leaves entries
  // of other operations alone.
  const int16_t queued = app->queueCount;
  (void)view::PushOperationPaths(*app, kKindImportForFilter);
  app->operationKind = kKindImportForFilter;
  engine::Document* document = nullptr;
  Result result =
      engine::OpenDocumentFile(&document, file.c_str(), sourceTag.c_str(), DdeConversionProgress());
  std::string reply;
  if (result != kOk) {
    if (app->queueCount > queued) view::PopOperationPaths(*app);
    reply = std::to_string(result);
    (void)engine::CloseDocument(document);
    SendMessage(Frame().frameWindow, view::kMsgEndOfOperation, 0, 0);
    PopDdeTagList();
    return DdeReplyText(t, reply);
  }
  engine::DocumentList* documents = engine::GetDocumentList();
  if (documents) (void)engine::AddDocumentToList(documents, document);
  uint32_t id = 0;
  const std::string path = DdeHandedOutFile(t.conversation, &id);
  engine::SetRequestSettings(Frame().frameRequest, settings);
  result = engine::ExportDocumentFile(document, Frame().frameRequest, path.c_str(),
                                      destExt == "WMF" ? "WMF" : "DIB");
  SendMessage(Frame().frameWindow, view::kMsgEndOfOperation, 0, 0);
  // An export that never reached the progress function leaves its paths queued.
  if (app->queueCount > queued) view::PopOperationPaths(*app);
  if (result == kOk) {
    long width = 0, height = 0;
    // Has to run while the override list is still pushed and the document still open: it reads the
    // client's box from the one and the header from the other.
    ImportedSize(*app, document, destExt, &width, &height);
    reply = std::to_string(id) + "," + std::to_string(width) + "," + std::to_string(height);
  } else {
    (void)::unlink(path.c_str());
    reply = std::to_string(result);
  }
  PopDdeTagList();
  // Off the list before it is closed, so the list never holds a pointer to a closed document.
  if (documents) (void)engine::RemoveDocumentFromList(documents, document);
  (void)engine::CloseDocument(document);
  return DdeReplyText(t, reply);
}

// Sets one key for the client's coming conversion. No BusyItem here: the item opens no dialog, and
// the list it fills has to outlive the reply.
HDDEDATA DdeSetTag(const DdeTransaction& t) {
  if (!IsDataRequest(t)) return DdeReplyText(t, "0");
  const std::string arguments = DdeArgumentText("SetTag", false);
  const std::string key = Upper(DropBlanks(Field(SplitDdeFields(arguments), 0)));
  if (key.empty()) return DdeReplyText(t, "0");
  // The value is everything after the key, so it may itself contain the field separator. It is
  // upper-cased like the key.
  const std::string value = Upper(DropBlanks(TextAfterFields(arguments, 1)));
  PushDdeTagList();
  if (core::SetTag(Settings(), key.c_str(), value.c_str()) != kOk) return DdeReplyText(t, "0");
  return DdeReplyText(t, "1");
}

HDDEDATA DdeImportToClipboard(const DdeTransaction& t) {
  AppState* app = view::GetAppState();
  if (!IsDataRequest(t) || !app) return DdeReplyText(t, "2");
  BusyItem busy(t);
  const std::string arguments = DdeArgumentText("ImportToClipboard", true);
  if (arguments.empty()) return DdeReplyText(t, "2");
  // The whole argument is the dialog's caption; this item has no further fields.
  app->importCaption = platform::Utf8ToWindows1252(arguments);
  bool chosen = ChooseImportSource(*app);
  app->importCaption.clear();
  if (GetDdeServerState().runningClientGone) chosen = false;
  const DdeClipboardImport import = GetDdeClipboardImport();
  std::string reply = "0";
  // The hook may be unset, and then a chosen file still answers "0", the same as a cancelled
  // dialog. "2" is kept for requests refused before the dialog.
  if (chosen && import) {
    view::SplitSourcePath(*app);
    view::BuildSourcePath(*app, Settings());
    const unsigned format = SourceKind(*app, app->sourceTag) == engine::kFormatKindRaster ? kClipboardDib
                                                                                          : kClipboardMetafile;
    app->ddeOperation = 1;
    if (import(Frame().frameWindow, app->sourceFile, app->sourceTag, format) == 1) reply = "1";
    app->ddeOperation = 0;
  }
  PopDdeTagList();
  return DdeReplyText(t, reply);
}

HDDEDATA DdeSourceFormatsList(const DdeTransaction& t) {
  AppState* app = view::GetAppState();
  if (!IsDataRequest(t) || !app) return DdeReplyText(t, "");
  BusyItem busy(t);
  std::string list;
  for (int32_t i = 0; app->catalogues.sourceFormats && i < app->catalogues.sourceFormatCount; ++i) {
    // The comma goes in front of each tag but the first, so the list has none at its end; with no
    // table the answer is empty text.
    if (!list.empty()) list += ',';
    list += app->catalogues.sourceFormats[i].tag;
  }
  return DdeReplyText(t, list);
}

HDDEDATA DdeOpen(const DdeTransaction& t) {
  AppState* app = view::GetAppState();
  if (!IsDataRequest(t) || !app) return DdeReplyText(t, "-1");
  BusyItem busy(t);
  const std::string path = DdeArgumentText("Open", false);
  if (path.empty()) return DdeReplyText(t, "-1");
  HWND frame = Frame().frameWindow;
  // A minimised frame is restored first, so that the user sees what the client opens; otherwise it
  // is just made active.
  if (IsIconic(frame)) {
    ShowWindow(frame, SW_RESTORE);
  } else {
    SetActiveWindow(frame);
  }
  app->pathPreset = 1;
  app->sourcePath = path;
  app->lastResult = kOk;
  SendMessage(frame, WM_COMMAND, kCmdOpen, 0);
  const Result result = app->lastResult;
  SendMessage(frame, view::kMsgEndOfOperation, 0, 0);
  app->pathPreset = 0;
  if (result == kOk) {
    // The open succeeded, so the active view is taken to be the new one and is marked as opened
    // for a client. It is tested because there may be no active view.
    if (view::View* active = view::GetActiveView())
      view::SetViewDirty(active, kViewOpenedForClient, 0);
  }
  PopDdeTagList();
  return DdeReplyText(t, std::to_string(result));
}

HDDEDATA DdePrint(const DdeTransaction& t) {
  AppState* app = view::GetAppState();
  if (!IsDataRequest(t) || !app) return DdeReplyText(t, "-1");
  BusyItem busy(t);
  const std::string path = DdeArgumentText("Print", false);
  if (path.empty()) return DdeReplyText(t, "-1");
  app->sourcePath = path;
  view::SplitSourcePath(*app);
  view::BuildSourcePath(*app, Settings());
  engine::Document* document = nullptr;
  Result result =
      engine::OpenDocumentFile(&document, app->sourceFile.c_str(), app->sourceTag.c_str(), nullptr);
  if (result != kOk) {
    (void)engine::CloseDocument(document);
    PopDdeTagList();
    return DdeReplyText(t, std::to_string(result));
  }
  engine::DocumentList* documents = engine::GetDocumentList();
  if (documents) (void)engine::AddDocumentToList(documents, document);
  // Attached after the open, which ran without a progress function, so the client's progress
  // handling covers the printing.
  engine::SetDocumentProgressCallback(document, DdeConversionProgress());
  app->lastResult = kOk;
  // The document travels as a bare pointer in lParam. That works because SendMessage waits for the
  // handler; a posted message would arrive after the close below.
  SendMessage(Frame().frameWindow, kMsgPrintDocument, 0, reinterpret_cast<LPARAM>(document));
  SendMessage(Frame().frameWindow, view::kMsgEndOfOperation, 0, 0);
  app->printAutoConfirm = 1;
  result = app->lastResult;
  PopDdeTagList();
  if (documents) (void)engine::RemoveDocumentFromList(documents, document);
  (void)engine::CloseDocument(document);
  return DdeReplyText(t, std::to_string(result));
}

HDDEDATA DdeRegisterHandler(const DdeTransaction& t) {
  if (!IsDataRequest(t)) return DdeReplyText(t, "0");
  BusyItem busy(t);
  const std::string arguments = DdeArgumentText("RegisterHandler", false);
  if (arguments.empty()) return DdeReplyText(t, "0");
  // The window handle arrives as signed decimal text and is converted to its 32-bit pattern, so -1
  // becomes 0xFFFFFFFF. Text that is no number registers 0.
  const int32_t window = DecimalOf(DropBlanks(arguments));
  SetDdeHandler(t.conversation, static_cast<uint32_t>(window));
  return DdeReplyText(t, "1");
}

HDDEDATA DdeMinimize(const DdeTransaction& t) {
  // SW_SHOWMINNOACTIVE minimises without activating the window, so the client's own window keeps
  // the focus.
  ShowWindow(Frame().frameWindow, SW_SHOWMINNOACTIVE);
  return DdeReplyText(t, "0");
}

HDDEDATA DdeClose(const DdeTransaction& t) {
  // Posted, not sent: the reply goes back first and the frame closes when its message loop gets to
  // it.
  PostMessage(Frame().frameWindow, WM_CLOSE, 0, 0);
  return DdeReplyText(t, "0");
}

HDDEDATA DdePrintOptions(const DdeTransaction& t) {
  if (AppState* app = view::GetAppState()) app->printAutoConfirm = 0;
  return DdeReplyText(t, "0");
}

HDDEDATA DdeBrowser(const DdeTransaction& t) {
  if (!IsDataRequest(t)) return DdeReplyText(t, "-1");
  BusyItem busy(t);
  const std::string arguments = DdeArgumentText("Browser", false);
  if (arguments.empty()) return DdeReplyText(t, "-1");
  (void)view::LaunchBrowserStub(arguments);
  // The argument is echoed as the answer whether or not the launch worked; "-1" means it was not
  // tried.
  return DdeReplyText(t, arguments);
}

HDDEDATA DdeCorelImport(const DdeTransaction& t) {
  AppState* app = view::GetAppState();
  if (!IsDataRequest(t) || !app) return DdeReplyText(t, "-1");
  BusyItem busy(t);
  const std::string arguments = DdeArgumentText("CorelImport", true);
  if (arguments.empty()) return DdeReplyText(t, "-1");
  const std::vector<std::string> fields = SplitDdeFields(arguments);
  const std::string source = DropBlanks(Field(fields, 0));
  const std::string dest = DropBlanks(Field(fields, 1));
  // The directory is stripped first, so a dot in a folder name is not taken for the start of the
  // extension.
  const std::string sourceExt =
      Upper(std::string(view::SplitNameAtDot(view::FinalNameOf(source)).extension));
  PushDdeTagList();
  Result result;
  {
    TemporaryTag skipVerify("SKIPVERIFY", "ON");
    (void)core::SetTag(Settings(), (sourceExt + "CMFTXTW").c_str(), "70");
    app->cancelRequested = 0;
    result = ConvertThroughFrame(*app, source, dest);
    // Put back before a commit, so the saved settings never keep SKIPVERIFY=ON.
    skipVerify.Restore();
  }
  // Commits the client's options to the saved settings when the user has MEMORIZE on. It has to
  // come before the pop, which takes the override list away.
  if (ValueIs("MEMORIZE", "ON") && app->ddeOverrideTags)
    (void)core::CommitTagOverrides(app->ddeOverrideTags);
  PopDdeTagList();
  return DdeReplyText(t, std::to_string(result));
}

}  // namespace krpls::interop
