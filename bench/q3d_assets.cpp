// The 3D assets: a cold load of a GLB of 200,000 triangles with four
// 2048 × 2048 PNG pictures (parse, node merge, normals, picture decoding,
// mips and caching), beside its anchor measured in the same run on the same
// file: what any reader must do at least, the JSON parsed by simdjson and
// the four pictures decoded by stb_image. A .gltf of
// 8,000 and of 200,000 nodes placing one small mesh, against a memcpy of
// the vertex bytes the load makes, so that the cost per node shows and
// stays flat. Also a cold bevelled text mesh of 30 glyphs and its cached
// lookup.
#include "q3d/font_files.h"
#include "q3d/model.h"
#include "q3d/text_mesh.h"
#include "q3d/texture_cache.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace tarn;

void appendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

// A picture with the detail of a real texture: smooth shapes and grain.
std::vector<std::uint8_t> texturePng(int seed) {
  const int n = 2048;
  std::vector<std::uint8_t> rgb(std::size_t(n) * n * 3);
  std::uint32_t h = 2166136261u + std::uint32_t(seed);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // A linear congruential step that wraps at 32 bits. The grain uses its top bits (h >> 28 is
      // 0 to 15), because the low bits of such a generator repeat after short periods.
      h = h * 1664525u + 1013904223u;
      const std::size_t i = (std::size_t(y) * n + std::size_t(x)) * 3;
      const double s = std::sin(x * 0.01 + seed) * std::cos(y * 0.013);
      // The values fit a byte without a clamp: red runs from 38 to 233 (128 ± 90, plus up to 15),
      // green from 40 to 167, blue from 80 to 143.
      rgb[i] = static_cast<std::uint8_t>(128 + 90 * s + (h >> 28));
      rgb[i + 1] = static_cast<std::uint8_t>(100 + 60 * std::sin(y * 0.02) + (h >> 29));
      rgb[i + 2] = static_cast<std::uint8_t>(80 + (x ^ y) % 64);
    }
  std::vector<std::uint8_t> out;
  stbi_write_png_to_func(appendBytes, &out, n, n, 3, rgb.data(), n * 3);
  return out;
}

