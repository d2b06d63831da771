// The single-instance channel between two processes of the same user.
#include "platform/instance.h"

#include "child_process.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace tarn::platform {
namespace {

namespace fs = std::filesystem;

// XDG_RUNTIME_DIR pointed at a private folder for one test.
class InstanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    saved_ = runtime ? runtime : "";
    hadRuntime_ = runtime != nullptr;
    setenv("XDG_RUNTIME_DIR", dir.str().c_str(), 1);
  }
  void TearDown() override {
    if (hadRuntime_)
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  // Waits (boundedly) until `count` paths have arrived.
  static std::vector<std::string> receive(InstancePipe& pipe, std::size_t count) {
    std::vector<std::string> got;
    for (int tries = 0; tries < 500 && got.size() < count; ++tries) {
      for (auto& path : pipe.takeReceived())
        got.push_back(std::move(path));
      if (got.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  }
  // Writes raw bytes as a client would and closes.
  void sendRaw(const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = InstancePipe::socketPath("TarnTest");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
  }
  tarn::testing::TempDir dir;

private:
  std::string saved_;
  bool hadRuntime_ = false;
};

TEST_F(InstanceTest, ASecondProcessHandsOverItsPathsInOrder) {
  EXPECT_EQ(InstancePipe::socketPath("TarnTest"), dir.str() + "/TarnTest.sock");
  auto pipe = InstancePipe::start("TarnTest");
  ASSERT_TRUE(pipe->serving());
  EXPECT_EQ(fs::status(dir.path() / "TarnTest.sock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const auto ended = testing::runChildProgram(
      {"send", "TarnTest", "/clips/a b.mov", "/Projekte/Übung ñ 日本.tarn"});
  ASSERT_TRUE(ended.exited);
  EXPECT_EQ(ended.code, 0);
  EXPECT_EQ(receive(*pipe, 2),
            (std::vector<std::string>{"/clips/a b.mov", "/Projekte/Übung ñ 日本.tarn"}));
  EXPECT_TRUE(pipe->takeReceived().empty());
  pipe->stop();
  EXPECT_FALSE(fs::exists(dir.path() / "TarnTest.sock"));

  // With nobody listening the second process keeps its files.
  const auto alone = testing::runChildProgram({"send", "TarnTest", "/clips/a.mov"});
  EXPECT_EQ(alone.code, 3);
  EXPECT_FALSE(InstancePipe::send("TarnTest", {}));
}

TEST_F(InstanceTest, OnlyCompleteNonEmptyLinesCount) {
  auto pipe = InstancePipe::start("TarnTest");
  ASSERT_TRUE(pipe->serving());
  sendRaw("first\n\n\nsecond\nunterminated");
  sendRaw("third\n");
  EXPECT_EQ(receive(*pipe, 3), (std::vector<std::string>{"first", "second", "third"}));

  struct Row {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Row rows[] = {{"", {}}, {"\n\n", {}}, {"a", {}}, {"a\nb", {"a"}}, {"\na\n", {"a"}}};
  for (const Row& row : rows)
    EXPECT_EQ(splitInstanceMessage(row.bytes), row.lines) << row.bytes;
}

TEST_F(InstanceTest, AStaleSocketIsReplacedAndALiveOneLeftAlone) {
  // A socket left bound by an instance that ended without stopping.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = InstancePipe::socketPath("TarnTest");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  auto first = InstancePipe::start("TarnTest");
  ASSERT_TRUE(first->serving());
  // A live instance holds the name: the next one runs without a server and
  // leaves the first one's socket in place.
  auto second = InstancePipe::start("TarnTest");
  EXPECT_FALSE(second->serving());
  second->stop();
  EXPECT_TRUE(fs::exists(dir.path() / "TarnTest.sock"));
  ASSERT_TRUE(InstancePipe::send("TarnTest", {"still here"}));
  EXPECT_EQ(receive(*first, 1), (std::vector<std::string>{"still here"}));
  // Stopping with no client waiting joins at once.
  first->stop();
  EXPECT_FALSE(first->serving());
}

TEST_F(InstanceTest, AMessageIsReadUpToOneMebibyte) {
  auto pipe = InstancePipe::start("TarnTest");
  ASSERT_TRUE(pipe->serving());
  std::string big;
  // 1 MiB of complete lines, then a line past the limit that must not arrive.
  const std::string line(1023, 'p');
  while (big.size() < kInstanceMessageLimit)
    big += line + "\n";
  big += "beyond\n";
  std::thread client([&] { InstancePipe::send("TarnTest", {big.substr(0, big.size() - 1)}); });
  const auto got = receive(*pipe, 1024);
  client.join();
  EXPECT_EQ(got.size(), 1024u);
  EXPECT_EQ(std::count(got.begin(), got.end(), "beyond"), 0);
}

} // namespace
} // namespace tarn::platform
