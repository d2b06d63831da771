#pragma once
// The packaging tool's command line: making certificates, packing, verifying
// and showing a certificate's public key.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "script/package/certificate.h"
#include "script/package/secret.h"

namespace tarn::sign {

// Option name with its leading "--" to value; absent options read as empty.
using Options = std::map<std::string, std::string>;

// Runs one command; returns the exit code: 0 done, 1 a reported failure,
// 2 usage.
int main(int argc, const char* const* argv);

// Writes the usage text, with where passwords may come from, to the standard
// error stream; returns 2.
int usage();
// Writes "tarnx-sign: " and the message to the standard error stream;
// returns 1.
int fail(std::string_view message);

const std::string& option(const Options& options, const std::string& name);

// Opens the certificate named by "--cert" with the password of the options;
// reports its own failures.
bool loadCertificate(const Options& options, pkg::Publisher& publisher, pkg::Secret& secretKey);

// The password from the first of: "--password-file" (a file, or "-" for the
// standard input, without its final line break), "--password", the
// environment variable TARNX_SIGN_PASSWORD, a prompt when the standard input
// is a terminal (typed `twice` when a new certificate is made), else empty.
// No value after a failure, which has been reported.
std::optional<std::string> password(const Options& options, bool twice);

// The whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// The whole file, or no value when it cannot be read.
std::optional<std::string> readFileChecked(const std::filesystem::path& path);

// Writes the file whole or not at all: a temporary file beside it, then a
// rename over the target. True when every byte reached the disk.
bool writeFile(const std::filesystem::path& path, std::string_view bytes);

std::filesystem::path toPath(std::string_view utf8);
std::string toUtf8(const std::filesystem::path& path);

} // namespace tarn::sign
