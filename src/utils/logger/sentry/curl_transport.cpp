/*
 * Sends one HTTP POST per call on a fresh libcurl handle and hands back the status and headers;
 * the body is thrown away. A transfer that fails becomes an Error, while a completed one is
 * returned whatever its status, so a 429 or 500 arrives as a normal response. post() keeps nothing
 * between calls, and the factory runs libcurl's global set-up before it hands out a transport.
 */
#include <curl/curl.h>

#include <cctype>
#include <mutex>

#include "utils/logger/sentry/transport.h"

namespace velmora::logger::sentry {
namespace {

// libcurl treats a return value other than the bytes offered as a write error, and without a
// callback it would print the body on standard output.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// libcurl calls this once per header line, and a status line, having no colon, is skipped.
// "Retry-After: 60\r\n" is stored as "retry-after" with the value "60"; a name that comes twice
// keeps its last value.
size_t collectHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(user);
  std::string_view line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    (*headers)[name] = std::string(value);
  }
  return size * count;
}

class CurlTransport : public HttpTransport {
 public:
  Result<HttpResponse> post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                            std::chrono::seconds timeout) override {
    CURL* curl = curl_easy_init();
    if (!curl) return velmora::Error("can't create an HTTP request");
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    HttpResponse response;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps only this pointer, so the body must outlive the transfer. The explicit size
    // below lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
    // Keeps libcurl from using signals for timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
      return velmora::Error(std::string("HTTP request failed: ") + (errorText[0] ? errorText : curl_easy_strerror(rc)));
    }
    return response;
  }
};

}  // namespace

std::shared_ptr<HttpTransport> curlTransport() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_shared<CurlTransport>();
}

}  // namespace velmora::logger::sentry
