#include "core/base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tarn::core {
namespace {

TEST(Base64, WritesTheStandardAlphabetWithPadding) {
  // RFC 4648, section 10, and bytes that need "+" and "/".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64Encode(bytes), text);
    EXPECT_EQ(base64Decode(text), bytes);
  }
  std::string all;
  for (int b = 0; b < 256; ++b)
    all.push_back(char(b));
  EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

TEST(Base64, ReaderSkipsWhatIsNotInTheAlphabet) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9vYg", "foob"},           // no padding
      {"Zm9v\nYmFy\r\n", "foobar"}, // line breaks
      {" Zm 9v YmE = ", "fooba"},   // spaces and padding anywhere
      {"Zm9vYmFy====", "foobar"},   // surplus padding
      {"Z", ""},                    // leftover bits are dropped
      {"Zm9*v!", "foo"},            // other characters too
      {"-_8A", "\xf0"},             // the URL alphabet is not read
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64Decode(text), bytes);
  }
}

} // namespace
} // namespace tarn::core
