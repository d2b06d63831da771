// HTTP requests against a server on the loopback address.
#include "platform/http.h"

#include "loopback_server.h"

#include <gtest/gtest.h>

namespace tarn::platform {
namespace {

TEST(Http, AnErrorStatusKeepsItsBody) {
  testing::LoopbackServer server(404, "no such update");
  const HttpResponse response = httpRequest("GET", server.url("/api/updates/lite/linux"), "", 5000);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "no such update");
  EXPECT_EQ(response.error, "");
  const auto requests = server.received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /api/updates/lite/linux HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("User-Agent: Tarn Orrery\r\n"), std::string::npos);
  // No body, no content type.
  EXPECT_EQ(requests[0].find("Content-Type"), std::string::npos) << requests[0];
}

TEST(Http, ABodyGoesAsJson) {
  testing::LoopbackServer server(200, "{}");
  const HttpResponse response = httpRequest("POST", server.url("/in"), R"({"a":1})", 5000);
  EXPECT_EQ(response.status, 200);
  const auto requests = server.received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("POST /in HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(requests[0].substr(requests[0].size() - 7), R"({"a":1})");
}

// Redirects are followed only to https addresses: a reply that sends the
// request to a plain http address ends it there, unanswered.
TEST(Http, ARedirectToPlainHttpIsNotFollowed) {
  testing::LoopbackServer plain(200, "forged update");
  const std::string target = plain.url("/api/updates/lite/linux");
  testing::LoopbackServer redirecting(302, "", 1, 0, "Location: " + target + "\r\n");
  const HttpResponse response = httpRequest("GET", redirecting.url("/"), "", 5000);
  EXPECT_EQ(response.status, 0);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.error, "the request was sent on to an address that isn't https: " + target);
  EXPECT_EQ(redirecting.connections(), 1);
  EXPECT_EQ(plain.connections(), 0);
}

TEST(Http, BadAddressesMakeNoConnection) {
  testing::LoopbackServer server(200, "never");
  const std::string port = server.url("").substr(std::string("http://127.0.0.1").size());
  const std::string longHost = "http://" + std::string(256, 'h') + port + "/";
  const std::string longPath = server.url("/" + std::string(2047, 'p'));
  for (const std::string& url :
       {"127.0.0.1" + port + "/x", longHost, longPath, std::string("ftp://127.0.0.1/x"),
        std::string(""), std::string("http://")}) {
    const HttpResponse response = httpRequest("GET", url, "", 2000);
    EXPECT_EQ(response.status, 0) << url;
    EXPECT_EQ(response.error, "bad URL: " + url);
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(Http, ALongBodyIsCutJustPastFourMebibytes) {
  std::string body(10u << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = char('a' + i % 23);
  testing::LoopbackServer server(200, body);
  const HttpResponse response = httpRequest("GET", server.url("/big"), "", 20000);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.error, "");
  EXPECT_GT(response.body.size(), kHttpBodyLimit);
  EXPECT_LE(response.body.size(), kHttpBodyLimit + 512 * 1024);
  EXPECT_EQ(response.body, body.substr(0, response.body.size()));
}

TEST(Http, TheTimeOutBoundsTheWholeRequest) {
  // Every byte comes well within the time-out, but the whole body would take
  // twelve times as long: only a bound on the whole request ends it.
  testing::LoopbackServer server(200, std::string(40, 's'), 1, 300);
  const HttpResponse response = httpRequest("GET", server.url("/slow"), "", 1000);
  EXPECT_EQ(response.status, 200);
  EXPECT_LT(response.body.size(), 40u);
  EXPECT_EQ(response.error, "");
}

TEST(Http, NobodyListeningGivesTheRequestsCode) {
  // A port that was just free: connecting is refused at once.
  int port = 0;
  {
    testing::LoopbackServer probe(200, "", 0);
    port = std::stoi(probe.url("").substr(std::string("http://127.0.0.1:").size()));
  }
  const HttpResponse response =
      httpRequest("GET", "http://127.0.0.1:" + std::to_string(port) + "/", "", 2000);
  EXPECT_EQ(response.status, 0);
  EXPECT_EQ(response.error, "the request failed (7)"); // could not connect
  EXPECT_EQ(response.body, "");
}

} // namespace
} // namespace tarn::platform
