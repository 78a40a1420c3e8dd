// The OLE server: the embedding switch at start-up, and a client in another process
// talking to the server's socket.
#include "app/ole_server.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/clipboard.h"
#include "app/frame_files.h"
#include "platform/olesvr.h"
#include "platform/registry.h"
#include "tests/app/image_window_fixture.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/ole_client.h"

namespace krpls::app {
namespace {

using testkit::OleClient;

// InitOleServer edits the argument list in place. It takes out the switch, matched as a whole word
// in either case, and the word right after it, which becomes the link document. From krpls
// -embedding a.pcx b.pcx, the link is a.pcx and krpls b.pcx remains.
TEST(OleServerSwitch, TheEmbeddingSwitchLeavesTheCommandLine) {
  const struct {
    std::vector<std::string> args;
    int embedded;
    const char* link;
    std::vector<std::string> rest;
  } cases[] = {
      {{"krpls", "/EMBEDDING"}, 1, "", {"krpls"}},
      {{"krpls", "-Embedding", "/tmp/pic.pcx"}, 1, "/tmp/pic.pcx", {"krpls"}},
      {{"krpls", "-embedding", "a.pcx", "b.pcx"}, 1, "a.pcx", {"krpls", "b.pcx"}},
      {{"krpls", "pic.pcx"}, 0, "", {"krpls", "pic.pcx"}},
      {{"krpls", "/EMBEDDINGS"}, 0, "", {"krpls", "/EMBEDDINGS"}},
      {{"krpls"}, 0, "", {"krpls"}},
  };
  for (const auto& c : cases) {
    // A copy, because the call changes the list and the failure messages still need the original
    // words.
    std::vector<std::string> args = c.args;
    EXPECT_EQ(InitOleServer(HINSTANCE{1}, &args, SW_SHOWNORMAL), 1) << c.args.back();
    EXPECT_EQ(GetOleServerState().embedded, c.embedded) << c.args.back();
    EXPECT_EQ(GetOleServerState().linkDocument, c.link) << c.args.back();
    EXPECT_EQ(args, c.rest) << c.args.back();
    ASSERT_NE(GetOleServerRecord(), nullptr);
    // An embedded start records 0, which is SW_HIDE, in place of the show command passed in.
    EXPECT_EQ(GetOleServerRecord()->showCommand, c.embedded ? 0 : SW_SHOWNORMAL);
    // Each round takes its server down again, so the next case registers from the start.
    EXPECT_EQ(RevokeOleServer(), 1);
  }
}

TEST(OleServerSwitch, TheClassIsRegisteredAtEveryStart) {
  std::vector<std::string> args = {"krpls"};
  ASSERT_EQ(InitOleServer(HINSTANCE{1}, &args, SW_SHOWNORMAL), 1);
  std::string value;
  EXPECT_EQ(RegQueryValue(HKEY_CLASSES_ROOT, "KRPLS", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, "Krelbo Image");
  EXPECT_EQ(RegQueryValue(HKEY_CLASSES_ROOT, "KRPLS\\protocol\\StdFileEditing\\RequestDataFormats",
                          &value),
            ERROR_SUCCESS);
  EXPECT_EQ(value, "Native, CF_METAFILEPICT, CF_DIB, CF_BITMAP");
  // The key is written in lower case here, as registry key names ignore case.
  EXPECT_EQ(RegQueryValue(HKEY_CLASSES_ROOT, "krpls\\SHELL\\print\\command", &value),
            ERROR_SUCCESS);
  EXPECT_NE(value.find(" %1 PRN"), std::string::npos);
  EXPECT_EQ(RevokeOleServer(), 1);
}

class OleServerTest : public ImageWindowTest {
 protected:
  // A frame started with these words in place of the fixture's.
  void Restart(const std::vector<std::string>& words) {
    // Cleared before the new start, so that boxes recorded afterwards come from the restart and
    // not from the fixture's first frame.
    ResetRecordedMessageBoxes();
    // The old frame is destroyed and ended before another starts, and frame_ then names the new
    // one for the rest of the test.
    DestroyWindow(frame_);
    EndFrame();
    std::vector<const char*> args;
    // These pointers borrow from words, which has to outlive the StartFrame call.
    for (const std::string& w : words) args.push_back(w.c_str());
    frame_ = StartFrame(HINSTANCE{1}, args, SW_SHOWNORMAL);
    ASSERT_NE(frame_, kNoWindow);
    Pump();
  }
  // Runs the script as the client while this process answers. The last callback serves the socket
  // and pumps messages; without it the client's requests would get no reply. The script works in
  // another process, so its findings come back only as the returned lines, and the checks are made
  // on those.
  std::vector<std::string> RunClient(
      const std::function<std::vector<std::string>(OleClient&)>& script) {
    EXPECT_TRUE(fs::exists(OleServerSocketPath(kOleClassName)))
        << OleServerSocketPath(kOleClassName);
    return testkit::RunOleClient(OleServerSocketPath(kOleClassName), script, [] {
      ServeOleClients();
      (void)PumpWaitingMessages();
    });
  }
};

TEST_F(OleServerTest, AnEmbeddingStartRunsNoCommandLine) {
  Restart({"krpls", "/EMBEDDING"});
  EXPECT_EQ(GetOleServerState().embedded, 1);
  EXPECT_TRUE(MdiChildren(view::Frame().mdiClientWindow).empty());
  EXPECT_TRUE(RecordedMessageBoxes().empty());
}

TEST_F(OleServerTest, TheSwitchWithAPathOpensThatFileAsTheObject) {
  const std::string path = Sample("linked.pcx");
  Restart({"krpls", "-Embedding", path});
  EXPECT_EQ(GetOleServerState().linkDocument, path);
  ASSERT_EQ(MdiChildren(view::Frame().mdiClientWindow).size(), 1u);
  engine::Document* doc = engine::GetActiveDocument();
  ASSERT_NE(doc, nullptr);
  // The flag marks the opened file as the embedded object and not as an ordinary picture.
  EXPECT_TRUE(engine::TestDocumentFlags(doc, kDocumentOle));
  // The document registered at start-up is the client's object.
  const std::vector<std::string> lines = RunClient([](OleClient& c) {
    return std::vector<std::string>{std::to_string(c.Request("OBJECT").status),
                                    c.Request("QUERY StdFileEditing").Text()};
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"0", "1"}));
}

TEST_F(OleServerTest, AClientInAnotherProcessGetsTheObjectsFormatsAndData) {
  WriteBandedBmp(home_ / "true.bmp", 4, 3);
  ASSERT_NE(Open((home_ / "true.bmp").string()), kNoWindow);
  const std::vector<std::string> lines = RunClient([](OleClient& c) {
    std::vector<std::string> out;
    out.push_back(std::to_string(c.Request("EDIT").status));
    unsigned previous = 0;
    std::string formats;
    // Each reply is the format to ask from next, beginning and ending with 0. The expected chain
    // takes seven requests, so the limit of 8 leaves room for it and still stops a chain that
    // never ends.
    for (int i = 0; i < 8; ++i) {
      previous = unsigned(std::stoul(c.Request("ENUM " + std::to_string(previous)).Text()));
      formats += std::to_string(previous) + ",";
      if (!previous) break;
    }
    out.push_back(formats);
    // These formats have registered names, so their numbers are asked for and not written into the
    // test.
    for (const char* name : {"Native", "OwnerLink", "ObjectLink"})
      out.push_back(c.Request(std::string("FORMAT ") + name).Text());
    testkit::OleReply dib = c.Request("GETDATA 8");
    uint32_t size = 0, used = 0;
    // In the bitmap header the size is at byte 0 and the count of colours used at byte 32. A reply
    // shorter than the header leaves both at 0 and fails the check below.
    if (dib.bytes.size() >= 40) {
      std::memcpy(&size, dib.bytes.data(), 4);
      std::memcpy(&used, dib.bytes.data() + 32, 4);
    }
    out.push_back(std::to_string(dib.status) + " " + std::to_string(size) + " " +
                  std::to_string(used) + " " + std::to_string(dib.bytes.size()));
    out.push_back(std::to_string(c.Request("DOVERB 1 1 1").status));
    out.push_back(std::to_string(c.Request("SETDATA 9 0").status));
    out.push_back(c.Request("QUERY Something").Text());
    out.push_back(c.Request("QUERY stdfileediting").Text());
    // out[2] is the number of Native, since the EDIT status and the format list were pushed before
    // it. A line added ahead of it would shift this index and those checked below.
    testkit::OleReply native = c.Request("GETDATA " + out[2]);
    out.push_back(std::to_string(native.status) + " " + std::to_string(native.bytes.size() > 0));
    return out;
  });
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "0");
  const std::string& native = lines[2];
  const std::string& ownerLink = lines[3];
  const std::string& objectLink = lines[4];
  // The fixed numbers are the standard clipboard formats: 3 is CF_METAFILEPICT, 8 is CF_DIB and 2
  // is CF_BITMAP, in the order that the registry entry lists them.
  EXPECT_EQ(lines[1], native + "," + ownerLink + ",3,8,2," + objectLink + ",0,");
  // 24 bits: a 40-byte header, no colours, no table, rows of 12 bytes.
  EXPECT_EQ(lines[5], "0 40 0 " + std::to_string(40 + 12 * 3));
  // The verb and the SETDATA request must come back with these nonzero statuses, while the
  // requests that succeed give 0.
  EXPECT_EQ(lines[6], "40");
  EXPECT_EQ(lines[7], "12");
  EXPECT_EQ(lines[8], "0");
  EXPECT_EQ(lines[9], "1");
  EXPECT_EQ(lines[10], "0 1");
}

TEST_F(OleServerTest, AnEightBitObjectHasAFullColourTable) {
  ASSERT_NE(Open(Sample("eight.pcx")), kNoWindow);
  // Read on this side beforehand, because the expected size depends on the document held by the
  // server.
  const int32_t width = engine::GetActiveDocument()->width;
  const int32_t height = engine::GetActiveDocument()->height;
  const std::vector<std::string> lines = RunClient([](OleClient& c) {
    (void)c.Request("EDIT");
    testkit::OleReply dib = c.Request("GETDATA 8");
    uint32_t used = 0;
    if (dib.bytes.size() >= 40) std::memcpy(&used, dib.bytes.data() + 32, 4);
    return std::vector<std::string>{std::to_string(used), std::to_string(dib.bytes.size())};
  });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "256");
  // The table is 256 entries of 4 bytes, thus 1024. Rows of a DIB are padded to a multiple of 4
  // bytes, so 5 pixels of 8 bits would take 8.
  EXPECT_EQ(lines[1], std::to_string(40 + 1024 + DibRowBytes(width, 8) * uint32_t(height)));
}

}  // namespace
}  // namespace krpls::app

