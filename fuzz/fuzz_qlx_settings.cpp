// The native plug-ins' settings file ("qlx_settings.json") from outside: any
// text gives a set of keys turned off, and those keys written in the file's
// own form read back as themselves.
#include "fuzz_check.h"
#include "plugins/qlx/settings_text.h"

#include <string>
#include <vector>

using namespace tarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::set<std::string> keys = qlx::disabledKeysIn(fuzz::text(data, size));
  // The form quotes keys without escaping: only keys without a quote or a
  // closing bracket (every package id) can come back.
  std::vector<std::string> plain;
  for (const std::string& key : keys)
    if (key.find_first_of("\"]") == std::string::npos) plain.push_back(key);
  const std::set<std::string> back = qlx::disabledKeysIn(qlx::settingsText(plain));
  fuzz::check(back == std::set<std::string>(plain.begin(), plain.end()),
              "written keys that read back otherwise");
  return 0;
}