// A 224 × 224 grid in two primitives (one without normals), placed by two
// nodes: 200,704 triangles after the merge, with positions, normals, texture
// coordinates, 32-bit indices, and four pictures in the binary chunk.
std::string writeModel(const std::string& folder) {
  const int cells = 224, side = cells + 1;
  std::vector<std::uint8_t> bin;
  // Returns the block's offset and length as the middle of a bufferView object that the caller
  // opens and closes. The padding comes before the offset is taken, so a block starts on a
  // multiple of 4 even after a PNG of odd length.
  auto add = [&](const void* p, std::size_t size) {
    while (bin.size() % 4)
      bin.push_back(0);
    const std::size_t at = bin.size();
    bin.insert(bin.end(), static_cast<const std::uint8_t*>(p),
               static_cast<const std::uint8_t*>(p) + size);
    return std::to_string(at) + ",\"byteLength\":" + std::to_string(size);
  };
  std::vector<float> pos, nrm, uv;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const float fx = float(x) / cells, fy = float(y) / cells;
      pos.insert(pos.end(), {fx, fy, 0.05f * std::sin(fx * 20) * std::cos(fy * 17)});
      nrm.insert(nrm.end(), {0, 0, 1});
      uv.insert(uv.end(), {fx, 1 - fy});
    }
  std::vector<std::uint32_t> idx;
  for (int y = 0; y < cells; ++y)
    for (int x = 0; x < cells; ++x) {
      const std::uint32_t a = std::uint32_t(y * side + x), b = a + 1, c = a + std::uint32_t(side),
                          d = c + 1;
      idx.insert(idx.end(), {a, b, d, a, d, c});
    }
  // The order of the add calls fixes the view numbers the JSON below uses: 0 positions, 1 normals,
  // 2 texture coordinates, 3 indices, 4 to 7 pictures.
  std::string views = "[{\"buffer\":0,\"byteOffset\":" + add(pos.data(), pos.size() * 4) + "}";
  views += ",{\"buffer\":0,\"byteOffset\":" + add(nrm.data(), nrm.size() * 4) + "}";
  views += ",{\"buffer\":0,\"byteOffset\":" + add(uv.data(), uv.size() * 4) + "}";
  views += ",{\"buffer\":0,\"byteOffset\":" + add(idx.data(), idx.size() * 4) + "}";
  for (int t = 0; t < 4; ++t) {
    const std::vector<std::uint8_t> png = texturePng(t);
    views += ",{\"buffer\":0,\"byteOffset\":" + add(png.data(), png.size()) + "}";
  }
  views += "]";
  // GLB chunks must be a multiple of 4 long. Padding before the JSON is built keeps the buffer's
  // byteLength equal to the chunk's length.
  while (bin.size() % 4)
    bin.push_back(0);
  const std::string verts = std::to_string(side * side);
  // Node 1 is a child of node 0, so the scene reaches both placements by listing node 0 alone.
  std::string json = "{\"asset\":{\"version\":\"2.0\"},\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{"
                     "\"mesh\":0,\"children\":[1]},{\"mesh\":0,\"translation\":[0,0,0.5]}],";
  json += "\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) +
          "}],\"bufferViews\":" + views + ",";
  // Both index accessors read view 3, half each. Of 301,056 indices the second half starts at
  // number 150,528, byte 602,112; 150,528 is a multiple of 3, so no triangle is cut. Each half is
  // 50,176 triangles, and two nodes placing both give 200,704.
  json += "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" + verts +
          ",\"type\":\"VEC3\",\"min\":[0,0,-0.05],\"max\":[1,1,0.05]},{\"bufferView\":1,"
          "\"componentType\":5126,\"count\":" +
          verts +
          ",\"type\":\"VEC3\"},{\"bufferView\":2,\"componentType\":5126,\"count\":" + verts +
          ",\"type\":\"VEC2\"},{\"bufferView\":3,\"componentType\":5125,\"count\":" +
          std::to_string(idx.size() / 2) +
          ",\"type\":\"SCALAR\"},{\"bufferView\":3,"
          "\"byteOffset\":" +
          std::to_string(idx.size() / 2 * 4) +
          ",\"componentType\":5125,\"count\":" + std::to_string(idx.size() / 2) +
          ",\"type\":\"SCALAR\"}],";
  json += "\"images\":[";
  for (int t = 0; t < 4; ++t)
    json += std::string(t ? "," : "") + "{\"bufferView\":" + std::to_string(4 + t) +
            ",\"mimeType\":\"image/png\"}";
  json += "],\"textures\":[{\"source\":0},{\"source\":1},{\"source\":2},{\"source\":3}],";
  json += "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},"
          "\"metallicRoughnessTexture\":{\"index\":1}},\"normalTexture\":{\"index\":2},"
          "\"emissiveTexture\":{\"index\":3}}],";
  json += "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1,"
          "\"TEXCOORD_0\":2},\"indices\":3,\"material\":0},{\"attributes\":{\"POSITION\":0,"
          "\"TEXCOORD_0\":2},\"indices\":4,\"material\":0}]}]}";
  while (json.size() % 4)
    json.push_back(' ');
  std::vector<std::uint8_t> out;
  auto u32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
      out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  out.insert(out.end(), {'g', 'l', 'T', 'F'});
  u32(2);
  // The file's whole length: a 12-byte header, then an 8-byte head and a body for each of two
  // chunks. anchorLoad relies on this layout, with the JSON's length at byte 12 and its text from
  // byte 20.
  u32(static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  u32(static_cast<std::uint32_t>(json.size()));
  u32(0x4E4F534A);
  out.insert(out.end(), json.begin(), json.end());
  u32(static_cast<std::uint32_t>(bin.size()));
  u32(0x004E4942);
  out.insert(out.end(), bin.begin(), bin.end());
  const std::string path = folder + "/grid.glb";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  return path;
}