namespace krpls::app {
namespace {

int clientCalls = 0;
int lastNotification = -1;
// A plain function serves as the client's callback and cannot capture anything, so it leaves its
// count and the last notification in the globals above.
int CountCall(OLECLIENT*, int notification, void*) {
  ++clientCalls;
  lastNotification = notification;
  return 1;
}

TEST_F(OleServerTest, SaveOfTheEmbeddedImageUpdatesTheClient) {
  const std::string path = Sample("embedded.pcx");
  ASSERT_NE(Open(path), kNoWindow);
  const auto before = fs::last_write_time(path);
  engine::Document* doc = engine::GetActiveDocument();
  engine::SetDocumentFlags(doc, kDocumentOle);
  OleDocRecord* record = GetOleServerRecord()->document;
  OLECLIENT client{CountCall, nullptr};
  void* object = nullptr;
  // This ties the client to the document inside this process, without the socket, so a
  // notification arrives directly in CountCall.
  ASSERT_EQ(record->methods->getObject(record, "", &object, &client), OLE_OK);
  view::GetActiveView()->flags[0] |= view::kViewModified;
  // Reset after getObject, so that only calls caused by the save are counted.
  clientCalls = 0;
  SendMessage(frame_, WM_COMMAND, kCmdSave, 0);
  EXPECT_EQ(view::GetAppState()->saveSucceeded, 1);
  EXPECT_EQ(clientCalls, 1);
  EXPECT_EQ(lastNotification, OLE_CHANGED);
  EXPECT_FALSE(view::GetActiveView()->flags[0] & view::kViewModified);
  // The save went to the client: the view is no longer modified, yet the file on disk was not
  // written.
  EXPECT_EQ(fs::last_write_time(path), before);
  EXPECT_EQ(view::GetAppState()->queuedKinds[view::GetAppState()->queueCount - 1], 8);
}

// The embedded picture's window closes: the client's document is revoked with it.
TEST_F(OleServerTest, ClosingTheEmbeddedImageRevokesItsDocument) {
  Restart({"krpls", "-Embedding", Sample("linked.pcx")});
  ASSERT_EQ(MdiChildren(view::Frame().mdiClientWindow).size(), 1u);
  ASSERT_TRUE(engine::TestDocumentFlags(engine::GetActiveDocument(), kDocumentOle));
  // The record is kept across the close. It stays readable afterwards, and only its handle is
  // emptied.
  OleDocRecord* record = GetOleServerRecord()->document;
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->handle, LHSERVERDOC{});
  SendMessage(frame_, WM_COMMAND, kCmdClose, 0);
  Pump();
  EXPECT_TRUE(MdiChildren(view::Frame().mdiClientWindow).empty());
  EXPECT_EQ(record->handle, LHSERVERDOC{});
}

TEST_F(OleServerTest, TheOpenDialogOfAnEmbeddingServerHasNoBrowser) {
  SetDialogResources(resources::DialogTemplates());
  for (int16_t embedded : {0, 1}) {
    GetOleServerState().embedded = embedded;
    bool browser = false;
    testkit::DialogScript script;
    // The step is set up before the command is sent, because the dialog runs inside SendMessage.
    // It must also press Cancel, or the call would not return.
    script.Then([&](HWND d) {
      browser = IsWindowEnabled(GetDlgItem(d, 1025));
      testkit::PressButton(d, IDCANCEL);
    });
    SendMessage(frame_, WM_COMMAND, 100, 0);
    EXPECT_EQ(browser, embedded == 0);
  }
  // The state is shared by the whole process, so it is put back for the tests that follow.
  GetOleServerState().embedded = 0;
}

}  // namespace
}  // namespace krpls::app

namespace krpls::app {
namespace {

// Two file names could be read as a conversion from a.pcx to b.bmp. With the switch in front, the
// program must instead end with the usage exit code and a message that speaks of an OLE client.
TEST(OleServerStart, AnEmbeddingStartWithoutADisplayIsNoConversion) {
  testkit::TempDir home("krpls_embed_");
  std::string output;
  EXPECT_EQ(testkit::RunProgram(home, {"-Embedding", "a.pcx", "b.bmp"}, &output), kExitUsage);
  EXPECT_NE(output.find("OLE client"), std::string::npos) << output;
}

}  // namespace
}  // namespace krpls::app
