#include "platform/http.h"

#include "platform/curl_library.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace tarn::platform {

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t bytes = size * count;
  // The chunk that crosses the limit stays whole; nothing after it is read.
  if (body->size() > kHttpBodyLimit) return 0;
  body->append(data, bytes);
  return bytes;
}

// Scheme http or https, a host of at most 255 characters and a path of at
// most 2047, or no request at all.
bool acceptableUrl(const std::string& url) {
  CURLU* parts = curl_url();
  if (!parts) return false;
  bool ok = curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  char* path = nullptr;
  ok = ok && curl_url_get(parts, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
       curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
       curl_url_get(parts, CURLUPART_PATH, &path, 0) == CURLUE_OK;
  if (ok) {
    const std::string s = scheme;
    ok = (s == "http" || s == "https") && *host && std::strlen(host) <= kHttpHostLimit &&
         std::strlen(path) <= kHttpPathLimit;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(path);
  curl_url_cleanup(parts);
  return ok;
}

std::string failed(CURLcode code) {
  return "the request failed (" + std::to_string(int(code)) + ")";
}

} // namespace

HttpResponse httpRequest(const std::string& method, const std::string& url, const std::string& body,
                         int timeoutMs) {
  HttpResponse response;
  if (!loadCurl(&response.error)) return response;
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // A scheme-less address would otherwise be guessed at.
  if (url.find("://") == std::string::npos || !acceptableUrl(url)) {
    response.error = "bad URL: " + url;
    return response;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    response.error = failed(CURLE_FAILED_INIT);
    return response;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tarn Orrery");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may not leave the encrypted road: what it leads to is read
  // only over https.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // One bound for resolving, connecting, sending and receiving together.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeoutMs > 0 ? timeoutMs : 1));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);

  curl_slist* headers = nullptr;
  if (!body.empty()) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  }
  if (method != (body.empty() ? "GET" : "POST"))
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The address itself is http or https, so a protocol refused can only be
  // that of a redirect; the effective address is where it led.
  char* redirect = nullptr;
  if (code == CURLE_UNSUPPORTED_PROTOCOL &&
      curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &redirect) == CURLE_OK && redirect &&
      url != redirect) {
    // The answer that asked for the refused redirect is no answer.
    response.body.clear();
    response.error =
        std::string("the request was sent on to an address that isn't https: ") + redirect;
  } else if (code == CURLE_WRITE_ERROR && response.body.size() > kHttpBodyLimit) {
    response.status = int(status); // cut on purpose
  } else if (code != CURLE_OK) {
    if (status == 0) {
      response.body.clear();
      response.error = failed(code);
    }
    // A failure while the body arrived keeps the status and what was read.
    response.status = int(status);
  } else {
    response.status = int(status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return response;
}

} // namespace tarn::platform
