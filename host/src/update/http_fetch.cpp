/*
 * Performs one blocking HTTP GET with libcurl on the calling thread. http_get creates the handle
 * and configure sets it up; during the transfer curl calls receive for each piece of the body,
 * which feeds both the caller's callback and the collected body through the shared Transfer. Once
 * a status has arrived the result is an HttpResponse, even if the body then broke off; without one
 * it is a Failure.
 */
#include "update/http_fetch.h"

#include <curl/curl.h>

#include <map>
#include <memory>
#include <mutex>

#include "update/received_body.h"

namespace zemko::update {
namespace {

struct EasyCloser {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListCloser {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Global set-up must not race between threads; call_once makes concurrent first callers wait until
// it is done.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* easy;
  ReceivedBody body;
  const ChunkCallback* on_chunk;
  // Set at the first piece, so that the body is told the expected length at most once.
  bool sized = false;
};

// Curl reports -1 when the server gave no length, as with a chunked reply; 0 is a real length and
// is returned as such.
std::optional<std::uint64_t> announced_length(CURL* easy) {
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

// Curl's write callback, run inside curl_easy_perform. It must return the full byte count: any
// smaller number makes curl abort the transfer with a write error.
size_t receive(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view chunk(data, size * count);
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  const auto total = announced_length(transfer->easy);
  if (!transfer->sized && total) transfer->body.expect(*total);
  transfer->sized = true;
  // The callback sees successful bodies only. The text of a 404 page skips it but is still
  // appended to the body below.
  if (*transfer->on_chunk && status >= 200 && status <= 299) (*transfer->on_chunk)(chunk, total);
  transfer->body.append(chunk);
  return chunk.size();
}

std::string error_text(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail[0] != '\0') text += std::string(": ") + detail;
  return text;
}

void configure(CURL* easy, const HttpRequest& request, curl_slist* headers, Transfer& transfer,
               char* error_buffer) {
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, request.user_agent.c_str());
  // A manifest or a download from outside may name no scheme other than these.
  const char* protocols = request.https_only ? "https" : "http,https";
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects have their own list: with https_only, a redirect from https to http fails instead of
  // being followed.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from using signals for timeouts, which would be unsafe in a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  if (!request.ca_bundle_file.empty())
    curl_easy_setopt(easy, CURLOPT_CAINFO, request.ca_bundle_file.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receive);
  // Curl stores this pointer and the error buffer's without copying, so both objects must outlive
  // the transfer.
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
}

}  // namespace

Result<HttpResponse> http_get(const HttpRequest& request, const ChunkCallback& on_chunk) {
  ensure_curl();
  std::unique_ptr<CURL, EasyCloser> easy(curl_easy_init());
  if (!easy) return Failure{"failed to create an HTTP client"};
  std::unique_ptr<curl_slist, ListCloser> headers(
      curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  Transfer transfer{easy.get(), ReceivedBody(request.hash_body), &on_chunk};
  // Zeroed so that error_text finds an empty string when curl writes no detail.
  char error_buffer[CURL_ERROR_SIZE] = {};
  configure(easy.get(), request, headers.get(), transfer, error_buffer);
  const CURLcode code = curl_easy_perform(easy.get());
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  // Status 0 means no HTTP response came at all, for instance because the name lookup, connection
  // or TLS handshake failed.
  if (status == 0)
    return Failure{"error sending request for url (" + request.url +
                   "): " + error_text(code, error_buffer)};
  auto body = transfer.body.finish();
  HttpResponse response{status, std::move(body.text), std::nullopt, body.hash};
  // A download cut off halfway can still carry status 200, so callers must check body_error as
  // well as the status.
  if (code != CURLE_OK)
    response.body_error = "error reading the response body: " + error_text(code, error_buffer);
  return response;
}

// Gives "404 Not Found" for a listed code and the bare number, such as "299", for one that is not
// in the table.
std::string status_text(long status) {
  static const std::map<long, const char*> kReasons{
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {511, "Network Authentication Required"},
  };
  auto found = kReasons.find(status);
  return std::to_string(status) + (found == kReasons.end() ? "" : std::string(" ") + found->second);
}

}  // namespace zemko::update
