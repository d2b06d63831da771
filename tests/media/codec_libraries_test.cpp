// The codec libraries' binding finds every function the media sources call
// in the installed libraries (a missing one would otherwise end the process
// at its first call), and answers through it are the libraries' own.
#include "media/codec_libraries.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tarn::media {
namespace {

TEST(CodecLibraries, BindEveryFunctionTheMediaSourcesCall) {
  std::string error = "untouched";
  EXPECT_TRUE(loadCodecLibraries(&error));
  EXPECT_EQ(error, "untouched");
  // Both directions of one table, through two bound functions.
  const char* name = av_get_pix_fmt_name(AV_PIX_FMT_RGB24);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "rgb24");
  EXPECT_EQ(av_get_pix_fmt("yuv420p"), AV_PIX_FMT_YUV420P);
}

} // namespace
} // namespace tarn::media
