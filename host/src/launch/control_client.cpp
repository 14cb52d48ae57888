#include "launch/control_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace zemko::launch {
namespace {

struct EasyCloser {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListCloser {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A loopback answer that takes longer than this is from a gateway that hangs.
constexpr long kCallTimeoutMs = 5000;

void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t receive(char* data, size_t size, size_t count, void* user) {
  auto* text = static_cast<std::string*>(user);
  const std::size_t length = size * count;
  // Returning less than was given ends the transfer with an error.
  if (text->size() + length > kControlAnswerLimit) return 0;
  text->append(data, length);
  return length;
}

}  // namespace

ControlAnswer control_call(const gateway::GatewayEndpoint& gateway, const char* method,
                           const std::string& path, const std::optional<Json>& body) {
  ensure_curl();
  std::unique_ptr<CURL, EasyCloser> easy(curl_easy_init());
  if (!easy) throw ControlUnreachable("the gateway's control call could not be made");
  const std::string url = "http://" + gateway.address + path;
  const std::string authorization = "Authorization: Bearer " + gateway.api_key;
  const std::string sent = body ? body->dump() : std::string();
  curl_slist* list = curl_slist_append(nullptr, authorization.c_str());
  if (body) list = curl_slist_append(list, "Content-Type: application/json");
  std::unique_ptr<curl_slist, ListCloser> headers(list);
  std::string received;
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kCallTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  if (body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, sent.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(sent.size()));
  }
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK)
    throw ControlUnreachable(std::string("gateway_not_running: the gateway did not answer ") +
                             method + " " + path + ": " + curl_easy_strerror(code));
  ControlAnswer answer;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = Json::parse(received, nullptr, false);
  if (answer.body.is_discarded()) answer.body = nullptr;
  return answer;
}

}  // namespace zemko::launch
