#include "q3d/raster_work.h"

#include <bit>
#include <cstring>

namespace tarn::q3d {
namespace {

template <class T>
std::uint32_t append(std::vector<std::uint32_t>& words, const T* data, std::size_t count) {
  static_assert(sizeof(T) == 4);
  const auto start = static_cast<std::uint32_t>(words.size());
  if (count == 0 || !data) {
    words.push_back(0);
    return start;
  }
  words.resize(words.size() + count);
  std::memcpy(words.data() + start, data, count * 4);
  return start;
}

template <class T>
std::uint32_t append(std::vector<std::uint32_t>& words, const std::vector<T>& v) {
  return append(words, v.data(), v.size());
}

} // namespace

PackedScene packScene(const RasterWork& work) {
  PackedScene out;
  auto& w = out.words;
  auto* o = out.uniform.o;
  std::memcpy(out.uniform.p, work.p.data(), sizeof out.uniform.p);

  o[O_TRIF] = append(w, work.triF);
  o[O_TRII] = append(w, work.triI);
  o[O_PLANE] = append(w, work.plane);
  o[O_BINOFF] = append(w, work.binOff);
  o[O_BINLIST] = append(w, work.binList);
  o[O_MATF] = append(w, work.matF);
  o[O_MATI] = append(w, work.matI);
  o[O_TEXLV] = append(w, work.texLevels);
  o[O_TEXINFO] = append(w, work.texInfo);
  o[O_VPOS] = append(w, work.vPos);
  o[O_VNRM] = append(w, work.vNrm);
  o[O_VUV] = append(w, work.vUv);
  o[O_LIGHTS] = append(w, work.lights);
  o[O_SHINFO] = append(w, work.shInfo);
  o[O_ENVLV] = append(w, work.envLevels);
  o[O_ENVSH] = append(w, work.envSh);
  // The table's size is fixed: a missing one reads as zeros.
  if (work.brdf) {
    o[O_BRDF] = append(w, work.brdf, kBrdfWords);
  } else {
    o[O_BRDF] = static_cast<std::uint32_t>(w.size());
    w.resize(w.size() + kBrdfWords, 0);
  }

  std::vector<std::int32_t> info, groups;
  std::vector<float> regions;
  for (const RasterWork::FadePass& pass : work.passes) {
    out.passBinOff.push_back(append(w, pass.binOff));
    out.passBinList.push_back(append(w, pass.binList));
    const std::int64_t rows =
        pass.rowLast >= pass.rowFirst ? std::int64_t{pass.rowLast} - pass.rowFirst + 1 : 0;
    info.push_back(static_cast<std::int32_t>(out.passPixels));
    info.push_back(pass.rowFirst);
    info.push_back(pass.rowLast);
    info.push_back(static_cast<std::int32_t>(groups.size()));
    info.push_back(static_cast<std::int32_t>(pass.regionGroups.size()));
    out.passPixels += rows * work.width;
    regions.insert(regions.end(), pass.regions.begin(), pass.regions.end());
    groups.insert(groups.end(), pass.regionGroups.begin(), pass.regionGroups.end());
  }
  o[O_INFO] = append(w, info);
  o[O_REGIONS] = append(w, regions);
  o[O_REGIONG] = append(w, groups);
  return out;
}

} // namespace tarn::q3d