// A private folder for the files, removed at exit.
const std::string& benchFolder() {
  static const std::string folder = [] {
    // Static because mkdtemp writes the final name into it and the exit handler, which can capture
    // nothing, reads it. It is built before the handler is registered, so it is destroyed only
    // after the handler has run.
    static std::string made =
        (std::filesystem::temp_directory_path() / "tarn-bench-XXXXXX").string();
    if (!::mkdtemp(made.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return made;
  }();
  return folder;
}

// Written once.
const std::string& modelPath() {
  static const std::string path = writeModel(benchFolder());
  return path;
}

// A .gltf whose `nodes` nodes each place one cube (24 corners with normals
// and texture coordinates, 12 triangles) on a grid, the way scattered
// props are exported: the nodes' text is most of the file.
std::string writeInstanced(int nodes) {
  std::vector<float> pos, nrm, uv;
  std::vector<std::uint16_t> idx;
  const float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int a = 0; a < 3; ++a)
    for (float side : {-1.0f, 1.0f}) {
      // A face on axis a is spanned by the next two axes: for x, u is y and v is z. Its corners go
      // round the square in u and v: (-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5). Faces
      // share no corners, as each needs its own normal.
      const float* n = axes[a];
      const float* u = axes[(a + 1) % 3];
      const float* v = axes[(a + 2) % 3];
      const auto first = static_cast<std::uint16_t>(pos.size() / 3);
      for (int corner = 0; corner < 4; ++corner) {
        const float cu = corner == 1 || corner == 2 ? 0.5f : -0.5f;
        const float cv = corner >= 2 ? 0.5f : -0.5f;
        for (int k = 0; k < 3; ++k) {
          pos.push_back(0.5f * side * n[k] + cu * u[k] + cv * v[k]);
          nrm.push_back(side * n[k]);
        }
        uv.insert(uv.end(), {cu + 0.5f, cv + 0.5f});
      }
      idx.insert(idx.end(), {first, std::uint16_t(first + 1), std::uint16_t(first + 2), first,
                             std::uint16_t(first + 2), std::uint16_t(first + 3)});
    }
  std::vector<std::uint8_t> bin;
  std::string views = "[";
  // Unlike in writeModel, no padding is needed: the blocks are 288, 288, 192 and 72 bytes long, so
  // they start at 0, 288, 576 and 768. An offset of 0 marks the first view, which takes no comma
  // before it.
  auto add = [&](const void* p, std::size_t size) {
    const std::size_t at = bin.size();
    bin.insert(bin.end(), static_cast<const std::uint8_t*>(p),
               static_cast<const std::uint8_t*>(p) + size);
    views += std::string(at ? "," : "") + "{\"buffer\":0,\"byteOffset\":" + std::to_string(at) +
             ",\"byteLength\":" + std::to_string(size) + "}";
  };
  add(pos.data(), pos.size() * 4);
  add(nrm.data(), nrm.size() * 4);
  add(uv.data(), uv.size() * 4);
  add(idx.data(), idx.size() * 2);
  views += "]";
  const std::string name = "instanced" + std::to_string(nodes);
  std::ofstream(benchFolder() + "/" + name + ".bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(bin.data()), std::streamsize(bin.size()));
  std::string json = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" +
                     std::to_string(bin.size()) + ",\"uri\":\"" + name +
                     ".bin\"}],\"bufferViews\":" + views + ",\"accessors\":[";
  json += "{\"bufferView\":0,\"componentType\":5126,\"count\":24,\"type\":\"VEC3\"},"
          "{\"bufferView\":1,\"componentType\":5126,\"count\":24,\"type\":\"VEC3\"},"
          "{\"bufferView\":2,\"componentType\":5126,\"count\":24,\"type\":\"VEC2\"},"
          "{\"bufferView\":3,\"componentType\":5123,\"count\":36,\"type\":\"SCALAR\"}],";
  json += "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1,"
          "\"TEXCOORD_0\":2},\"indices\":3}]}],\"nodes\":[";
  // Rows of 400 nodes, 2 apart, leave a gap of 1 between unit cubes. Node 401 goes to x = 2, z =
  // 2.
  for (int i = 0; i < nodes; ++i)
    json += std::string(i ? "," : "") + "{\"mesh\":0,\"translation\":[" +
            std::to_string(i % 400 * 2) + ",0," + std::to_string(i / 400 * 2) + "]}";
  json += "],\"scenes\":[{\"nodes\":[0]}]}";
  const std::string path = benchFolder() + "/" + name + ".gltf";
  std::ofstream(path) << json;
  return path;
}

// One untimed call comes first, to take one-off costs such as filling the file cache; the rest are
// averaged. calls must not be 0, as the total is divided by it.
template <typename F> double secondsPerCall(F&& f, int calls) {
  f();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i)
    f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

// There is no bounds check, so at + 3 must be inside b. Each byte is widened before its shift,
// because a uint8_t is otherwise promoted to signed int and a high byte moved up by 24 would reach
// the sign bit.
std::uint32_t u32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// The file read, its JSON parsed and every picture it names decoded, with no
// checks beyond what keeps the anchor from reading out of bounds.
void anchorLoad() {
  std::ifstream in(modelPath(), std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  const std::size_t jsonSize = u32At(file, 12);
  // Past the JSON lies the binary chunk's own 8-byte head; the views' byteOffsets count from the
  // byte after it.
  const std::uint8_t* bin = file.data() + 20 + jsonSize + 8;
  // The parser owns the parsed tree, so it must outlive root, views and the elements taken from
  // them.
  simdjson::dom::parser parser;
  const simdjson::dom::element root = parser.parse(file.data() + 20, jsonSize);
  const simdjson::dom::array views = root["bufferViews"];
  for (const simdjson::dom::element image : root["images"].get_array()) {
    const simdjson::dom::element view = views.at(std::uint64_t(image["bufferView"]));
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(bin + std::uint64_t(view["byteOffset"]),
                              int(std::uint64_t(view["byteLength"])), &w, &h, &channels, 4);
    if (!pixels) std::abort();
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
}

// Eviction comes first so that the load does not reuse the last call's model; the time passed lies
// a second ahead, so uses up to this moment fall before it. A failed load or a missing picture
// aborts rather than passing for a fast run.
void coldLoad() {
  q3d::evictModels(q3d::nowSeconds() + 1);
  auto model = q3d::loadModel(modelPath());
  if (!model->error.empty() || model->textures.size() != 4) std::abort();
  benchmark::DoNotOptimize(model.get());
}

// Measured once and kept: four runs of anchorLoad, the first untimed. With its own figure here,
// BM_ColdModelLoad can give its ratio even when BM_ReaderAnchor is filtered out.
double anchorSeconds() {
  static const double s = secondsPerCall(anchorLoad, 3);
  return s;
}

void BM_ReaderAnchor(benchmark::State& state) {
  modelPath();
  for (auto _ : state)
    anchorLoad();
}

// The loop is timed by hand as well, since the ratio needs the figure inside the function. The
// anchor is measured before that clock starts, and the model for the triangle count is fetched
// after it stops.
void BM_ColdModelLoad(benchmark::State& state) {
  modelPath();
  const double anchor = anchorSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    coldLoad();
  const double ours =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  const auto model = q3d::loadModel(modelPath());
  state.counters["triangles"] = static_cast<double>(model->mesh.indices.size() / 3);
  state.counters["anchor_ms"] = anchor * 1e3;
  state.counters["load_over_anchor"] = ours / anchor;
}

// Loads of 8,000 and 200,000 placed cubes, each beside a memcpy of the
// vertex bytes the load makes (positions, normals, texture coordinates) in
// the same run: the ratio stays about the same at both sizes when a node
// costs the same however many came before it.
void BM_InstancedNodes(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  static std::map<int, std::string> paths;
  if (!paths.count(nodes)) paths[nodes] = writeInstanced(nodes);
  const std::string& path = paths[nodes];
  std::size_t vertexBytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto model = q3d::loadGltf(path);
    if (!model->error.empty()) std::abort();
    vertexBytes = model->mesh.positions.size() * sizeof(q3d::vec3) +
                  model->mesh.normals.size() * sizeof(q3d::vec3) +
                  model->mesh.uvs.size() * sizeof(q3d::vec2);
    benchmark::DoNotOptimize(model.get());
  }
  const double load =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  // Both buffers are filled when they are made, so their pages are already touched and the copy
  // does not pay for first-time page faults.
  std::vector<std::uint8_t> from(vertexBytes, 1), to(vertexBytes);
  const double copy = secondsPerCall(
      [&] {
        std::memcpy(to.data(), from.data(), vertexBytes);
        benchmark::ClobberMemory();
      },
      5);
  state.counters["vertex_MB"] = static_cast<double>(vertexBytes) / 1e6;
  state.counters["memcpy_ms"] = copy * 1e3;
  state.counters["load_over_memcpy"] = load / copy;
}

q3d::TextParams thirtyGlyphs() {
  q3d::TextParams p;
  p.text = "Bevelled Orbits of Quartz 2048";
  p.font = "Open Sans Bold";
  p.bevelSegments = 8;
  return p;
}

// Each pass calls buildTextMesh, not the textMesh lookup that BM_CachedTextMesh times. The glyph
// count comes from one more build, after the timed loop.
void BM_ColdTextMesh(benchmark::State& state) {
  q3d::useFontFolders({}); // the compiled-in faces only
  for (auto _ : state)
    benchmark::DoNotOptimize(q3d::buildTextMesh(thirtyGlyphs()));
  state.counters["glyphs"] =
      static_cast<double>(q3d::buildTextMesh(thirtyGlyphs())->partPivots.size());
}

// The call before the loop puts the mesh in the cache, so the timed calls only look it up. The
// parameters are also made outside the loop, because building their strings would weigh on a
// figure in nanoseconds.
void BM_CachedTextMesh(benchmark::State& state) {
  q3d::useFontFolders({});
  const q3d::TextParams p = thirtyGlyphs();
  q3d::textMesh(p);
  for (auto _ : state)
    benchmark::DoNotOptimize(q3d::textMesh(p));
}

// Real time is used because the default CPU time covers only the main thread and would miss work
// done on others. With the count fixed at 3, the library does not rerun the function to search for
// one.
BENCHMARK(BM_ReaderAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ColdModelLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InstancedNodes)
    ->Arg(8'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ColdTextMesh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CachedTextMesh)->Unit(benchmark::kNanosecond);

} // namespace
