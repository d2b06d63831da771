#include "app/shell/globals.h"

namespace tarn::app {
namespace {

// Built during static initialisation, so it exists before main runs.
const std::vector<platform::FileFilter> gFootageFilters = {
    {"Videos, sound and images", "mp4;mov;m4v;mkv;webm;avi;mxf;mts;m2ts;mpg;wmv;wav;mp3;aac;m4a;"
                                 "flac;ogg;aif;aiff;png;jpg;jpeg;bmp;tga;gif;psd;svg"}};

} // namespace

const std::vector<platform::FileFilter>& footageFilters() {
  return gFootageFilters;
}

} // namespace tarn::app
