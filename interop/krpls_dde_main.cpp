// krpls-dde: talks to the DDE server of a running krpls from scripts and other programs.
//
//   krpls-dde [options] ITEM...      requests each item in one conversation and prints
//                                    each reply on a line of its own
//   krpls-dde --wild [SERVICE [TOPIC]]  lists the (service, topic) pairs, one a line
//
// Exit status: 0 when every item answered with data, 1 when one did not, 2 for a usage
// error, 3 when no conversation could be started.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dde_client.h"

namespace {

using krpls::platform::CONVCONTEXT;
using krpls::platform::DdeClient;

constexpr int kExitOk = 0;
constexpr int kExitNoData = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoConversation = 3;

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: krpls-dde [options] ITEM...\n"
      "       krpls-dde --wild [SERVICE [TOPIC]]\n"
      "  --service NAME     the service (default Krelbo)\n"
      "  --topic NAME       the topic (default Request)\n"
      "  --context F,C,P,L,S  a conversation context: flags, country, code page,\n"
      "                     language and security\n"
      "  --timeout SECONDS  how long to wait for each reply (default 120)\n"
      "  --notices N        after the items, wait for N notices and print each as\n"
      "                     \"notice MESSAGE WPARAM WINDOW\"\n",
      out);
}

bool ParseNumber(const char* text, long* value) {
  char* end = nullptr;
  *value = std::strtol(text, &end, 10);
  return end != text && *end == '\0';
}

bool ParseContext(const char* text, CONVCONTEXT* context) {
  long values[5];
  std::string rest = text;
  for (long& value : values) {
    const size_t comma = rest.find(',');
    const std::string field = rest.substr(0, comma);
    if (!ParseNumber(field.c_str(), &value)) return false;
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
  }
  context->wFlags = static_cast<uint16_t>(values[0]);
  context->wCountryID = static_cast<uint16_t>(values[1]);
  context->iCodePage = static_cast<int16_t>(values[2]);
  context->dwLangID = static_cast<uint32_t>(values[3]);
  context->dwSecurity = static_cast<uint32_t>(values[4]);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string service = "Krelbo";
  std::string topic = "Request";
  CONVCONTEXT context{};
  bool hasContext = false;
  long timeoutSeconds = 120;
  long notices = 0;
  bool wild = false;
  std::vector<std::string> items;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help") {
      PrintUsage(stdout);
      return kExitOk;
    }
    if (arg == "--wild") {
      wild = true;
    } else if (arg == "--service" && hasValue) {
      service = argv[++i];
    } else if (arg == "--topic" && hasValue) {
      topic = argv[++i];
    } else if (arg == "--context" && hasValue) {
      if (!ParseContext(argv[++i], &context)) {
        PrintUsage(stderr);
        return kExitUsage;
      }
      hasContext = true;
    } else if (arg == "--timeout" && hasValue) {
      if (!ParseNumber(argv[++i], &timeoutSeconds) || timeoutSeconds <= 0) {
        PrintUsage(stderr);
        return kExitUsage;
      }
    } else if (arg == "--notices" && hasValue) {
      if (!ParseNumber(argv[++i], &notices) || notices < 0) {
        PrintUsage(stderr);
        return kExitUsage;
      }
    } else if (arg.rfind("--", 0) == 0) {
      PrintUsage(stderr);
      return kExitUsage;
    } else {
      items.push_back(arg);
    }
  }
  if (wild) {
    const std::string wildService = items.size() > 0 ? items[0] : std::string();
    const std::string wildTopic = items.size() > 1 ? items[1] : std::string();
    for (const auto& [svc, top] : DdeClient::WildConnect(wildService, wildTopic))
      std::printf("%s %s\n", svc.c_str(), top.c_str());
    return kExitOk;
  }
  if (items.empty() && notices == 0) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  DdeClient client;
  if (!client.Connect(service, topic, hasContext ? &context : nullptr)) {
    // A busy server refuses conversations as it refuses items.
    std::fprintf(stderr,
                 "krpls-dde: no conversation with %s on %s (none serves it, it refuses the "
                 "context, or it is busy until a dialog is answered)\n",
                 service.c_str(), topic.c_str());
    return kExitNoConversation;
  }
  int status = kExitOk;
  const int timeoutMs = static_cast<int>(timeoutSeconds * 1000);
  for (const std::string& item : items) {
    std::optional<std::string> reply = client.Request(item, timeoutMs);
    if (!reply) {
      status = kExitNoData;
      std::fprintf(stderr, "krpls-dde: %s: no data (not done, or busy until a dialog is answered)\n",
                   item.c_str());
      std::fputs("\n", stdout);
    } else {
      std::printf("%s\n", reply->c_str());
    }
    std::fflush(stdout);
  }
  while (static_cast<long>(client.notices().size()) < notices && client.WaitForNotice(timeoutMs)) {
  }
  for (const DdeClient::Notice& notice : client.notices())
    std::printf("notice %u %u %u\n", notice.message, notice.wParam, notice.window);
  return status;
}
