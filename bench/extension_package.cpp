// Packing and verifying a 50 MB extension: mostly already-compressed
// pictures and sounds, some text data and a few scripts. The figure is MB/s
// of folder content. Opening a certificate (one Argon2id run of 64 MiB) is
// measured apart, since it costs the same for any folder.
#include "core/base/base64.h"
#include "script/package/certificate.h"
#include "script/package/crypto.h"
#include "script/package/format.h"
#include "script/package/reader.h"
#include "script/package/writer.h"
#include "script/sign/command_line.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>

namespace {

using namespace tarn;
using Files = std::map<std::string, std::string>;

// Built on the first call and shared by the benchmarks, keyed by path inside the extension. The
// generator's seed is fixed, so every run packs the same bytes and its figures can be compared.
const Files& extensionFolder() {
  static const Files files = [] {
    Files f;
    std::mt19937_64 rng(3);
    auto randomBytes = [&](std::size_t n) {
      std::string s(n, '\0');
      for (char& c : s)
        c = static_cast<char>(rng());
      return s;
    };
    f["manifest.json"] = R"({"id":"com.example.bench","name":"Bench","main":"main.js"})";
    for (int i = 0; i < 32; ++i)
      f["assets/picture" + std::to_string(i) + ".png"] = randomBytes(1200 * 1024);
    std::string table;
    // The shift binds before the comparison, so rows are added up to 10 MiB; a row has at most 16
    // bytes, so the table overshoots by at most 15.
    while (table.size() < 10u << 20)
      table += std::to_string(rng() % 100000) + ",frame,0.5\n";
    f["data/table.csv"] = table;
    std::string script;
    // Whole functions are appended until 64 KiB is reached, so the script is never cut inside one.
    // The comments and spacing give the minifier something to remove.
    for (int i = 0; script.size() < 64 * 1024; ++i)
      script += "// step " + std::to_string(i) + "\nfunction step" + std::to_string(i) +
                "(a, b) {\n  return a * " + std::to_string(i) + " + b; // scaled\n}\n";
    for (int i = 0; i < 3; ++i)
      f["lib/part" + std::to_string(i) + ".js"] = script;
    f["main.js"] = script;
    return f;
  }();
  return files;
}

// Counts contents before packing, without paths: 32 × 1,228,800 for the pictures, about 10,485,760
// for the table and four scripts of about 65,536, roughly 50.1 million bytes.
std::int64_t folderBytes() {
  std::int64_t n = 0;
  for (const auto& [path, content] : extensionFolder())
    n += static_cast<std::int64_t>(content.size());
  return n;
}

// A fresh key pair for each benchmark run; the publisher must carry the public half of the same
// key that signs.
struct Signer {
  pkg::Publisher publisher{"Bench", "Example", "", ""};
  pkg::Secret secretKey;
  Signer() {
    pkg::Secret seed(pkg::kSeedBytes);
    pkg::randomBytes(seed.data(), seed.size());
    secretKey = pkg::ed25519SecretKey(seed);
    // The secret key holds the seed first and the public key after it, so the tail is what gets
    // published.
    publisher.publicKey = core::base64Encode(secretKey.view().substr(pkg::kSeedBytes));
  }
};

void BM_PackSigned(benchmark::State& state) {
  Signer signer;
  // Argument 1 minifies the scripts and 0 leaves them, so the gap between the two runs is the
  // minifier's cost.
  const bool minify = state.range(0) != 0;
  std::string error;
  for (auto _ : state) {
    std::string bytes =
        pkg::writePackage(extensionFolder(), &signer.publisher, &signer.secretKey, error, minify);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * folderBytes());
}
BENCHMARK(BM_PackSigned)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_VerifySigned(benchmark::State& state) {
  Signer signer;
  std::string error;
  // Packed once before the loop, so the timing covers reading alone.
  const std::string bytes =
      pkg::writePackage(extensionFolder(), &signer.publisher, &signer.secretKey, error, true);
  for (auto _ : state) {
    pkg::Package p = pkg::readPackage(bytes);
    if (p.status != pkg::Package::Signed) state.SkipWithError(p.message.c_str());
    benchmark::DoNotOptimize(p.files.size());
  }
  state.SetBytesProcessed(state.iterations() * folderBytes());
}
BENCHMARK(BM_VerifySigned)->Unit(benchmark::kMillisecond);

// The tool's whole pack and verify, from a folder on disk to a file and back:
// the walk, reading, writing and the minifier's engine start-ups.
void BM_ToolPackAndVerify(benchmark::State& state) {
  namespace fs = std::filesystem;
  // mkdtemp writes the final name over the six X's, so the pattern has to be a writable string; it
  // is the real path afterwards.
  std::string pattern = (fs::temp_directory_path() / "tarnx-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  fs::path dir = pattern;
  for (const auto& [path, content] : extensionFolder()) {
    fs::create_directories((dir / "ext" / path).parent_path());
    // The temporary stream closes at the end of the statement, so each file is fully written
    // before the tool reads it.
    std::ofstream(dir / "ext" / path, std::ios::binary) << content;
  }
  const std::string folder = (dir / "ext").string();
  // Beside the packed folder, not in it, so a later iteration doesn't pack the previous package.
  const std::string out = (dir / "bench.tarnx").string();
  const char* packArgs[] = {"tarnx-sign", "pack", folder.c_str(), "--out", out.c_str()};
  const char* verifyArgs[] = {"tarnx-sign", "verify", out.c_str()};
  // Without a buffer cout drops the tool's output; the old one must be put back before the
  // benchmark's own report is printed there.
  std::streambuf* quiet = std::cout.rdbuf(nullptr);
  for (auto _ : state) {
    // Verify reads what pack wrote, so it is skipped when pack fails. An error ends the loop but
    // not the function, so the clean-up below still runs.
    if (sign::main(5, packArgs) != 0 || sign::main(3, verifyArgs) != 0)
      state.SkipWithError("the tool failed");
  }
  std::cout.rdbuf(quiet);
  state.SetBytesProcessed(state.iterations() * folderBytes());
  fs::remove_all(dir);
}
BENCHMARK(BM_ToolPackAndVerify)->Unit(benchmark::kMillisecond);

void BM_CertificateOpen(benchmark::State& state) {
  // Made outside the loop, so the cost of creating the certificate isn't counted.
  const std::string text = pkg::createCertificate({"Bench", "", "", ""}, "password");
  for (auto _ : state) {
    pkg::Publisher publisher;
    pkg::Secret secretKey;
    std::string error;
    if (!pkg::readCertificate(text, "password", publisher, secretKey, error))
      state.SkipWithError(error.c_str());
  }
}
BENCHMARK(BM_CertificateOpen)->Unit(benchmark::kMillisecond);

} // namespace
