#pragma once
// Shrinking the JavaScript files of a package.
#include <memory>
#include <string>
#include <string_view>

namespace tarn::pkg {

// A JavaScript context of its own with the parser and the minifier loaded,
// for minifying several scripts in a row (one package) without starting the
// parser again for each. Scripts never run in it: they are only tokenized.
class Minifier {
public:
  Minifier();
  ~Minifier();
  Minifier(const Minifier&) = delete;
  Minifier& operator=(const Minifier&) = delete;

  // As minifyScript.
  std::string minify(std::string_view text);

private:
  struct State;
  std::unique_ptr<State> state_;
};

// The script's tokens joined again without comments and surplus white space
// (one line feed where the script had line breaks between two tokens, one
// space only where two tokens would otherwise fuse), checked to parse. Any
// failure gives the text back unchanged. Runs in a JavaScript context of its
// own.
std::string minifyScript(std::string_view text);

// True for a path of more than three characters ending in ".js".
bool isScriptPath(std::string_view path);

} // namespace tarn::pkg
