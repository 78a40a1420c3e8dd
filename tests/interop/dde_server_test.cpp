#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/clipboard.h"
#include "platform/dde_client.h"
#include "platform/print_dlg.h"
#include "tests/interop/dde_frame_fixture.h"
#include "tests/kit/dialog_kit.h"

namespace krpls::interop {
namespace {

using namespace krpls::platform;

TEST_F(DdeServer, ItemStringsSplitIntoNameAndArguments) {
  struct Case {
    const char* item;
    std::optional<std::string> reply;
  } const cases[] = {
      {"Browser(x)", "x"},
      {"browser(x)", "x"},              // names compare without case
      {"  Bro wser ( a b )", " a b "},  // blanks leave the name, not the text
      {"Browser(a,b))", "a,b)"},        // only one final ")" goes
      {"Browser", "-1"},                // it needs its argument
      {"Nothing(x)", std::nullopt},
      {"(x)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Request(c.item), c.reply) << c.item;
  // A topic outside the table, or an item of another topic, answers nothing.
  EXPECT_EQ(Request("Browser(x)", kClient, "Other"), std::nullopt);
  EXPECT_EQ(Request("Browser(x)", kClient, "Advise"), std::nullopt);
  // Texts far beyond the old fixed fields arrive whole.
  const std::string longText(600, 'q');
  EXPECT_EQ(Request("Browser(" + longText + ")"), longText);
  // Every item accepts an advise loop; pokes of acting items are acknowledged.
  EXPECT_EQ(Call(XTYP_ADVSTART, kClient, "Request", "Convert"), 1u);
  EXPECT_EQ(Call(XTYP_POKE, kClient, "Request", "PrintOptions"), DDE_FACK);
  EXPECT_EQ(Call(XTYP_EXECUTE, kClient, "Execute", nullptr), 0u);
}

TEST_F(DdeServer, ConnectsWildConnectsAndSystemItems) {
  CONVCONTEXT context{};
  EXPECT_EQ(Call(XTYP_CONNECT, 0, "Request", "Krelbo", 0), 1u);
  EXPECT_EQ(Call(XTYP_CONNECT, 0, "Anything", "Krelbo", reinterpret_cast<uintptr_t>(&context)), 1u);
  context.wCountryID = 49;
  context.dwLangID = 7;
  EXPECT_EQ(Call(XTYP_CONNECT, 0, "Request", "Krelbo", reinterpret_cast<uintptr_t>(&context)), 1u);
  context.iCodePage = 850;
  EXPECT_EQ(Call(XTYP_CONNECT, 0, "Request", "Krelbo", reinterpret_cast<uintptr_t>(&context)), 0u);

  auto pairs = [](const char* topic, const char* service) {
    HDDEDATA data = Call(XTYP_WILDCONNECT, 0, topic, service);
    std::vector<std::string> names;
    if (!data) return names;
    const std::string bytes = Bytes(data);
    for (size_t at = 0; at + sizeof(HSZPAIR) <= bytes.size(); at += sizeof(HSZPAIR)) {
      HSZPAIR pair{};
      std::memcpy(&pair, bytes.data() + at, sizeof pair);
      if (!pair.hszSvc && !pair.hszTopic) break;
      char service[64], topic[64];
      (void)DdeQueryString(GetDdeServerState().instance, pair.hszSvc, service, sizeof service,
                           CP_WINANSI);
      (void)DdeQueryString(GetDdeServerState().instance, pair.hszTopic, topic, sizeof topic,
                           CP_WINANSI);
      names.push_back(std::string(service) + " " + topic);
    }
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(pairs(nullptr, nullptr), (Names{"Krelbo System", "Krelbo Execute", "Krelbo Poke",
                                            "Krelbo Request", "Krelbo Advise"}));
  EXPECT_EQ(pairs("request", "Krelbo"), Names{"Krelbo Request"});
  EXPECT_EQ(pairs(nullptr, "Other"), Names{});

  EXPECT_EQ(Request("Formats", kClient, "System"), "TEXT");
  EXPECT_EQ(Request("Topics", kClient, "System"), "System\tExecute\tPoke\tRequest\tAdvise");
  EXPECT_EQ(Request("SysItems", kClient, "System"), "Formats\tSysItems\tTopics");
}

TEST_F(DdeServer, ConvertRunsTheFramesConversion) {
  WritePcx(In("A.PCX"), 30, 20);
  WritePcx(In("a b.pcx"), 30, 20);
  EXPECT_EQ(Request("Convert(" + In("A.PCX") + "," + Out("A.TIF") + ")"), "0");
  EXPECT_TRUE(fs::exists(Out("A.TIF")));
  EXPECT_EQ(Request("Convert ( " + In("A.PCX") + " , " + Out("B.TIF") + " )"), "0");
  EXPECT_EQ(ReadBytes(Out("A.TIF")), ReadBytes(Out("B.TIF")));
  // Paths far longer than the old path fields arrive whole.
  const fs::path deep = home_ / "out" / std::string(150, 'd');
  fs::create_directories(deep);
  EXPECT_EQ(Request("Convert(" + In("A.PCX") + "," + (deep / "A.TIF").string() + ")"), "0");
  EXPECT_TRUE(fs::exists(deep / "A.TIF"));
  // SKIPVERIFY is ON only while it runs.
  EXPECT_EQ(Tag("SKIPVERIFY"), "");
  // Convert drops the blank inside the name; Open keeps it.
  EXPECT_NE(Request("Convert(" + In("a b.pcx") + "," + Out("c.tif") + ")"), "0");
  EXPECT_FALSE(fs::exists(Out("c.tif")));
  EXPECT_EQ(Request("Open(" + In("a b.pcx") + ")"), "0");
  EXPECT_EQ(App().sourcePath, In("a b.pcx"));
  EXPECT_EQ(GetDdeServerState().busy, 0);
}

TEST_F(DdeServer, OptionsHoldForTheNextActionOnly) {
  WritePcx(In("A.PCX"), 30, 20);
  EXPECT_EQ(Request("SetTag(tifflav, g4)"), "1");
  EXPECT_EQ(Tag("TIFFLAV"), "G4");
  EXPECT_EQ(Request("SetTag"), "0");
  EXPECT_EQ(Request("Convert(" + In("A.PCX") + "," + Out("A.BMP") + ")"), "0");
  EXPECT_EQ(Tag("TIFFLAV"), "");
  EXPECT_EQ(App().ddeOverrideTags, nullptr);

  // A client that goes without an action takes its settings along.
  EXPECT_EQ(Request("SetTag(DIBW,2)"), "1");
  Disconnect(kClient);
  EXPECT_EQ(Tag("DIBW"), "");
  Confirm(kClient);

  // Mode 1 with FILTEROPTIONS=OFF skips the dialog; mode 2 asks it (and here no options
  // dialog answers OK).
  ASSERT_EQ(core::SetTag(Settings(), "FILTEROPTIONS", "OFF"), kOk);
  EXPECT_EQ(Request("SetDestOptions(PCX,TIF,1)"), "0");
  EXPECT_EQ(App().ddeOverrideTags, nullptr);
  EXPECT_EQ(Request("SetDestOptions(PCX,TIF,2)"), "-1");
  EXPECT_NE(App().ddeOverrideTags, nullptr);
  EXPECT_EQ(App().destTag, "TIF");
  // Source options: skipped, none for the format, or a dialog that does not confirm.
  EXPECT_EQ(Request("SetSourceOptions(" + In("x.pcl") + ",1)"), "0");
  EXPECT_EQ(Request("SetSourceOptions(" + In("x.bmp") + ",2)"), "0");
  EXPECT_EQ(Request("SetSourceOptions(" + In("x.pcl") + ",2)"), "-1");
  // A tag field longer than any tag is not cut into another tag.
  EXPECT_EQ(Request("SetDestOptions(PCX,TIFFXX,2)"), "-1");
  EXPECT_EQ(App().destTag, "TIF");
}

TEST_F(DdeServer, DisconnectsDuringAnItemAreNotLost) {
  WritePcx(In("NAME.PCX"), 30, 20);
  EXPECT_EQ(Request("RegisterHandler(77)"), "1");
  EXPECT_NE(App().ddeHandlerWindow, kNoWindow);
  EXPECT_EQ(Request("SetTag(TIFFLAV,G4)", kOtherClient), "1");
  Confirm(kOtherClient);
  // While the Import dialog of one client is open, another's request gets nothing, and
  // the disconnects of both are kept. The importing client went: its file is chosen
  // for nobody and not converted.
  std::optional<std::string> whileOpen;
  testkit::DialogScript script;
  script.Then([&](HWND dialog) {
    whileOpen = Request("SourceFormatsList", kOtherClient);
    Disconnect(kOtherClient);
    Disconnect(kClient);
    testkit::TypeText(dialog, kFileName, In("NAME.PCX"));
    testkit::PressButton(dialog, IDOK);
  });
  EXPECT_EQ(Request("Import(WMF,TIF,Choose one," + (home_ / "out").string() + ")"), "cancel ");
  EXPECT_EQ(whileOpen, std::nullopt);
  EXPECT_FALSE(fs::exists(Out("NAME.TIF")));
  EXPECT_EQ(App().ddeHandlerWindow, kNoWindow);
  EXPECT_EQ(App().ddeOverrideTags, nullptr);
  EXPECT_EQ(Tag("TIFFLAV"), "");
  EXPECT_EQ(GetDdeServerState().conversationCount, 0);
  EXPECT_EQ(GetDdeServerState().busy, 0);
  // The next client starts clean and is served.
  Confirm(kOtherClient);
  EXPECT_EQ(Request("Browser(x)", kOtherClient), "x");
}

TEST_F(DdeServer, OneClientsGoingOrActingLeavesAnothersStateAlone) {
  WritePcx(In("A.PCX"), 30, 20);
  EXPECT_EQ(Request("RegisterHandler(77)"), "1");
  EXPECT_EQ(Request("SetTag(TIFFLAV,G4)"), "1");
  Confirm(kOtherClient);
  Disconnect(kOtherClient);
  EXPECT_NE(App().ddeHandlerWindow, kNoWindow);
  EXPECT_EQ(Tag("TIFFLAV"), "G4");
  // Another client's action does not run with the first one's options.
  Confirm(kOtherClient);
  EXPECT_EQ(Request("SetTag(DIBW,2)", kOtherClient), "1");
  EXPECT_EQ(Tag("TIFFLAV"), "");
  EXPECT_EQ(Tag("DIBW"), "2");
  Disconnect(kClient);
  EXPECT_EQ(App().ddeHandlerWindow, kNoWindow);
  EXPECT_EQ(Tag("DIBW"), "2");
  Disconnect(kOtherClient);
  EXPECT_EQ(Tag("DIBW"), "");
}

// A clock for the progress function that lets a client go at its first call.
HCONV leaver = 0;
uint32_t LeavingClock() {
  static uint32_t ticks = 0;
  if (leaver) {
    (void)DdeServerCallback(XTYP_DISCONNECT, 0, leaver, 0, 0, 0, 0, 0);
    leaver = 0;
  }
  return ticks += app::kProgressRefreshTicks + 1;
}

TEST_F(DdeServer, AClientThatGoesCancelsItsConversion) {
  WritePcx(In("BIG.PCX"), 600, 400);
  app::SetProgressClock(LeavingClock);
  leaver = kClient;
  EXPECT_EQ(Request("Convert(" + In("BIG.PCX") + "," + Out("BIG.TIF") + ")"),
            std::to_string(kErrUserAbort));
  EXPECT_EQ(leaver, 0u);
  EXPECT_FALSE(fs::exists(Out("BIG.TIF")));
  // Another client's going cancels nothing.
  Confirm(kClient);
  Confirm(kOtherClient);
  leaver = kOtherClient;
  EXPECT_EQ(Request("Convert(" + In("BIG.PCX") + "," + Out("BIG.TIF") + ")"), "0");
  EXPECT_TRUE(fs::exists(Out("BIG.TIF")));
  EXPECT_EQ(leaver, 0u);
}

TEST_F(DdeServer, ImportToClipboardPutsTheChosenFileThere) {
  WritePcx(In("CLIP.PCX"), 30, 20);
  testkit::DialogScript script;
  script.Then([&](HWND dialog) {
    testkit::TypeText(dialog, kFileName, In("CLIP.PCX"));
    testkit::PressButton(dialog, IDOK);
  });
  EXPECT_EQ(Request("ImportToClipboard(Choose a picture)"), "1");
  EXPECT_NE(engine::GetDocumentList()->heldDocument, nullptr);
  EXPECT_TRUE(platform::IsClipboardFormatAvailable(platform::CF_DIB));
  // Cancelled: nothing done.
  testkit::DialogScript cancelled;
  cancelled.Then([](HWND dialog) { testkit::PressButton(dialog, IDCANCEL); });
  EXPECT_EQ(Request("ImportToClipboard(Choose)"), "0");
}

TEST_F(DdeServer, ImportWritesBesideTheChosenDirectory) {
  WritePcx(In("NAME.PCX"), 30, 20);
  WriteDxf(In("DRAW.DXF"));
  const std::string out = (home_ / "out").string();
  for (const auto& [source, written] :
       {std::pair{"NAME.PCX", "NAME.TIF"}, std::pair{"DRAW.DXF", "DRAW.WMF"}}) {
    testkit::DialogScript script;
    script.Then([&](HWND dialog) {
      testkit::TypeText(dialog, kFileName, In(source));
      testkit::PressButton(dialog, IDOK);
    });
    EXPECT_EQ(Request("Import(WMF,TIF,  Pick a picture, " + out + ")"), Out(written) + " ");
    EXPECT_TRUE(fs::exists(Out(written))) << written;
    ASSERT_EQ(script.Captions().size(), 1u);
    EXPECT_EQ(script.Captions()[0], "Pick a picture");
  }
  EXPECT_EQ(App().ddeOperation, 0);
  // A directory beyond ASCII is written to and answered as the client sent it; the
  // caption becomes the window's code page.
  const fs::path accented = home_ / "aus-\xC3\xBC";
  fs::create_directories(accented);
  testkit::DialogScript script;
  script.Then([&](HWND dialog) {
    testkit::TypeText(dialog, kFileName, In("NAME.PCX"));
    testkit::PressButton(dialog, IDOK);
  });
  EXPECT_EQ(Request("Import(WMF,TIF,Bild w\xC3\xA4hlen," + accented.string() + ")"),
            (accented / "NAME.TIF").string() + " ");
  EXPECT_TRUE(fs::exists(accented / "NAME.TIF"));
  ASSERT_EQ(script.Captions().size(), 1u);
  EXPECT_EQ(script.Captions()[0], "Bild w\xE4hlen");
  // A format field longer than a tag does nothing.
  EXPECT_EQ(Request("Import(WMF,TIFFXX,c," + out + ")"), "cancel ");
}

TEST_F(DdeServer, ImportForFilterHandsOutAMetafile) {
  WritePcx(In("P.PCX"), 300, 200);
  std::optional<std::string> reply = Request("ImportForFilter(" + In("P.PCX") + ",PCX,DIB)");
  ASSERT_TRUE(reply);
  const size_t comma = reply->find(',');
  ASSERT_NE(comma, std::string::npos) << *reply;
  EXPECT_EQ(reply->substr(comma), ",300,200");
  const std::string id = reply->substr(0, comma);
  const auto& files = GetDdeServerState().handedOutFiles.at(kClient);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("-" + id + ".wmf"), std::string::npos);
  const std::string wmf = ReadBytes(files[0]);
  ASSERT_GE(wmf.size(), 18u);
  EXPECT_EQ(wmf.substr(0, 4), std::string("\x01\x00\x09\x00", 4));
  // DIBW=2 inches on a 96 dpi screen, the height following the picture.
  EXPECT_EQ(Request("SetTag(DIBW,2)"), "1");
  EXPECT_EQ(Request("SetTag(DIBUNITS,IN)"), "1");
  reply = Request("ImportForFilter(" + In("P.PCX") + ",PCX,DIB)");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->substr(reply->find(',')), ",192,128");
  // A missing file gives its code alone.
  reply = Request("ImportForFilter(" + In("NONE.PCX") + ",PCX,DIB)");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->find(','), std::string::npos);
  EXPECT_LT(std::stoi(*reply), 0);
  EXPECT_EQ(App().queueCount, 0);
  // The files go with the conversation.
  const std::string first = files[0];
  Disconnect(kClient);
  EXPECT_FALSE(fs::exists(first));
}

TEST_F(DdeServer, CorelImportAndTheFormatList) {
  WriteDxf(In("D.DXF"));
  const std::optional<std::string> list = Request("SourceFormatsList");
  ASSERT_TRUE(list && !list->empty());
  EXPECT_NE(list->back(), ',');
  EXPECT_EQ(list->rfind("ATT,", 0), 0u) << *list;
  EXPECT_EQ(static_cast<int32_t>(std::count(list->begin(), list->end(), ',')) + 1,
            App().catalogues.sourceFormatCount);

  // Arguments from WIN.INI when the item string has none.
  WriteProfileString("Krelbo", "CorelImport", (In("D.DXF") + "," + Out("D.WMF") + ",").c_str());
  EXPECT_EQ(Request("CorelImport"), "0");
  EXPECT_TRUE(fs::exists(Out("D.WMF")));
  EXPECT_EQ(Tag("SKIPVERIFY"), "");

  // With MEMORIZE=ON what the client set stays, SKIPVERIFY does not: also when the
  // conversion fails.
  for (const std::string& source : {In("D.DXF"), In("MISSING.DXF")}) {
    ASSERT_EQ(core::SetTagLocal(Settings(), "TIFFLAV", ""), kOk);
    EXPECT_EQ(Request("SetTag(TIFFLAV,G4)"), "1");
    EXPECT_EQ(Request("SetTag(MEMORIZE,ON)"), "1");
    (void)Request("CorelImport(" + source + "," + Out("E.WMF") + ",)");
    EXPECT_EQ(Tag("TIFFLAV"), "G4") << source;
    EXPECT_EQ(Tag("SKIPVERIFY"), "") << source;
    EXPECT_EQ(App().ddeOverrideTags, nullptr);
  }
}

TEST_F(DdeServer, ItemsWithoutWhatTheyNeedSayNotDone) {
  struct Case {
    const char* item;
    const char* reply;
  } const cases[] = {
      {"Import", "cancel "},
      {"Convert", "-1"},
      {"SetDestOptions", "-1"},
      {"SetSourceOptions", "-1"},
      {"ImportForFilter", "-1"},
      {"SetTag", "0"},
      {"ImportToClipboard", "2"},
      {"Open", "-1"},
      {"Print", "-1"},
      {"RegisterHandler", "0"},
      {"Browser", "-1"},
      {"CorelImport", "-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Request(c.item), c.reply) << c.item;
  EXPECT_EQ(App().ddeOverrideTags, nullptr);
  EXPECT_EQ(GetDdeServerState().busy, 0);
}

// A person who always cancels the Print dialog.
void CancelPrint(HWND dialog) {
  PostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
}

size_t FilesIn(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST_F(DdeServer, PrintMinimizeAndClose) {
  const fs::path pages = home_ / "pages";
  fs::create_directories(pages);
  ASSERT_TRUE(
      WriteProfileString("windows", "device", ("Files,KRPLS,FILE:" + pages.string()).c_str()));
  PrintDialogResponder old = SetPrintDialogResponder(CancelPrint);
  WritePcx(In("P.PCX"), 30, 20);
  // The first print asks (and is cancelled), the next confirm themselves until
  // PrintOptions.
  (void)Request("Print(" + In("P.PCX") + ")");
  EXPECT_EQ(FilesIn(pages), 0u);
  EXPECT_EQ(Request("Print(" + In("P.PCX") + ")"), "0");
  const size_t printed = FilesIn(pages);
  EXPECT_GT(printed, 0u);
  EXPECT_EQ(Request("PrintOptions"), "0");
  (void)Request("Print(" + In("P.PCX") + ")");
  EXPECT_EQ(FilesIn(pages), printed);
  const std::optional<std::string> missing = Request("Print(" + In("NONE.PCX") + ")");
  ASSERT_TRUE(missing);
  EXPECT_LT(std::stoi(*missing), 0);
  SetPrintDialogResponder(old);

  EXPECT_EQ(Request("Minimize"), "0");
  EXPECT_TRUE(IsIconic(frame_));
  EXPECT_EQ(Request("Close"), "0");
  Pump();
  EXPECT_FALSE(IsWindow(frame_));
}

// Over the socket, from a client in another thread while the frame's loop runs here.
TEST_F(DdeServer, ClientsReachTheServerThroughItsSocket) {
  WritePcx(In("A.PCX"), 300, 200);
  app::SetProgressClock([] {
    static uint32_t ticks = 0;
    return ticks += app::kProgressRefreshTicks + 1;
  });
  std::atomic<bool> done{false};
  std::optional<std::string> registered, converted, refused, accented;
  std::vector<DdeClient::Notice> notices;
  std::vector<std::pair<std::string, std::string>> wild;
  std::thread client([&] {
    DdeClient dde;
    if (dde.Connect("Krelbo", "Request")) {
      registered = dde.Request("RegisterHandler(41)");
      converted = dde.Request("Convert(" + In("A.PCX") + "," + Out("A.BMP") + ")");
      accented = dde.Request("Browser(caf\xC3\xA9 \xE2\x82\xAC)");
      notices = dde.notices();
    }
    CONVCONTEXT context{};
    context.iCodePage = 850;
    DdeClient other;
    refused = other.Connect("Krelbo", "Request", &context) ? "accepted" : "refused";
    wild = DdeClient::WildConnect("", "Request");
    done = true;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < end) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  client.join();
  Pump();
  EXPECT_EQ(registered, "1");
  EXPECT_EQ(converted, "0");
  EXPECT_EQ(accented, "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(refused, "refused");
  EXPECT_EQ(wild, (std::vector<std::pair<std::string, std::string>>{{"Krelbo", "Request"}}));
  ASSERT_FALSE(notices.empty());
  for (const DdeClient::Notice& notice : notices) {
    EXPECT_EQ(notice.message, app::kMsgDdePercent);
    EXPECT_EQ(notice.window, 41u);
    EXPECT_LE(notice.wParam, 100u);
  }
  // The client went: its handler is gone with it.
  EXPECT_EQ(App().ddeHandlerWindow, kNoWindow);
}

}  // namespace
}  // namespace krpls::interop
