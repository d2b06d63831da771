/*
 * Makes signing certificates, packs a folder into an extension package, checks a package and
 * prints a certificate's public key, all from the command line. run sorts the arguments into
 * options and positional words, and dispatch picks the command from the words. Commands return the
 * exit code: 0 for done, 1 after a message from fail, 2 after the usage text. Helpers that can't
 * deliver report the reason themselves and return no value or false, so their callers just return
 * 1. Passwords come as copies from password, and the command that asked for one wipes it as soon
 * as the certificate has been made or opened.
 */
#include "script/sign/command_line.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

#include "core/base/atomic_file.h"
#include "script/package/crypto.h"
#include "script/package/format.h"
#include "script/package/reader.h"
#include "script/package/writer.h"

namespace tarn::sign {
namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// Options that stand alone; every other option takes the next argument.
bool isFlag(std::string_view name) {
  // A new option without a value must be added here, or run would swallow the argument after it as
  // its value.
  return name == "--no-minify" || name == "--force";
}

const char* const kPasswordVariable = "TARNX_SIGN_PASSWORD";

// Echo of the terminal off while it lives, and back as it was after.
class QuietTerminal {
public:
  explicit QuietTerminal(int fd) : fd_(fd) {
    // When the descriptor has no terminal settings, quiet_ stays false and the destructor leaves
    // everything alone.
    if (::tcgetattr(fd_, &old_) != 0) return;
    termios quiet = old_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With ECHO off the Enter key would show nothing either; ECHONL still echoes the line break,
    // so the next output starts on a line of its own.
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH also throws away input typed but not yet read, so keys pressed before the prompt
    // don't end up in the password.
    quiet_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~QuietTerminal() {
    if (quiet_) ::tcsetattr(fd_, TCSAFLUSH, &old_);
  }
  // A copy would restore the terminal a second time, perhaps while another object still needs it
  // quiet.
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

private:
  int fd_;
  termios old_{};
  bool quiet_ = false;
};

// One line typed at the terminal without showing it; no value when the
// standard input is no terminal or ends first.
std::optional<std::string> ask(const char* prompt) {
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  // Echo goes off before the prompt appears, so that nothing typed in answer to it is shown. The
  // prompt goes to the error stream, which keeps it out of redirected output.
  QuietTerminal quiet(STDIN_FILENO);
  std::cerr << prompt << std::flush;
  std::string line;
  char c = 0;
  for (;;) {
    // Reading single bytes takes nothing past the line break, so a second question finds its own
    // line untouched. A read interrupted by a signal is simply repeated.
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Input that ends before the line break counts as no answer; what was typed so far is wiped,
      // not returned.
      pkg::wipe(line);
      return std::nullopt;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  c = 0;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Text from a package as the terminal may show it: control characters,
// which could move the cursor or rewrite the line, and the marks that
// reorder text on screen are written as escapes, and so is the backslash
// that begins an escape, so that no name can pass for another.
std::string printable(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  // Gives 0 past the end, so the look-ahead below never leaves the text, and a sequence cut short
  // matches none of the escaped ranges.
  const auto byteAt = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = byteAt(i);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      // The high half of the byte comes first: 0x1B, the escape character, is written as \x1b.
      out += digits[c >> 4];
      out += digits[c & 15];
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == 0xC2 && (byteAt(i + 1) & 0xE0) == 0x80) {
      // U+0080 to U+009F, the control characters of the second set.
      const unsigned char low = byteAt(++i);
      out += "\\u00";
      out += digits[low >> 4];
      out += digits[low & 15];
    } else if (c == 0xE2 &&
               ((byteAt(i + 1) == 0x80 && ((byteAt(i + 2) >= 0x8E && byteAt(i + 2) <= 0x8F) ||
                                           (byteAt(i + 2) >= 0xAA && byteAt(i + 2) <= 0xAE))) ||
                (byteAt(i + 1) == 0x81 && byteAt(i + 2) >= 0xA6 && byteAt(i + 2) <= 0xA9))) {
      // U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069: the marks,
      // embeddings, overrides and isolates of bidirectional text.
      const unsigned point = 0x2000u | (byteAt(i + 1) & 0x3Fu) << 6 | (byteAt(i + 2) & 0x3Fu);
      i += 2;
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[point >> shift & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Removes one line break at most: "pw\r\n" becomes "pw", but "pw\n\n" keeps its first break.
// Spaces stay, since they may belong to the password.
void stripFinalLineBreak(std::string& text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
}

// Hidden files and everything inside hidden folders stay out of packages.
bool isHidden(const std::string& relative) {
  // Expects '/' between the parts, which collectFiles sees to beforehand. ".git/x" is caught by
  // its first character and "a/.git/x" by the "/." inside.
  return relative.empty() || relative.front() == '.' ||
         (relative.size() >= 2 && relative.find("/.") != std::string::npos);
}

// The folder's files by relative path, or no value after a reported failure.
// The file at `output` (the package being written) is left out, so a package
// written into its own folder never carries its previous version.
std::optional<Files> collectFiles(const std::string& folder, const fs::path& output) {
  fs::path root = toPath(folder);
  std::error_code ec;
  // Without the option to follow directory links, a linked folder is not walked into.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) {
    fail("can't read the folder " + folder);
    return std::nullopt;
  }
  fs::path canonicalRoot = fs::weakly_canonical(root, ec);
  if (ec) {
    fail("can't read the folder " + folder);
    return std::nullopt;
  }
  // Kept apart from ec: if the output path can't be resolved, only the comparison with it is
  // skipped, and the packing goes on.
  std::error_code outputError;
  const fs::path canonicalOutput = fs::weakly_canonical(output, outputError);
  Files files;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    // status follows links, so a link to a regular file passes the test below like the file
    // itself.
    fs::file_status status = fs::status(entry, ec);
    // A link whose target is gone is no file to pack.
    if (status.type() == fs::file_type::not_found) continue;
    if (ec) {
      fail("can't read " + toUtf8(entry));
      return std::nullopt;
    }
    if (!fs::is_regular_file(status)) continue;
    fs::path resolved = fs::weakly_canonical(entry, ec);
    if (ec) {
      fail("can't read " + toUtf8(entry));
      return std::nullopt;
    }
    if (!outputError && resolved == canonicalOutput) continue;
    // The path comes from the resolved target, not from the link. A link to another file of the
    // folder therefore lands on that file's own key in the map and adds no second entry.
    fs::path relative = resolved.lexically_relative(canonicalRoot);
    std::string path = toUtf8(relative);
    for (char& c : path)
      if (c == '\\') c = '/';
    // A link that leads out of the folder would pack a file the publisher
    // never put in it; ".." also begins with "." and counts as hidden.
    if (relative.empty() || *relative.begin() == "..") continue;
    if (isHidden(path)) continue;
    std::error_code sizeError;
    // On failure file_size returns the largest possible number, which would look like a file that
    // is too big; sizeError rules that out and leaves the report to the read below. The message
    // spells the limit out, so it has to change together with kMaxFileBytes.
    if (fs::file_size(resolved, sizeError) > pkg::kMaxFileBytes && !sizeError) {
      fail("the file " + path + " is larger than 256 MiB");
      return std::nullopt;
    }
    std::optional<std::string> content = readFileChecked(resolved);
    if (!content) {
      fail("can't read the file " + path);
      return std::nullopt;
    }
    // The map sorts by path, so the order of the files doesn't depend on the order in which the
    // folder lists them.
    files[path] = std::move(*content);
  }
  // A failed increment ends up here with ec set, whether the loop broke off or ran out. A partial
  // set is never returned as if it were the whole folder.
  if (ec) {
    fail("can't read everything in the folder " + folder + ": " + ec.message());
    return std::nullopt;
  }
  return files;
}

int certCreate(const Options& options) {
  const std::string& name = option(options, "--name");
  const std::string& out = option(options, "--out");
  if (name.empty() || out.empty()) return usage();
  std::optional<std::string> secret = password(options, true);
  // No value means password has already reported a failure; an empty text means no password was
  // found, which is answered below according to where it should have come from.
  if (!secret) return 1;
  if (secret->empty()) {
    if (!option(options, "--password-file").empty())
      return fail("the password file " + option(options, "--password-file") + " holds no password");
    return usage();
  }
  pkg::Publisher publisher{name, option(options, "--organization"), option(options, "--email"), ""};
  std::string text;
  try {
    text = pkg::createCertificate(publisher, *secret);
  } catch (const std::exception& e) {
    pkg::wipe(*secret);
    return fail(std::string("can't make the certificate: ") + e.what());
  }
  pkg::wipe(*secret);
  core::WriteOptions how;
  // Without --force an existing file is left in place and the outcome is Exists, so an old
  // certificate isn't lost by accident.
  how.replace = !option(options, "--force").empty();
  how.ownerOnly = true; // it holds the signing key
  switch (core::writeFileAtomically(toPath(out), text, how)) {
  case core::WriteOutcome::Exists:
    return fail(out + " already exists (add --force to replace it)");
  case core::WriteOutcome::Failed:
    return fail("can't write " + out);
  case core::WriteOutcome::Written:
    break;
  }
  std::cout << "Certificate for " << name << " written to " << out
            << ". Keep it and its password safe: every update of\n"
            << "your extensions must be signed with the same certificate.\n";
  return 0;
}

int pack(const std::string& folder, const Options& options) {
  const std::string& out = option(options, "--out");
  if (out.empty()) return usage();
  // The folder is read before the certificate, so a problem there shows up before anyone is asked
  // for a password.
  std::optional<Files> files = collectFiles(folder, toPath(out));
  if (!files) return 1;
  bool signing = !option(options, "--cert").empty();
  pkg::Publisher publisher;
  pkg::Secret secretKey;
  if (signing && !loadCertificate(options, publisher, secretKey)) return 1;
  bool minify = option(options, "--no-minify").empty();
  std::string error;
  std::string bytes;
  try {
    bytes = pkg::writePackage(*files, signing ? &publisher : nullptr,
                              signing ? &secretKey : nullptr, error, minify);
  } catch (const std::exception& e) {
    return fail(std::string("manifest.json: ") + e.what());
  }
  secretKey.clear();
  // writePackage signals a refusal by returning no bytes and filling error, apart from the
  // exceptions caught above.
  if (bytes.empty()) return fail(error);
  if (!writeFile(toPath(out), bytes)) return fail("can't write " + out);
  std::cout << "Packed " << files->size() << " files into " << out;
  if (signing)
    std::cout << ", signed by " << publisher.name;
  else
    std::cout << ", unsigned (only for Developer Mode)";
  std::cout << ".\n";
  return 0;
}

// An unreadable file arrives as empty text, so readPackage is what judges it. Unsigned packages
// end with 0 as well; only the status Error gives 1.
int verify(const std::string& file) {
  pkg::Package package = pkg::readPackage(readFile(toPath(file)));
  // The message may quote a path from the package.
  if (package.status == pkg::Package::Error) return fail(printable(package.message));
  if (package.status == pkg::Package::Unsigned) {
    std::cout << "Unsigned";
  } else {
    std::cout << "Signed by " << printable(package.signerName);
    if (!package.signerOrganization.empty())
      std::cout << " (" << printable(package.signerOrganization) << ")";
  }
  std::cout << ", " << package.files.size() << " files, intact.\n";
  return 0;
}

int key(const std::string& file) {
  // The text is searched, not parsed, and no password is needed, since only the public key is
  // printed.
  std::string text = readFile(toPath(file));
  std::size_t at = text.find("\"publicKey\"");
  if (at == std::string::npos) return fail("not a certificate");
  std::size_t colon = text.find(':', at);
  // A failed search hands npos on to the next step, so the single test of close covers all of
  // them. In "publicKey":"AB" the colon is at 11 and the quotes at 12 and 15, which leaves two
  // characters from 13.
  std::size_t open = colon == std::string::npos ? colon : text.find('"', colon);
  std::size_t close = open == std::string::npos ? open : text.find('"', open + 1);
  if (close == std::string::npos) return fail("not a certificate");
  std::cout << text.substr(open + 1, close - open - 1) << "\n";
  return 0;
}

// Each command needs at least two words, "cert create" or a command with its file or folder;
// anything else gets the usage text.
int dispatch(const std::vector<std::string>& positional, const Options& options) {
  if (positional.empty()) return usage();
  const std::string& command = positional[0];
  if (positional.size() >= 2) {
    if (command == "cert" && positional[1] == "create") return certCreate(options);
    if (command == "pack") return pack(positional[1], options);
    if (command == "verify") return verify(positional[1]);
    if (command == "key") return key(positional[1]);
  }
  return usage();
}

int run(int argc, const char* const* argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() > 1 && arg.starts_with("--")) {
      if (isFlag(arg)) {
        // Any text that isn't empty would do: commands test a flag by whether option returns
        // something.
        options[arg] = "1";
      } else {
        if (i + 1 >= argc) return usage();
        // A repeated option replaces the earlier value; a password leaves no copy.
        std::string& value = options[arg];
        pkg::wipe(value);
        value = argv[++i];
      }
    } else {
      positional.push_back(std::move(arg));
    }
  }
  int code = dispatch(positional, options);
  // Done only after the command has finished, because password copies the value out of this map.
  if (auto it = options.find("--password"); it != options.end()) pkg::wipe(it->second);
  return code;
}

} // namespace

int main(int argc, const char* const* argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Returns 2, so that a caller can tell a wrongly written command from one that failed with 1.
int usage() {
  std::cerr << "usage:\n"
               "  tarnx-sign cert create --name \"Your Name\" [--organization \"...\"] "
               "[--email \"...\"] --password <pw> --out me.tarncert\n"
               "  tarnx-sign pack <extension folder> --out tool.tarnx [--cert me.tarncert "
               "--password <pw>] [--no-minify]\n"
               "  tarnx-sign verify tool.tarnx\n"
               "  tarnx-sign key me.tarncert\n"
               "The password can also come from --password-file <file> (\"-\" for the standard\n"
               "input), from the environment variable TARNX_SIGN_PASSWORD or, without any of\n"
               "these, from a prompt on the terminal; --password shows it to anyone who lists\n"
               "the processes.\n";
  return 2;
}

// Returns the exit code 1, so that a command can report and leave in one statement.
int fail(std::string_view message) {
  std::cerr << "tarnx-sign: " << message << "\n";
  return 1;
}

// Missing and empty are the same to callers, so --out "" counts as no --out. The static string
// gives the returned reference something that outlives the call.
const std::string& option(const Options& options, const std::string& name) {
  static const std::string kEmpty;
  auto it = options.find(name);
  return it == options.end() ? kEmpty : it->second;
}

// Sources are tried in the order file, option, environment, terminal. No value means a failure
// already reported; an empty text means no password was given. twice affects only a typed
// password, where a slip of the finger would go unseen.
std::optional<std::string> password(const Options& options, bool twice) {
  const std::string& file = option(options, "--password-file");
  if (!file.empty()) {
    std::optional<std::string> text;
    if (file == "-") {
      std::string in{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
      if (!std::cin.bad()) text = std::move(in);
    } else {
      text = readFileChecked(toPath(file));
    }
    if (!text) {
      fail("can't read the password file " + file);
      return std::nullopt;
    }
    stripFinalLineBreak(*text);
    return text;
  }
  if (!option(options, "--password").empty()) return option(options, "--password");
  if (const char* variable = std::getenv(kPasswordVariable); variable && *variable)
    return std::string(variable);
  std::optional<std::string> typed = ask("Password: ");
  // Without a terminal, or when input ends early, the answer is empty text and not a failure:
  // certCreate then shows the usage, and loadCertificate tries the empty password.
  if (!typed) return std::string();
  if (twice) {
    std::optional<std::string> again = ask("The same password again: ");
    // An unanswered second question counts as different. The comparison has to come before the
    // wipe, which destroys the second text.
    const bool same = again && *again == *typed;
    if (again) pkg::wipe(*again);
    if (!same) {
      pkg::wipe(*typed);
      fail("the two passwords differ");
      return std::nullopt;
    }
  }
  return typed;
}

bool loadCertificate(const Options& options, pkg::Publisher& publisher, pkg::Secret& secretKey) {
  const std::string& cert = option(options, "--cert");
  std::string text = readFile(toPath(cert));
  if (text.empty()) {
    fail("can't read the certificate " + cert);
    return false;
  }
  std::optional<std::string> secret = password(options, false);
  if (!secret) return false;
  std::string error;
  bool opened = pkg::readCertificate(text, *secret, publisher, secretKey, error);
  // Wiped before the result is looked at, so that both outcomes are covered.
  pkg::wipe(*secret);
  if (!opened) fail(error);
  return opened;
}

std::optional<std::string> readFileChecked(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  // An empty file sets the fail state on content, not on in, so it comes back as empty text; no
  // value is left for files that can't be opened or read.
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

// For callers that treat an unreadable file like an empty one; use readFileChecked where the
// difference matters.
std::string readFile(const fs::path& path) {
  return readFileChecked(path).value_or("");
}

bool writeFile(const fs::path& path, std::string_view bytes) {
  return core::writeFileAtomically(path, bytes);
}

fs::path toPath(std::string_view utf8) {
  // char8_t text is taken as UTF-8 by fs::path, whatever the narrow encoding of the system is.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string toUtf8(const fs::path& path) {
  // The generic form separates folders with '/', as the paths inside a package need it.
  std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

} // namespace tarn::sign
