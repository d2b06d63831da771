// The packaging tool, run as a program in a temporary folder of its own.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/base64.h"
#include "script/package/crypto.h"
#include "script/package/format.h"
#include "script/package/reader.h"
#include "script/package/writer.h"

namespace tarn::sign {

// The built program's path, from a source generated beside the build.
const char* tarnxSignProgram();

namespace {

namespace fs = std::filesystem;

// Compared character for character with the program's standard error, so a change to the tool's
// usage text has to be made here as well.
const char* const kUsage =
    "usage:\n"
    "  tarnx-sign cert create --name \"Your Name\" [--organization \"...\"] [--email \"...\"] "
    "--password <pw> --out me.tarncert\n"
    "  tarnx-sign pack <extension folder> --out tool.tarnx [--cert me.tarncert --password <pw>] "
    "[--no-minify]\n"
    "  tarnx-sign verify tool.tarnx\n"
    "  tarnx-sign key me.tarncert\n"
    "The password can also come from --password-file <file> (\"-\" for the standard\n"
    "input), from the environment variable TARNX_SIGN_PASSWORD or, without any of\n"
    "these, from a prompt on the terminal; --password shows it to anyone who lists\n"
    "the processes.\n";

// The exit code stays at -1 if the program could not be started through its pipes or ended by a
// signal, which no normal exit code can be mistaken for. After runTyped, out holds everything the
// terminal showed and err stays empty.
struct Result {
  int exit = -1;
  std::string out;
  std::string err;
};

// Reads until the other side is closed and then closes the descriptor it was given. The end
// arrives only when no process holds the pipe's write end any more, so callers must close their
// own copy first.
std::string slurp(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

class TarnxSign : public ::testing::Test {
protected:
  void SetUp() override {
    // TARN_TEST_TMP chooses where the temporary folders go; without it the system's folder is
    // used.
    const char* base = std::getenv("TARN_TEST_TMP");
    fs::path root = base ? base : fs::temp_directory_path();
    fs::create_directories(root);
    std::string pattern = (root / "tarnx-sign-XXXXXX").string();
    // mkdtemp replaces the X characters in the string's own buffer, so after the call pattern is
    // the path of the new folder. Each test gets a folder of its own.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error code form keeps a failed cleanup from throwing.
    fs::remove_all(dir_, ec);
  }

  // Runs the program in the temporary folder with this standard input. The
  // outputs are small, so they are read one after the other.
  Result run(const std::vector<std::string>& args, const std::string& input = "", uid_t user = 0,
             const std::vector<std::pair<std::string, std::string>>& env = {}) {
    // One pipe for each standard stream. The child puts its ends in place of descriptors 0, 1 and
    // 2; the parent keeps the other ends.
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return {};
    pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // Once duplicated, all the original ends are closed. If the child kept in[1], it would hold
      // its own standard input open and a program that reads to the end would wait for ever.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        close(fd);
      // 127 marks a failure before the program ran, apart from the 0, 1 and 2 the tests expect of
      // the tool itself. _exit leaves without running the test process's exit handlers in the
      // child.
      if (chdir(dir_.c_str()) != 0) _exit(127);
      // The group has to change first: after setuid the process no longer has the right to change
      // it. A user of 0 means that the program runs as whoever runs the tests.
      if (user && (setgid(user) != 0 || setuid(user) != 0)) _exit(127);
      // Set after the fork, so the variables reach this one program and the test process's own
      // environment stays as it was.
      for (const auto& [name, value] : env)
        if (setenv(name.c_str(), value.c_str(), 1) != 0) _exit(127);
      // argv points into the strings of args, which stay alive until execv replaces the process.
      // The casts are there because execv takes pointers to non-const characters, and the list
      // must end with a null pointer.
      std::vector<char*> argv{const_cast<char*>(tarnxSignProgram())};
      for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(tarnxSignProgram(), argv.data());
      _exit(127);
    }
    // The parent gives up the child's ends. With out[1] or err[1] still open here, slurp would not
    // see the end of the output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The whole input is written before any output is read, which works because the inputs are a
    // short line at most and fit in the pipe. Closing the write end afterwards is what lets the
    // program see the end of its input, at once when input is empty.
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) ADD_FAILURE();
    close(in[1]);
    Result r;
    r.out = slurp(out[0]);
    r.err = slurp(err[0]);
    int status = 0;
    // Waiting comes after the outputs are drained. The other way round, a program blocked on a
    // full pipe would not exit and the wait would not return.
    waitpid(pid, &status, 0);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  // Runs the program on a terminal of its own and types each line when its
  // next prompt (a text ending in ": ") appears; the result holds what the
  // terminal showed.
  Result runTyped(const std::vector<std::string>& args, const std::vector<std::string>& lines) {
    int master = -1;
    // forkpty gives the child a new terminal as its standard input, output and error, which the
    // tool's password prompt needs. Everything written there is read from master, so both outputs
    // arrive mixed.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return {};
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      // The environment comes before the prompt, so a variable inherited from the test run would
      // keep the prompt from appearing.
      unsetenv("TARNX_SIGN_PASSWORD");
      std::vector<char*> argv{const_cast<char*>(tarnxSignProgram())};
      for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(tarnxSignProgram(), argv.data());
      _exit(127);
    }
    Result r;
    // typed counts the lines sent so far and prompts the ": " found in all the output so far. With
    // two lines, the first prompt gives 1 > 0 and sends line one; when the second appears, the
    // recount reaches 2 > 1 and sends line two.
    std::size_t typed = 0, prompts = 0;
    for (;;) {
      pollfd fd{master, POLLIN, 0};
      // Twenty seconds without any output end the loop, so a program that waits for more input
      // than the test has lines can't hold it here for good.
      if (::poll(&fd, 1, 20000) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      // On Linux, reading the master after the program's side has closed gives an error and not
      // zero bytes, hence the test for both.
      if (n <= 0) break; // the program ended and closed its terminal
      r.out.append(buffer, static_cast<std::size_t>(n));
      // The search starts from the beginning of the collected text after every read, because a
      // prompt's colon and space may arrive in separate reads. That is also why prompts goes back
      // to zero below.
      for (std::size_t at = 0; (at = r.out.find(": ", at)) != std::string::npos; at += 2)
        if (++prompts > typed && typed < lines.size()) {
          const std::string line = lines[typed++] + "\n";
          if (::write(master, line.data(), line.size()) < 0) ADD_FAILURE();
        }
      prompts = 0;
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  void write(const std::string& relative, const std::string& content) {
    fs::path p = dir_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // A file that does not exist reads as an empty string, so a test that needs to know whether a
  // file was written asks fs::exists instead.
  std::string read(const std::string& relative) {
    std::ifstream in(dir_ / relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  pkg::Package readPackage(const std::string& relative) { return pkg::readPackage(read(relative)); }

  // A small extension folder as a publisher packs it, with a file to leave out.
  void writeExample() {
    // Of these five files three are packed: the manifest, main.js and lib/b.js. The entries under
    // names that begin with a dot, .git and lib/.cache, are left out. The comment and extra spaces
    // in main.js make minified and plain packages differ.
    write("ext/manifest.json", "{\"id\": \"com.me.tool\", \"name\": \"Tool\"}");
    write("ext/main.js", "// the panel\nvar  a = 1 ;\n");
    write("ext/.git/config", "[core]");
    write("ext/lib/.cache/a.js", "var x;");
    write("ext/lib/b.js", "var b = 2;");
  }

  fs::path dir_;
};

// A wrong command line exits with 2 and the usage, while a command that was understood but failed
// exits with 1. The case without a password relies on TARNX_SIGN_PASSWORD being unset for the test
// run, since run() passes the environment on.
TEST_F(TarnxSign, WrongCommandLinesPrintTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--help"},
      {"pack"},
      {"pack", "ext", "--out"},
      {"cert", "make"},
      {"cert"},
      {"verify"},
      {"frobnicate", "x"},
      {"cert", "create", "--password", "pw", "--out", "me.tarncert"},
      {"cert", "create", "--name", "Ann", "--out", "me.tarncert"},
      {"cert", "create", "--name", "Ann", "--password", "pw", "--out", ""},
      {"pack", "ext"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Result r = run(args);
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(TarnxSign, PacksAFolderUnsignedAndVerifiesIt) {
  writeExample();
  // "--out" may come before the folder.
  Result r = run({"pack", "--out", "tool.tarnx", "ext"});
  EXPECT_EQ(r.err, "");
  // The count here includes the manifest. Package::files keeps the manifest apart, so verify
  // reports two files for the same package.
  EXPECT_EQ(r.out, "Packed 3 files into tool.tarnx, unsigned (only for Developer Mode).\n");
  EXPECT_EQ(r.exit, 0);
  pkg::Package p = readPackage("tool.tarnx");
  EXPECT_EQ(p.status, pkg::Package::Unsigned);
  EXPECT_EQ(p.manifest, read("ext/manifest.json"));
  EXPECT_EQ(p.files, (std::map<std::string, std::string>{{"lib/b.js", "var b=2;"},
                                                         {"main.js", "var a=1;"}}));

  r = run({"verify", "tool.tarnx"});
  EXPECT_EQ(r.out, "Unsigned, 2 files, intact.\n");
  EXPECT_EQ(r.exit, 0);

  // "--no-minify" takes no value.
  r = run({"pack", "ext", "--no-minify", "--out", "plain.tarnx"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(readPackage("plain.tarnx").files["main.js"], read("ext/main.js"));
}

TEST_F(TarnxSign, MakesACertificateAndSignsWithIt) {
  Result r =
      run({"cert", "create", "--name", "Ann Lee", "--password", "pw", "--out", "me.tarncert"});
  EXPECT_EQ(r.out, "Certificate for Ann Lee written to me.tarncert. Keep it and its password "
                   "safe: every update of\nyour extensions must be signed with the same "
                   "certificate.\n");
  ASSERT_EQ(r.exit, 0) << r.err;
  std::string cert = read("me.tarncert");
  EXPECT_NE(cert.find("\"organization\": \"\""), std::string::npos) << cert;
  EXPECT_NE(cert.find("\"email\": \"\""), std::string::npos) << cert;
  // The mask 0777 drops the file type bits, leaving the permissions. 0600 lets the owner alone
  // read and write the file that holds the secret key.
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "me.tarncert").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An existing certificate is kept unless the caller insists.
  r = run({"cert", "create", "--name", "Bob", "--password", "x", "--out", "me.tarncert"});
  EXPECT_EQ(r.err, "tarnx-sign: me.tarncert already exists (add --force to replace it)\n");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(read("me.tarncert"), cert);

  r = run({"key", "me.tarncert"});
  EXPECT_EQ(r.exit, 0);
  // An Ed25519 public key has 32 bytes, which make 44 characters in base64; the newline is the
  // 45th. The last character is cut off before the key is looked up in the certificate's text.
  ASSERT_EQ(r.out.size(), 45u);
  std::string publicKey = r.out.substr(0, 44);
  EXPECT_NE(cert.find("\"publicKey\": \"" + publicKey + "\""), std::string::npos);

  writeExample();
  r = run({"pack", "ext", "--out", "s.tarnx", "--cert", "me.tarncert", "--password", "pw"});
  EXPECT_EQ(r.out, "Packed 3 files into s.tarnx, signed by Ann Lee.\n");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(readPackage("s.tarnx").signerPublicKey, publicKey);
  r = run({"verify", "s.tarnx"});
  EXPECT_EQ(r.out, "Signed by Ann Lee, 2 files, intact.\n");
  EXPECT_EQ(r.exit, 0);

  // A changed byte is found.
  std::string package = read("s.tarnx");
  package.back() ^= 1;
  write("bad.tarnx", package);
  r = run({"verify", "bad.tarnx"});
  // The flipped byte is the last of a signed package, and the message speaks of the package as a
  // whole. In an unsigned package a changed file is reported by its own name instead.
  EXPECT_EQ(r.err, "tarnx-sign: the package was changed after it was signed\n");
  EXPECT_EQ(r.exit, 1);

  // A wrong password writes nothing.
  r = run({"pack", "ext", "--out", "w.tarnx", "--cert", "me.tarncert", "--password", "pW"});
  EXPECT_EQ(r.err, "tarnx-sign: wrong password for the certificate\n");
  EXPECT_EQ(r.exit, 1);
  EXPECT_FALSE(fs::exists(dir_ / "w.tarnx"));

  // A public key edited in the file is refused rather than signed for.
  std::string edited = cert;
  std::size_t at = edited.find(publicKey);
  // The replacement is chosen by the key's first character so that it is sure to differ: a key
  // that starts with A gets BBBB, any other gets AAAA. The length stays the same and the text is
  // still base64, so what gives it away is that the key no longer fits.
  edited.replace(at, 4, publicKey[0] == 'A' ? "BBBB" : "AAAA");
  write("edited.tarncert", edited);
  r = run({"pack", "ext", "--out", "e.tarnx", "--cert", "edited.tarncert", "--password", "pw"});
  EXPECT_EQ(r.err, "tarnx-sign: the certificate is damaged\n");
  EXPECT_EQ(r.exit, 1);
}

// The same password arrives in three forms: from a file ending in a newline, from standard input
// ending in a carriage return and newline, and bare on the command line. All three have to open
// the certificate, so the line ending must not count while the space inside must.
TEST_F(TarnxSign, PasswordsFromAFileOrTheStandardInput) {
  write("pw.txt", "s3cret phrase\n");
  Result r = run({"cert", "create", "--name", "Ann Lee", "--organization", "Acme", "--email",
                  "ann@example.org", "--password-file", "pw.txt", "--out", "me.tarncert"});
  ASSERT_EQ(r.exit, 0) << r.err;
  writeExample();
  r = run({"pack", "ext", "--out", "a.tarnx", "--cert", "me.tarncert", "--password-file", "-"},
          "s3cret phrase\r\n");
  EXPECT_EQ(r.exit, 0) << r.err;
  r = run(
      {"pack", "ext", "--out", "b.tarnx", "--cert", "me.tarncert", "--password", "s3cret phrase"});
  EXPECT_EQ(r.exit, 0) << r.err;
  r = run({"verify", "b.tarnx"});
  // With an organization in the certificate, it follows the signer's name in brackets; the
  // certificate without one gave just the name.
  EXPECT_EQ(r.out, "Signed by Ann Lee (Acme), 2 files, intact.\n");

  r = run({"pack", "ext", "--out", "c.tarnx", "--cert", "me.tarncert", "--password-file", "-"},
          "wrong\n");
  EXPECT_EQ(r.err, "tarnx-sign: wrong password for the certificate\n");
  r = run({"pack", "ext", "--out", "c.tarnx", "--cert", "me.tarncert", "--password-file",
           "missing.txt"});
  EXPECT_EQ(r.err, "tarnx-sign: can't read the password file missing.txt\n");
  EXPECT_EQ(r.exit, 1);
}

// A password kept out of the process list: from the environment, or typed
// at a terminal without being shown (twice for a new certificate).
TEST_F(TarnxSign, PasswordsFromTheEnvironmentOrATerminal) {
  const std::vector<std::pair<std::string, std::string>> env = {
      {"TARNX_SIGN_PASSWORD", "from env"}};
  // The empty input and the user 0 are the defaults, written out to reach the environment
  // argument.
  Result r = run({"cert", "create", "--name", "Ann", "--out", "env.tarncert"}, "", 0, env);
  ASSERT_EQ(r.exit, 0) << r.err;
  writeExample();
  r = run({"pack", "ext", "--out", "a.tarnx", "--cert", "env.tarncert"}, "", 0, env);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(readPackage("a.tarnx").status, pkg::Package::Signed);
  // An option given on the command line comes before the environment.
  r = run({"pack", "ext", "--out", "b.tarnx", "--cert", "env.tarncert", "--password", "other"}, "",
          0, env);
  EXPECT_EQ(r.err, "tarnx-sign: wrong password for the certificate\n");

  // A new certificate asks twice, so two equal lines are typed; packing with it further down asks
  // once and gets one.
  r = runTyped({"cert", "create", "--name", "Bo", "--out", "typed.tarncert"},
               {"typed secret", "typed secret"});
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_NE(r.out.find("Password: "), std::string::npos) << r.out;
  // The terminal would show typed text by itself, so its absence from the output means that the
  // program had turned the echo off before the line was sent.
  EXPECT_EQ(r.out.find("typed secret"), std::string::npos) << r.out;
  r = runTyped({"pack", "ext", "--out", "c.tarnx", "--cert", "typed.tarncert"}, {"typed secret"});
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_EQ(r.out.find("typed secret"), std::string::npos) << r.out;
  EXPECT_EQ(readPackage("c.tarnx").status, pkg::Package::Signed);

  r = runTyped({"cert", "create", "--name", "Cy", "--out", "slip.tarncert"}, {"one", "two"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.out.find("tarnx-sign: the two passwords differ"), std::string::npos) << r.out;
  // Two different entries must end the command before anything is written, or there would be a
  // certificate whose password the user can't be sure of.
  EXPECT_FALSE(fs::exists(dir_ / "slip.tarncert"));
}

TEST_F(TarnxSign, ReportedFailures) {
  writeExample();
  write("nomanifest/main.js", "var a;");
  write("notcert.txt", "publicKey: \"abc\"");
  // This makes x a folder, so that writing a certificate to x fails below even with --force.
  write("x/file", "");
  // A sparse file: large to the tool, nothing on the disk.
  write("big/manifest.json", "{\"id\": \"a.b\"}");
  write("big/main.js", "");
  write("big/big.bin", "");
  // 256 MiB is 268435456 bytes; one more is the smallest size over the limit the message names.
  fs::resize_file(dir_ / "big/big.bin", (256u << 20) + 1);
  // Each message is given without the "tarnx-sign: " in front and the newline behind, which the
  // loop adds. The long parse error is the JSON library's own wording, passed on by the tool, so
  // it can change with the library.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"pack", "nomanifest", "--out", "a.tarnx"}, "manifest.json is missing"},
      {{"pack", "nothere", "--out", "a.tarnx"}, "can't read the folder nothere"},
      {{"pack", "ext/main.js", "--out", "a.tarnx"}, "can't read the folder ext/main.js"},
      {{"pack", "big", "--out", "a.tarnx"}, "the file big.bin is larger than 256 MiB"},
      {{"pack", "ext", "--out", "nofolder/a.tarnx"}, "can't write nofolder/a.tarnx"},
      {{"pack", "ext", "--out", "a.tarnx", "--cert", "none.tarncert"},
       "can't read the certificate none.tarncert"},
      {{"pack", "ext", "--out", "a.tarnx", "--cert", "notcert.txt"},
       "the certificate is damaged: [json.exception.parse_error.101] parse error at line 1, "
       "column 1: syntax error while parsing value - invalid literal; last read: 'p'"},
      {{"verify", "none.tarnx"}, "not a .tarnx package"},
      {{"verify", "ext/main.js"}, "not a .tarnx package"},
      {{"key", "notcert.txt"}, "not a certificate"},
      {{"key", "none.tarncert"}, "not a certificate"},
      {{"cert", "create", "--name", "A", "--password", "p", "--out", "nofolder/me.tarncert"},
       "can't write nofolder/me.tarncert"},
      {{"cert", "create", "--name", "A", "--password", "p", "--out", "x", "--force"},
       "can't write x"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Result r = run(args);
    EXPECT_EQ(r.err, "tarnx-sign: " + message + "\n");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(TarnxSign, PacksNothingFromOutsideTheFolder) {
  writeExample();
  write("secret.txt", "private");
  write("elsewhere/inner.txt", "private too");
  // The four links are a file outside the folder, a folder outside it, a file inside it and a
  // target that does not exist. None of them may add an entry of its own or stop the packing.
  fs::create_symlink(dir_ / "secret.txt", dir_ / "ext/secret-link.txt");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "ext/linked-folder");
  fs::create_symlink(dir_ / "ext/lib/b.js", dir_ / "ext/alias.js");
  fs::create_symlink(dir_ / "gone", dir_ / "ext/dangling.txt");
  Result r = run({"pack", "ext", "--out", "t.tarnx", "--no-minify"});
  EXPECT_EQ(r.exit, 0) << r.err;
  // A link inside the folder stores its target's path once.
  EXPECT_EQ(r.out, "Packed 3 files into t.tarnx, unsigned (only for Developer Mode).\n");
  pkg::Package p = readPackage("t.tarnx");
  std::vector<std::string> paths;
  for (const auto& [path, content] : p.files)
    paths.push_back(path);
  // files is sorted by path, so the list can be compared as it stands. It holds neither alias.js
  // nor anything reached through the links that lead outside.
  EXPECT_EQ(paths, (std::vector<std::string>{"lib/b.js", "main.js"}));
}

TEST_F(TarnxSign, APackageWrittenIntoItsFolderLeavesItsOldSelfOut) {
  writeExample();
  // Packing twice into the extension folder, as publishers do while they
  // work on it: the second package must not carry the first.
  for (int round = 0; round < 2; ++round) {
    // In the first round the output file does not exist yet; in the second it lies in the folder
    // being packed. The expected counts are the same for both, which shows that the old package
    // was left out.
    SCOPED_TRACE(round);
    Result r = run({"pack", "ext", "--out", "ext/tool.tarnx"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "Packed 3 files into ext/tool.tarnx, unsigned (only for Developer Mode).\n");
    pkg::Package p = readPackage("ext/tool.tarnx");
    EXPECT_EQ(p.status, pkg::Package::Unsigned);
    EXPECT_EQ(p.files.count("tool.tarnx"), 0u);
    EXPECT_EQ(p.files.size(), 2u);
  }
}

TEST_F(TarnxSign, VerifyShowsASignersNameWithoutItsControlCharacters) {
  // Anyone can sign a package under any name: one with a carriage return
  // and terminal commands in it must not pass for another publisher's.
  pkg::Secret seed(pkg::kSeedBytes);
  pkg::Secret secretKey = pkg::ed25519SecretKey(seed);
  // Shown raw, the carriage return and the erase-line sequence would leave just "Signed by Trusted
  // Corp" on the terminal. The organization's literal is split because "\x9b1" would be read as
  // one longer hex escape. The part of the secret key after the seed is its public key.
  pkg::Publisher evil{"Mallory\r\x1b[2KSigned by Trusted Corp",
                      "Acme\n\xc2\x9b"
                      "1m",
                      "", core::base64Encode(secretKey.view().substr(pkg::kSeedBytes))};
  std::string error;
  std::string bytes =
      pkg::writePackage({{"manifest.json", "{\"id\":\"a.b\"}"}, {"main.js", "var a;"}}, &evil,
                        &secretKey, error, false);
  ASSERT_EQ(error, "");
  write("evil.tarnx", bytes);
  Result r = run({"verify", "evil.tarnx"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "Signed by Mallory\\x0d\\x1b[2KSigned by Trusted Corp (Acme\\x0a\\u009b1m), 1 "
                   "files, intact.\n");

  // Nor may one that spells an escape out, or turns its letters around.
  evil = {"Mallory\\x0dTrusted \xe2\x80\xaeproC", "Acme\xe2\x81\xa6", "", evil.publicKey};
  bytes = pkg::writePackage({{"manifest.json", "{\"id\":\"a.b\"}"}, {"main.js", "var a;"}}, &evil,
                            &secretKey, error, false);
  ASSERT_EQ(error, "");
  write("evil.tarnx", bytes);
  r = run({"verify", "evil.tarnx"});
  EXPECT_EQ(r.exit, 0) << r.err;
  // The backslash in the name is doubled, so a spelled-out \x0d can't be taken for an escaped
  // carriage return. U+202E and U+2066, which change the direction of the text around them, are
  // written as escapes too.
  EXPECT_EQ(r.out, "Signed by Mallory\\\\x0dTrusted \\u202eproC (Acme\\u2066), 1 files, intact.\n");

  // A damaged file is named the same way.
  bytes = pkg::writePackage(
      {{"manifest.json", "{\"id\":\"a.b\"}"}, {"main.js", "var a;"}, {"a\x1b[2K.txt", "text"}},
      nullptr, nullptr, error, false);
  ASSERT_EQ(error, "");
  std::size_t headerLength = 0;
  // The header's length is stored in four bytes from offset 8, lowest byte first, so the loop
  // starts at the highest. Bytes 2c 01 00 00 give 0, 0, 1 and then 256 + 44 = 300, and the files'
  // contents start at 312. The cast keeps bytes above 127 from counting as negative.
  for (int i = 3; i >= 0; --i)
    headerLength = headerLength * 256 + static_cast<unsigned char>(bytes[8 + i]);
  bytes[12 + headerLength] ^= 1; // the first byte of the first file
  write("damaged.tarnx", bytes);
  r = run({"verify", "damaged.tarnx"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "tarnx-sign: the file a\\x1b[2K.txt in the package is damaged\n");
}

TEST_F(TarnxSign, AFileThatCannotBeReadStopsThePack) {
  writeExample();
  fs::permissions(dir_ / "ext/lib/b.js", fs::perms::none);
  // The superuser reads every file: run as nobody in a folder open to all.
  uid_t user = geteuid() == 0 ? 65534 : 0;
  if (user) {
    // A child tries out the same change of user first. If nobody can't reach the program in the
    // build folder, run() would return 127 and look like a failure of the tool, so the test is
    // skipped instead.
    pid_t probe = fork();
    if (probe == 0)
      _exit(setgid(user) == 0 && setuid(user) == 0 && access(tarnxSignProgram(), X_OK) == 0 ? 0
                                                                                            : 1);
    int status = 0;
    waitpid(probe, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      GTEST_SKIP() << "nobody may not run the program from this build folder";
    // mkdtemp makes the folder for its owner alone, so the other user could neither look into it
    // nor write the package there. The file b.js keeps its own permissions and stays unreadable.
    fs::permissions(dir_, fs::perms::all);
  }
  Result r = run({"pack", "ext", "--out", "t.tarnx"}, "", user);
  EXPECT_EQ(r.err, "tarnx-sign: can't read the file lib/b.js\n");
  EXPECT_EQ(r.exit, 1);
  // The failure must leave no package behind, not even one that lacks the unreadable file.
  EXPECT_FALSE(fs::exists(dir_ / "t.tarnx"));
}

} // namespace
} // namespace tarn::sign
