#pragma once
// The update client: asks the update server what the newest version of this
// edition is, accepts the answer only when the server's Ed25519 key signed
// it, and compares the offered version with the running one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::updates {

inline constexpr std::string_view kRunningVersion = "1.0.6";
inline constexpr std::string_view kTagLine = "tarn-update-v1\n"; // signed ahead of the payload
inline constexpr int kRequestTimeoutMs = 8000;

struct Update {
  std::string version;
  std::string date;
  std::vector<std::string> notes;
  std::string download;
};

struct UpdateCheck {
  int status = 2; // 0 up to date, 1 newer version available, 2 the check failed
  std::optional<Update> update;
  std::string error;
};

struct ReplyCheck {
  bool ok = false;
  std::optional<Update> latest;
};

// One check with this build's server, key and channel.
UpdateCheck fetchUpdate();
UpdateCheck requestUpdate(const std::string& base, const std::string& publicKey,
                          const std::string& channel, const std::string& platform,
                          const std::string& runningVersion, int timeoutMs);
ReplyCheck verifyUpdateReply(std::string_view body, const std::string& publicKey,
                             const std::string& channel, const std::string& platform,
                             std::string* error = nullptr);

bool isNewerVersion(std::string_view a, std::string_view b);
// Digits and dots up to the first other character; a component past 32 bits
// saturates.
std::vector<int> parseVersion(std::string_view text);
// Standard alphabet; "=" and white space are skipped wherever they are, any
// other character makes the result empty.
std::string decodeBase64(std::string_view text);
std::string_view platformWord();
// This build's settings.
std::string_view updateBase();
std::string_view updateChannel();

} // namespace tarn::updates
