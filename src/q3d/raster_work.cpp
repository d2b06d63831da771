/*
 * Flattens a RasterWork into one run of 32-bit words plus a uniform block whose offset table tells
 * the kernels where each array starts. packScene copies the parameters and then sends each array
 * through appendArray in O_ order, as that order fixes the layout. The fade passes' bins follow
 * the BRDF table, while their info, regions and groups are gathered over the loop and go last.
 */
#include "q3d/raster_work.h"

#include <bit>
#include <cstring>

namespace tarn::q3d {
namespace {

template <class T> std::uint32_t append(PackedScene& out, int index, const std::vector<T>& v) {
  static_assert(sizeof(T) == 4);
  return appendArray(out, index, v.data(), v.size());
}

} // namespace

std::uint32_t appendArray(PackedScene& packed, int index, const void* words, std::size_t count) {
  auto& w = packed.words;
  // Read before the vector grows, so it is the index of the first word about to be added.
  const auto start = static_cast<std::uint32_t>(w.size());
  if (count == 0 || !words) {
    // The filler word gives an empty array a start of its own: with 10 words packed it starts at
    // 10 and the next array at 11.
    w.push_back(0);
  } else {
    w.resize(w.size() + count);
    std::memcpy(w.data() + start, words, count * 4);
  }
  if (index >= 0 && index < kArrayCount) packed.uniform.o[index] = start;
  return start;
}

PackedScene packScene(const RasterWork& work) {
  PackedScene out;
  std::memcpy(out.uniform.p, work.p.data(), sizeof out.uniform.p);

  append(out, O_TRIF, work.triF);
  append(out, O_TRII, work.triI);
  append(out, O_PLANE, work.plane);
  append(out, O_BINOFF, work.binOff);
  append(out, O_BINLIST, work.binList);
  append(out, O_MATF, work.matF);
  append(out, O_MATI, work.matI);
  append(out, O_TEXLV, work.texLevels);
  append(out, O_TEXINFO, work.texInfo);
  append(out, O_VPOS, work.vPos);
  append(out, O_VNRM, work.vNrm);
  append(out, O_VUV, work.vUv);
  append(out, O_LIGHTS, work.lights);
  append(out, O_SHINFO, work.shInfo);
  append(out, O_ENVLV, work.envLevels);
  append(out, O_ENVSH, work.envSh);
  // The table's size is fixed: a missing one reads as zeros.
  if (work.brdf) {
    appendArray(out, O_BRDF, work.brdf, kBrdfWords);
  } else {
    const std::vector<float> zeros(kBrdfWords, 0.0f);
    append(out, O_BRDF, zeros);
  }

  std::vector<std::int32_t> info, groups;
  std::vector<float> regions;
  for (const RasterWork::FadePass& pass : work.passes) {
    // The passes' own bins have no entry of the table: each pass's starts
    // are kept beside it.
    out.passBinOff.push_back(append(out, -1, pass.binOff));
    out.passBinList.push_back(append(out, -1, pass.binList));
    // Widened to 64 bits before subtracting. A pass with last < first counts as no rows, where
    // plain arithmetic on 5 and 2 would give -2.
    const std::int64_t rows =
        pass.rowLast >= pass.rowFirst ? std::int64_t{pass.rowLast} - pass.rowFirst + 1 : 0;
    // Five ints per pass: first pixel in the pass picture, first and last row, first group, number
    // of groups. The sums are read before this pass is added: after one pass of 3 rows at width
    // 100, the next starts at 300.
    info.push_back(static_cast<std::int32_t>(out.passPixels));
    info.push_back(pass.rowFirst);
    info.push_back(pass.rowLast);
    info.push_back(static_cast<std::int32_t>(groups.size()));
    info.push_back(static_cast<std::int32_t>(pass.regionGroups.size()));
    out.passPixels += rows * work.width;
    regions.insert(regions.end(), pass.regions.begin(), pass.regions.end());
    groups.insert(groups.end(), pass.regionGroups.begin(), pass.regionGroups.end());
  }
  append(out, O_INFO, info);
  append(out, O_REGIONS, regions);
  append(out, O_REGIONG, groups);
  return out;
}

} // namespace tarn::q3d
