#pragma once
// One blocking HTTP or HTTPS request: certificates verified, the proxy from
// the environment, the time-out bounding the whole request.
#include <string>

namespace tarn::platform {

inline constexpr std::size_t kHttpBodyLimit = 4194304; // read until the body exceeds 4 MiB
inline constexpr std::size_t kHttpHostLimit = 255;
inline constexpr std::size_t kHttpPathLimit = 2047;

struct HttpResponse {
  int status = 0;    // 0 when no response arrived
  std::string body;  // as received, cut just past the limit
  std::string error; // empty unless the request failed before a response
};

// `url` is a full address with "http" or "https"; `body`, when not empty, is
// sent as JSON.
HttpResponse httpRequest(const std::string& method, const std::string& url, const std::string& body,
                         int timeoutMs);

} // namespace tarn::platform
