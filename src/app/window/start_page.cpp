/*
 * Draws the page that lists projects as a scrolling grid of picture cards and turns clicks on them
 * into opening, creating, renaming, duplicating or removing projects. refresh loads the list and
 * drops outdated pictures. paint is the centre: it filters the list by the search text, lays out
 * the cards, loads the pictures coming into view and records the card rectangles and content
 * height. Mouse, wheel and cursor handling read those records, so they work from the last paint.
 * coverPicture scales and crops a picture into a rounded card on the CPU, and the result is cached
 * with its file's stamp.
 */
#include "app/window/start_page.h"

#include "app/state/library_store.h"
#include "app/state/window_services.h"
#include "app/window/dialogs.h"
#include "core/base/thread_pool.h"
#include "gfx/canvas.h"
#include "media/image.h"
#include "platform/folders.h"
#include "platform/shell.h"
#include "ui/host.h"
#include "ui/icons.h"
#include "ui/menu.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace tarn::app {
namespace {

constexpr float kMargin = 40;
constexpr float kHeader = 64;
constexpr float kGap = 22;
constexpr float kMinCard = 230; // with the gap: 252 per column
// Used twice: as the height of the two text lines under a picture, and as the space for the
// heading above the first row.
constexpr float kTextBand = 54;
constexpr float kRowGap = 26;
constexpr float kWheelStep = 40;
constexpr int kCursorHand = 3;

gfx::Rect inset(const gfx::Rect& r, float d) {
  return {r.left + d, r.top + d, r.right - d, r.bottom - d};
}

gfx::ImageRef readPicture(gpu::Context* gpu, const std::string& path) {
  media::VideoFrame picture;
  if (!media::loadImage(path, picture)) return nullptr;
  return makeGpuImage(gpu, picture);
}

} // namespace

std::string dateLabel(std::int64_t t) {
  return dateLabel(t, static_cast<std::int64_t>(std::time(nullptr)));
}

// Takes the current time as an argument, so the result depends on the two times and the local time
// zone. A time of 0 or less counts as unknown and gives an empty label.
std::string dateLabel(std::int64_t t, std::int64_t nowSeconds) {
  if (t <= 0) return {};
  const std::time_t when = static_cast<std::time_t>(t);
  const std::time_t now = static_cast<std::time_t>(nowSeconds);
  std::tm local{}, today{};
  localtime_r(&when, &local);
  localtime_r(&now, &today);
  // The day of the month less one, normalised, crosses months and years.
  std::tm yesterday = today;
  // On 1 March 2024 the day becomes 0, which mktime turns into 29 February and for which it also
  // recomputes tm_yday, used below. A tm_isdst of -1 lets mktime work out daylight saving for that
  // day instead of carrying over today's.
  yesterday.tm_mday -= 1;
  yesterday.tm_isdst = -1;
  std::mktime(&yesterday);
  const char* format = "%d %b %Y";
  // The year is compared as well, since the same day number comes round every year.
  if (local.tm_year == today.tm_year && local.tm_yday == today.tm_yday)
    format = "Today, %H:%M";
  else if (local.tm_year == yesterday.tm_year && local.tm_yday == yesterday.tm_yday)
    format = "Yesterday, %H:%M";
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, format, &local);
  std::string label(text, n);
  // "05 Mar 2024" becomes "5 Mar 2024". The Today and Yesterday forms start with a letter, so
  // their hours keep the zero.
  if (label.size() > 1 && label[0] == '0') label.erase(0, 1);
  return label;
}

// The raw tick count of the file clock, meant for comparing with an earlier stamp and not for
// showing as a date. -1 stands for a file whose time cannot be read, such as a missing one.
std::int64_t fileStamp(const std::string& path) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(fsPath(path), ec);
  if (ec) return -1;
  return static_cast<std::int64_t>(written.time_since_epoch().count());
}

// The context is only tested for presence: without one there is no picture, and with one the
// pixels are still copied in memory here. Callers must be ready for null.
gfx::ImageRef makeGpuImage(gpu::Context* gpu, const media::VideoFrame& picture) {
  if (!gpu || picture.width <= 0 || picture.height <= 0 || picture.pixels8.empty()) return nullptr;
  gfx::ImageInfo info;
  info.width = picture.width;
  info.height = picture.height;
  info.format = gfx::PixelFormat::RGBA8;
  info.alpha = gfx::AlphaType::Unpremul;
  // The interface blends its stored 8-bit values as they are; pictures drawn
  // into it keep their stored sRGB values the same way.
  info.transfer = gfx::Transfer::AsStored;
  // copyOf is handed a bare pointer, so the byte count must match what the image description
  // implies before the copy.
  if (!gfx::validImageInfo(info) || picture.pixels8.size() != info.byteSize()) return nullptr;
  // One copy, straight from the decoded bytes into the picture's pixels.
  return gfx::Image::wrap(gfx::Pixels::copyOf(info, picture.pixels8.data()));
}

namespace {

// One level of a picture's 8-bit chain: premultiplied RGBA bytes.
struct Level8 {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Level 0 premultiplied from an 8-bit picture; every other format through
// its own float levels.
Level8 baseLevel(const gfx::Image& picture) {
  Level8 base{picture.width(), picture.height(), {}};
  base.rgba.resize(static_cast<std::size_t>(base.width) * static_cast<std::size_t>(base.height) *
                   4);
  const gfx::ImageInfo& info = picture.info();
  if (info.format == gfx::PixelFormat::RGBA8) {
    const bool straight = info.alpha == gfx::AlphaType::Unpremul;
    for (int y = 0; y < base.height; ++y) {
      // Source rows are fetched one by one through row(y), which leaves their spacing to the
      // picture; the output rows are packed.
      const auto* row = reinterpret_cast<const std::uint8_t*>(picture.pixels().row(y));
      std::uint8_t* out = &base.rgba[static_cast<std::size_t>(y) * std::size_t(base.width) * 4];
      // An opaque row premultiplies to itself.
      bool opaque = true;
      for (int x = 3; x < base.width * 4 && opaque; x += 4)
        opaque = row[x] == 255;
      // Rows already premultiplied or fully opaque are copied whole, so the multiplication is kept
      // for straight rows with some transparency.
      if (!straight || opaque) {
        std::memcpy(out, row, std::size_t(base.width) * 4);
        continue;
      }
      for (int x = 0; x < base.width * 4; x += 4) {
        // Adding 127 before dividing rounds to nearest: a colour of 200 at alpha 128 gives (25600
        // + 127) / 255 = 100.
        const unsigned a = row[x + 3];
        for (int c = 0; c < 3; ++c)
          out[x + c] =
              straight ? static_cast<std::uint8_t>((row[x + c] * a + 127) / 255) : row[x + c];
        out[x + 3] = static_cast<std::uint8_t>(a);
      }
    }
    return base;
  }
  const gfx::Image::MipChainRef chain = picture.mipLevels();
  const gfx::Image::Level& level = (*chain)[0];
  // Values outside 0 to 1 are clipped, since a byte cannot hold them; 0.5 becomes 128.
  for (std::size_t i = 0; i < base.rgba.size(); ++i)
    base.rgba[i] =
        static_cast<std::uint8_t>(std::lround(std::clamp(level.rgba[i], 0.0f, 1.0f) * 255.0f));
  return base;
}

// A 2×2 box; odd sides fold their last texel into the last one.
Level8 halve(const Level8& up) {
  // A side never drops below 1, so a long thin picture goes on halving its other side.
  Level8 next{std::max(1, up.width / 2), std::max(1, up.height / 2), {}};
  next.rgba.resize(static_cast<std::size_t>(next.width) * static_cast<std::size_t>(next.height) *
                   4);
  const std::size_t upStride = std::size_t(up.width) * 4;
  for (int y = 0; y < next.height; ++y) {
    // The clamp covers a side of one texel: both source rows are then row 0, and that row is
    // counted twice.
    const std::uint8_t* r0 = &up.rgba[std::size_t(std::min(y * 2, up.height - 1)) * upStride];
    const std::uint8_t* r1 = &up.rgba[std::size_t(std::min(y * 2 + 1, up.height - 1)) * upStride];
    std::uint8_t* out = &next.rgba[static_cast<std::size_t>(y) * std::size_t(next.width) * 4];
    for (int x = 0; x < next.width; ++x) {
      const std::size_t s0 = std::size_t(std::min(x * 2, up.width - 1)) * 4;
      const std::size_t s1 = std::size_t(std::min(x * 2 + 1, up.width - 1)) * 4;
      for (std::size_t c = 0; c < 4; ++c) {
        // The sum is at most 1020, and adding 2 rounds it: 10, 11, 11 and 12 give 46 / 4 = 11.
        // Because the colours are premultiplied, transparent texels do not bleed their hidden
        // colour into the average.
        const unsigned sum = unsigned(r0[s0 + c]) + r0[s1 + c] + r1[s0 + c] + r1[s1 + c];
        out[std::size_t(x) * 4 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
      }
    }
  }
  return next;
}

// Where one output column (or row) samples a level: the two texels and the
// weight of the second, edges clamped; the same for every row (or column).
struct Taps {
  // One entry per output pixel: the value is first + (second - first) * weight. Working these out
  // once saves repeating the position arithmetic for each pixel.
  std::vector<int> first, second;
  std::vector<float> weight;
};

// Taps for n output pixels at source positions origin + (i + 0.5) / s, in a
// level of `size` texels over a picture of `full` texels.
Taps taps(int n, float origin, float s, int size, float full) {
  Taps t;
  t.first.resize(std::size_t(n));
  t.second.resize(std::size_t(n));
  t.weight.resize(std::size_t(n));
  const float toLevel = static_cast<float>(size) / full;
  for (int i = 0; i < n; ++i) {
    // Maps the centre of output pixel i into the picture, then into the level; the last half turns
    // an edge-based position into an index between texel centres. With origin 0, s 0.5 and a level
    // of full size, pixel 0 gives 1 - 0.5 = 0.5: texels 0 and 1, half each.
    const float c = (origin + (static_cast<float>(i) + 0.5f) / s) * toLevel - 0.5f;
    const float c0 = std::floor(c);
    // At the left edge c can be -0.25, so c0 is -1 and both taps clamp to texel 0; the weight of
    // 0.75 then makes no difference.
    t.first[std::size_t(i)] = std::clamp(static_cast<int>(c0), 0, size - 1);
    t.second[std::size_t(i)] = std::clamp(static_cast<int>(c0) + 1, 0, size - 1);
    t.weight[std::size_t(i)] = c - c0;
  }
  return t;
}

// One row of a level sampled bilinearly at every output column, colour
// only (the card's alpha comes from its corners alone); values 0 … 1.
void sampleRow(const Level8& level, const Taps& xs, const Taps& ys, int y, int w, float* out) {
  // y is an output row, which ys translates into the two source rows. `out` needs room for w * 3
  // floats. The colours stay premultiplied, so transparent parts come out darker.
  const std::size_t stride = static_cast<std::size_t>(level.width) * 4;
  const std::uint8_t* r0 = &level.rgba[std::size_t(ys.first[std::size_t(y)]) * stride];
  const std::uint8_t* r1 = &level.rgba[std::size_t(ys.second[std::size_t(y)]) * stride];
  const float fy = ys.weight[std::size_t(y)];
  for (int x = 0; x < w; ++x) {
    const std::size_t x0 = std::size_t(xs.first[std::size_t(x)]) * 4;
    const std::size_t x1 = std::size_t(xs.second[std::size_t(x)]) * 4;
    const float fx = xs.weight[std::size_t(x)];
    float* o = out + std::size_t(x) * 3;
    for (std::size_t k = 0; k < 3; ++k) {
      const float top = float(r0[x0 + k]) + (float(r0[x1 + k]) - float(r0[x0 + k])) * fx;
      const float bottom = float(r1[x0 + k]) + (float(r1[x1 + k]) - float(r1[x0 + k])) * fx;
      o[k] = (top + (bottom - top) * fy) * (1.0f / 255.0f);
    }
  }
}

// lround of a value in 0 … 255: a float plus one half is exact in double,
// so truncating it rounds halves up as lround does, without the call.
std::byte roundByte(float v) {
  return static_cast<std::byte>(static_cast<int>(static_cast<double>(v) + 0.5));
}

// How much of the pixel centred at (cx, cy) lies inside the rounded box.
float roundedCoverage(float cx, float cy, float w, float h, float r) {
  // dx and dy tell how far the pixel lies beyond the centre of the nearest corner circle, 0
  // between the corner bands. A pixel is in a corner only when both are positive.
  const float dx = cx < r ? r - cx : cx > w - r ? cx - (w - r) : 0;
  const float dy = cy < r ? r - cy : cy > h - r ? cy - (h - r) : 0;
  if (dx <= 0 || dy <= 0) return 1;
  // Fades over one pixel across the arc. In a 100 by 50 box with radius 10, the pixel at (2.5,
  // 3.5) has offsets 7.5 and 6.5, a distance of 9.92 and so a coverage of about 0.58; the one at
  // (0.5, 0.5) gets 0.
  return std::clamp(r - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
}

} // namespace

gfx::ImageRef coverPicture(const gfx::Image& picture, int w, int h, float radius) {
  if (w <= 0 || h <= 0 || picture.width() <= 0 || picture.height() <= 0) return nullptr;
  const float iw = static_cast<float>(picture.width());
  const float ih = static_cast<float>(picture.height());
  // The larger ratio makes the picture fill the card, and the excess is cropped. A 1000 by 1000
  // picture on a 320 by 180 card gives s = 0.32, not 0.18.
  const float s = std::max(static_cast<float>(w) / iw, static_cast<float>(h) / ih);
  // The level of detail of a scale s, and the two levels around it: only
  // those are made.
  const float lod = std::max(0.0f, std::log2(1.0f / s));
  std::vector<Level8> levels;
  levels.push_back(baseLevel(picture));
  // With s = 0.32 the detail level is log2(3.125), about 1.64, so halving goes on to level 2, and
  // levels 1 and 2 are mixed with a blend of 0.64. Enlarged pictures have a detail level of 0 and
  // use level 0 alone.
  const int wanted = static_cast<int>(std::floor(lod)) + 1;
  while (static_cast<int>(levels.size()) <= wanted &&
         (levels.back().width > 1 || levels.back().height > 1))
    levels.push_back(halve(levels.back()));
  const int last = static_cast<int>(levels.size()) - 1;
  // The chain can end early at 1 by 1. Both levels are then held to the last one made, and the
  // blend becomes 0 so that it is not mixed with itself.
  const int l0 = std::min(static_cast<int>(std::floor(lod)), last);
  const int l1 = std::min(l0 + 1, last);
  const float blend = l0 == l1 ? 0.0f : lod - std::floor(lod);
  gfx::ImageInfo info;
  info.width = w;
  info.height = h;
  info.format = gfx::PixelFormat::RGBA8;
  info.alpha = gfx::AlphaType::Premul;
  info.transfer = gfx::Transfer::AsStored;
  if (!gfx::validImageInfo(info)) return nullptr;
  // Every byte is written below, straight into the picture's own pixels.
  std::shared_ptr<gfx::Pixels> pixels = gfx::Pixels::makeForOverwrite(info);
  if (!pixels) return nullptr;
  // Centres the crop in picture pixels. In the 1000 by 1000 example 180 / 0.32 = 562.5 rows are
  // visible, so sampling starts 218.75 rows down, while ox is 0.
  const float ox = (iw - static_cast<float>(w) / s) / 2;
  const float oy = (ih - static_cast<float>(h) / s) / 2;
  const Level8& a = levels[static_cast<std::size_t>(l0)];
  const Level8& b = levels[static_cast<std::size_t>(l1)];
  // Each level has its own taps because its size differs, but origin and scale stay in
  // full-picture units, which keeps the two levels aligned.
  const Taps ax = taps(w, ox, s, a.width, iw), ay = taps(h, oy, s, a.height, ih);
  const Taps bx = taps(w, ox, s, b.width, iw), by = taps(h, oy, s, b.height, ih);
  std::vector<float> rowA(std::size_t(w) * 3), rowB(std::size_t(w) * 3);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  for (int y = 0; y < h; ++y) {
    sampleRow(a, ax, ay, y, w, rowA.data());
    // With a blend of 0, rowB is left at its zeros, and the loops below do not read its values.
    if (blend > 0) sampleRow(b, bx, by, y, w, rowB.data());
    const float cy = static_cast<float>(y) + 0.5f;
    std::byte* out = pixels->row(y);
    // Rows clear of the corners are fully covered: k is 1 throughout.
    const float dy = cy < radius ? radius - cy : cy > fh - radius ? cy - (fh - radius) : 0;
    if (dy <= 0) {
      for (int x = 0; x < w; ++x, out += 4) {
        const float* c0 = &rowA[std::size_t(x) * 3];
        const float* c1 = &rowB[std::size_t(x) * 3];
        for (int ch = 0; ch < 3; ++ch) {
          const float value = blend > 0 ? c0[ch] + (c1[ch] - c0[ch]) * blend : c0[ch];
          out[ch] = roundByte(std::clamp(value, 0.0f, 1.0f) * 255.0f);
        }
        out[3] = std::byte{255};
      }
      continue;
    }
    for (int x = 0; x < w; ++x, out += 4) {
      const float* c0 = &rowA[std::size_t(x) * 3];
      const float* c1 = &rowB[std::size_t(x) * 3];
      // Premultiplied over opaque black: the colour stays, alpha becomes 1;
      // then the rounded corner's coverage.
      const float k = roundedCoverage(static_cast<float>(x) + 0.5f, cy, fw, fh, radius);
      for (int ch = 0; ch < 3; ++ch) {
        // Without a second level the blend adds nothing: the value is c0 · k.
        const float value = blend > 0 ? (c0[ch] + (c1[ch] - c0[ch]) * blend) * k : c0[ch] * k;
        out[ch] = roundByte(std::clamp(value, 0.0f, 1.0f) * 255.0f);
      }
      // Colour and alpha are scaled by the same k, which keeps the pixel premultiplied: white at k
      // = 0.5 gives 128 in all four bytes.
      out[3] = roundByte(k * 255.0f);
    }
  }
  return gfx::Image::wrap(std::move(pixels));
}

// The children belong to the widget tree once added; search_ and openButton_ are plain pointers to
// them, taken before the move. A changed search returns to the top, since the filtered list may be
// much shorter than the scrolled one.
StartPage::StartPage(PanelContext panelContext) : context_(panelContext) {
  auto field = std::make_unique<ui::SearchField>("Search projects",
                                                 [this](const std::string&) { scroll_ = 0; });
  search_ = field.get();
  addChild(std::move(field));
  auto button = std::make_unique<ui::Button>(
      "Open\u2026", [this] { context_.project().showOpenDialog(); }, ui::ButtonStyle::Secondary);
  button->icon = ui::Icon::Folder;
  button->hasIcon = true;
  openButton_ = button.get();
  addChild(std::move(button));
}

StartPage::~StartPage() = default;

// Reads the list again and drops cached pictures whose file changed, so the next paint that shows
// them loads them afresh. A project without a picture is cached with stamp -1 and stays so until
// the file appears and its stamp differs.
void StartPage::refresh() {
  projects_ = listProjects();
  for (auto it = thumbnails_.begin(); it != thumbnails_.end();) {
    if (fileStamp(thumbnailPath(it->first)) != it->second.stamp)
      it = thumbnails_.erase(it);
    else
      ++it;
  }
}

void StartPage::layout() {
  // Placed from the right edge inwards. With the page's right edge at 1000 and a preferred button
  // width of 92, the button spans 860 to 960 and the search field 590 to 850.
  const float w = openButton_->preferredWidth() + 8;
  const float right = bounds.right - kMargin;
  openButton_->setBounds({right - w, bounds.top + 16, right, bounds.top + 48});
  const float searchRight = right - w - 10;
  search_->setBounds({searchRight - 260, bounds.top + 16, searchRight, bounds.top + 48});
}

// The area paint clips to and cardAt tests against. It has no bottom margin, and onWheel relies on
// that when it takes the height as the page's less kHeader.
gfx::Rect StartPage::contentRect() const {
  return {bounds.left + kMargin, bounds.top + kHeader, bounds.right - kMargin, bounds.bottom};
}

// Returns positions in projects_, not copies, so they hold until the list is read again. Matching
// ignores ASCII case and outer spaces, and a blank query shows the whole list.
std::vector<int> StartPage::visibleProjects() const {
  const std::string query = asciiLower(trimSpaces(search_->text()));
  std::vector<int> shown;
  for (std::size_t i = 0; i < projects_.size(); ++i)
    if (query.empty() || asciiLower(projects_[i].name).find(query) != std::string::npos)
      shown.push_back(static_cast<int>(i));
  return shown;
}

// Counts the whole list, whatever the search hides.
std::string StartPage::countLabel() const {
  const std::size_t total = projects_.size();
  return std::to_string(total) + (total == 1 ? " project" : " projects");
}

// Empty when there is nothing to search or when something matches, so an empty list does not look
// like a failed search.
std::string StartPage::noMatchLabel() const {
  if (projects_.empty() || !visibleProjects().empty()) return {};
  return "No project matches \"" + trimSpaces(search_->text()) + "\"";
}

// Gives an index into cards_ as the last paint left it, or -1; the card's own project field leads
// on to projects_. Testing the content area first keeps cards scrolled under the header from being
// hit.
int StartPage::cardAt(gfx::Point p) const {
  if (!contentRect().contains(p)) return -1;
  for (std::size_t i = 0; i < cards_.size(); ++i)
    if (cards_[i].rect.contains(p)) return static_cast<int>(i);
  return -1;
}

float StartPage::maxScroll(float areaHeight) const {
  // contentHeight_ comes from the last paint. Content shorter than the area gives 0, so the page
  // does not scroll.
  return std::max(0.0f, contentHeight_ - areaHeight);
}

gfx::ImageRef StartPage::thumbnail(const std::string& path) {
  return thumbEntry(path).image;
}

StartPage::Thumb StartPage::loadThumb(gpu::Context* gpu, const std::string& path) {
  const std::string file = thumbnailPath(path);
  Thumb thumb;
  // The stamp is read before the picture: if the file is replaced in between, the older stamp no
  // longer matches and refresh loads it again. Nothing of the page is touched here, so pool
  // threads can run this.
  thumb.stamp = fileStamp(file);
  if (thumb.stamp != -1) thumb.image = readPicture(gpu, file);
  return thumb;
}

// Failed loads are stored as well, so a missing or unreadable picture is not tried again at each
// paint. The entry is returned by reference because paint stores the finished card in it.
StartPage::Thumb& StartPage::thumbEntry(const std::string& path) {
  if (const auto it = thumbnails_.find(path); it != thumbnails_.end()) return it->second;
  Thumb thumb = loadThumb(context_.startUp().gpu, path);
  if (thumb.stamp != -1) ++decoded_;
  return thumbnails_.emplace(path, std::move(thumb)).first->second;
}

void StartPage::loadVisibleThumbs(const std::vector<std::string>& paths, int width, int height) {
  // Decoded side by side on the pool; the paint waits for all of them.
  std::vector<Thumb> loaded(paths.size());
  // Each task writes to its own slot of `loaded`; thumbnails_ and decoded_ are changed only after
  // the parallel part, on the calling thread, so they need no lock.
  gpu::Context* gpu = context_.startUp().gpu;
  core::parallelFor(static_cast<std::int64_t>(paths.size()), 1,
                    [&](std::int64_t begin, std::int64_t end) {
                      for (std::int64_t i = begin; i < end; ++i) {
                        Thumb& thumb = loaded[static_cast<std::size_t>(i)];
                        thumb = loadThumb(gpu, paths[static_cast<std::size_t>(i)]);
                        // The radius of 10 must match the one paint uses when it remakes a card,
                        // or corners would change after a resize.
                        if (thumb.image) thumb.card = coverPicture(*thumb.image, width, height, 10);
                      }
                    });
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (loaded[i].stamp != -1) ++decoded_;
    // emplace leaves an existing entry alone, so a path listed twice keeps its first result.
    thumbnails_.emplace(paths[i], std::move(loaded[i]));
  }
}

void StartPage::paint(ui::Painter& painter) {
  const ui::Theme& t = ui::theme();
  gfx::Canvas& canvas = painter.canvas();
  painter.fillRect(bounds, t.window);

  // Waits until there is a graphics context, then tries once. The flag is set before reading, so a
  // missing logo file is not looked for at each paint.
  if (!logosLoaded_ && context_.startUp().gpu) {
    logosLoaded_ = true;
    const std::string brand = platform::basePath() + "assets/brand/";
    logo_ = readPicture(context_.startUp().gpu, brand + "logo.png");
    logoLight_ = readPicture(context_.startUp().gpu, brand + "logo_light.png");
  }

  // Header.
  float x = bounds.left + kMargin;
  // Falls back to the standard logo when the light one did not load. With neither, the name starts
  // at the margin.
  const gfx::ImageRef& mark = ui::isLight() && logoLight_ ? logoLight_ : logo_;
  if (mark) {
    const float w = 26.0f * static_cast<float>(mark->width()) / static_cast<float>(mark->height());
    canvas.drawImageRect(
        mark, {0, 0, static_cast<float>(mark->width()), static_cast<float>(mark->height())},
        {x, bounds.top + 19, x + w, bounds.top + 45}, gfx::SamplingOptions::mipmapped());
    x += w + 9;
  }
  painter.drawText("Tarn Orrery", {x, bounds.top, x + 200, bounds.top + kHeader},
                   ui::font_role::Heading, t.text);

  // Grid geometry.
  const gfx::Rect content = contentRect();
  const float W = content.width();
  const float H = content.height();
  const std::vector<int> shown = visibleProjects();
  const int n = static_cast<int>(shown.size());
  // A row has one gap fewer than columns, hence the gap added to W. At W = 1000 this is 1022 /
  // 252, so 4 columns, each (1000 - 66) / 4 = 233.5 wide. A very narrow page still gets one
  // column, thinner than kMinCard.
  const int columns = std::max(1, static_cast<int>((W + kGap) / (kMinCard + kGap)));
  const float w = (W - static_cast<float>(columns - 1) * kGap) / static_cast<float>(columns);
  const float p = w * 9.0f / 16.0f;
  const float h = p + kTextBand;
  const float pitch = h + kRowGap;
  // Rounds up, counting the New Project card as well: 4 projects in 4 columns are 5 cards and need
  // (4 + 1 + 3) / 4 = 2 rows.
  const int rows = (n + 1 + columns - 1) / columns;
  contentHeight_ = static_cast<float>(rows) * pitch + kTextBand + 20;
  // Repeated at each paint because a wider window or a narrower search can shorten the content
  // below the current position.
  scroll_ = std::clamp(scroll_, 0.0f, maxScroll(H));

  canvas.save();
  canvas.clipRect(content, true);
  const float y0 = content.top - scroll_;
  painter.drawText("Projects", {content.left, y0 + 8, content.left + 200, y0 + 38},
                   ui::font_role::Heading, t.text);
  const std::string count = countLabel();
  const float countLeft = content.left + ui::textWidth("Projects", ui::font_role::Heading) + 10;
  painter.drawText(count, {countLeft, y0 + 8, countLeft + 200, y0 + 38}, ui::font_role::Regular,
                   t.text3);

  // Must come before the list is cleared: cardAt looks through the rectangles of the last paint
  // and would find nothing in an empty list.
  const int hovered = cardAt(mouse_);
  cards_.clear();
  std::vector<std::string> missing;
  // Card 0 is New Project, marked by project -1, and card i shows shown[i - 1]. Cards out of view
  // are recorded too, so that positions in cards_ match i in the drawing pass below.
  for (int i = 0; i <= n; ++i) {
    const int column = i % columns;
    const int row = i / columns;
    const float cx = content.left + static_cast<float>(column) * (w + kGap);
    const float cy = y0 + kTextBand + static_cast<float>(row) * pitch;
    const int project = i == 0 ? -1 : shown[static_cast<std::size_t>(i - 1)];
    cards_.push_back({{cx, cy, cx + w, cy + h}, project});
    // The same test as in the drawing pass, so pictures are loaded just for cards about to be
    // drawn. Gathering them first lets them be decoded together instead of one after another.
    const bool drawn = !(cy + h < content.top || cy > content.bottom);
    if (drawn && project >= 0 && !thumbnails_.count(projects_[std::size_t(project)].path))
      missing.push_back(projects_[std::size_t(project)].path);
  }
  // The pictures of the cards coming into view, made at the size they show.
  if (!missing.empty())
    loadVisibleThumbs(missing, static_cast<int>(std::round(w)), static_cast<int>(std::round(p)));

  for (int i = 0; i <= n; ++i) {
    const float cx = cards_[std::size_t(i)].rect.left;
    const float cy = cards_[std::size_t(i)].rect.top;
    const int project = cards_[std::size_t(i)].project;
    if (cy + h < content.top || cy > content.bottom) continue;
    const bool hot = hovered == i;
    const gfx::Rect P{cx, cy, cx + w, cy + p};
    const float tx = cx + 2;
    if (project < 0) {
      painter.fillRoundRect(P, 10, hot ? t.controlHover : t.raised);
      const float mx = (P.left + P.right) / 2, my = (P.top + P.bottom) / 2;
      painter.fillCircle(mx, my, 23, t.accent);
      ui::drawIcon(painter, ui::Icon::Plus, {mx - 23, my - 23, mx + 23, my + 23}, t.onAccent, 20);
      painter.drawText("New Project", {tx, P.bottom + 8, tx + w, P.bottom + 30},
                       ui::font_role::Medium, t.text);
      painter.drawText("Name it, then set up the composition",
                       {tx, P.bottom + 28, tx + w, P.bottom + 46}, ui::font_role::Small, t.text3);
      continue;
    }
    const ProjectEntry& entry = projects_[static_cast<std::size_t>(project)];
    painter.fillRoundRect(P, 10, t.raised);
    // The batch above has normally filled this entry, so it is a plain lookup here. An entry
    // without an image gets the film icon instead.
    if (Thumb& thumb = thumbEntry(entry.path); thumb.image) {
      // On whole pixels, so the made picture is copied as it is.
      const float left = std::round(P.left), top = std::round(P.top);
      const int pw = static_cast<int>(std::round(w));
      const int ph = static_cast<int>(std::round(p));
      // Cards made by loadVisibleThumbs are rounded the same way and pass this test. After a
      // resize the size differs, and the card is made again from the kept image without reading
      // the file.
      if (!thumb.card || thumb.card->width() != pw || thumb.card->height() != ph)
        thumb.card = coverPicture(*thumb.image, pw, ph, 10);
      canvas.drawImage(thumb.card, left, top);
    } else {
      const float mx = (P.left + P.right) / 2, my = (P.top + P.bottom) / 2;
      ui::drawIcon(painter, ui::Icon::FilmFrame, {mx - 20, my - 20, mx + 20, my + 20}, t.text3, 26);
    }
    // Moved in by 1 with a radius of 9, the outline follows the picture's corner of radius 10.
    if (hot) painter.strokeRoundRect(inset(P, 1), 9, t.accent, 2);
    painter.drawText(ui::elideText(entry.name, ui::font_role::Medium, w - 4),
                     {tx, P.bottom + 8, cx + w - 2, P.bottom + 30}, ui::font_role::Medium, t.text);
    // An unknown date leaves this empty. Projects outside the library also show their folder,
    // which tells apart entries of the same name.
    std::string second = dateLabel(entry.modified);
    if (entry.outsideLibrary) second += "  \u00b7  " + parentFolder(entry.path);
    painter.drawText(ui::elideText(second, ui::font_role::Small, w - 4),
                     {tx, P.bottom + 28, cx + w - 2, P.bottom + 46}, ui::font_role::Small, t.text3);
  }
  if (n == 0 && !projects_.empty()) {
    // One row down, below the New Project card, which stays in place when the search matches
    // nothing.
    const float top = y0 + kTextBand + h + kRowGap;
    painter.drawText(noMatchLabel(), {content.left, top, content.right, top + 24},
                     ui::font_role::Regular, t.text3);
  }
  // The clip must be lifted before the children are painted: the search field and the Open button
  // sit in the header, outside the content area.
  canvas.restore();
  ui::Widget::paint(painter);
}

int StartPage::cursorAt(gfx::Point p) const {
  return cardAt(p) >= 0 ? kCursorHand : ui::kCursorArrow;
}

void StartPage::onMouseMove(const ui::MouseEvent& m) {
  // Only remembers the position; paint works out from it which card is highlighted.
  mouse_ = {m.x, m.y};
}

void StartPage::onHover(bool entered) {
  // A point left of and above the content area, so cardAt finds no card once the pointer has left.
  if (!entered) mouse_ = {-1, -1};
}

bool StartPage::onWheel(const ui::MouseEvent& m) {
  // A positive delta moves towards the top: from 100, a delta of 1 gives 60. The lower limit uses
  // the content height of the last paint.
  scroll_ = std::clamp(scroll_ - m.delta * kWheelStep, 0.0f, maxScroll(bounds.height() - kHeader));
  return true;
}

bool StartPage::onMouseDown(const ui::MouseEvent& m) {
  // Clears the focus first, so a click on the page or a card takes the keyboard away from the
  // search field.
  if (ui::Host* h = host()) h->setFocus(nullptr);
  const int k = cardAt({m.x, m.y});
  if (k < 0) return true;
  const int project = cards_[static_cast<std::size_t>(k)].project;
  // Button 3 opens the menu on a project card and does nothing on New Project; other buttons go on
  // to open or create.
  if (m.button == 3) {
    if (project >= 0) openMenu(project, {m.x, m.y});
    return true;
  }
  if (project < 0) {
    context_.services().showNewProjectDialog();
  } else {
    // Copied: opening may refresh the list this entry lives in.
    const std::string path = projects_[static_cast<std::size_t>(project)].path;
    context_.project().openPath(path, "");
  }
  return true;
}

void StartPage::openMenu(int index, gfx::Point p) {
  ui::Host* h = host();
  if (!h || index < 0 || index >= static_cast<int>(projects_.size())) return;
  // A copy, captured by value in the actions below: they run later, when refresh may already have
  // replaced projects_. They also hold `this`, so the page must outlive the menu and its dialogs.
  const ProjectEntry entry = projects_[static_cast<std::size_t>(index)];
  std::vector<ui::MenuItem> items;
  const auto item = [](std::string label, std::function<void()> action) {
    ui::MenuItem row;
    row.label = std::move(label);
    row.action = std::move(action);
    return row;
  };
  items.push_back(item("Open", [this, entry] { context_.project().openPath(entry.path, ""); }));
  // The dialog's callback answers with the error text, or an empty string once the rename went
  // through. The list is read again only on success.
  items.push_back(item("Rename\u2026", [this, entry] {
    showDialog(std::make_unique<NameDialog>(
        "Rename Project", entry.name, "Rename",
        [this, entry](const std::string& text) -> std::string {
          std::string error;
          if (renameProject(entry.path, trimSpaces(text), &error).empty()) return error;
          refresh();
          return {};
        },
        "Name"));
  }));
  // The list is read again after a failure too, while the reason goes to the status line.
  items.push_back(item("Duplicate", [this, entry] {
    std::string error;
    if (duplicateProject(entry.path, &error).empty())
      context_.status().setStatus("Couldn't duplicate: " + error);
    refresh();
  }));
  items.push_back(item("Show in Explorer", [entry] { platform::revealInExplorer(entry.path); }));
  items.push_back(ui::MenuItem::makeSeparator());
  // A project is offered either removal from the list or deletion, depending on where it lies.
  // Deletion runs only from the confirmation's callback, not from the menu item itself.
  if (entry.outsideLibrary) {
    items.push_back(item("Remove from List", [this, entry] {
      removeRecent(entry.path);
      refresh();
    }));
  } else {
    items.push_back(item("Delete\u2026", [this, entry] {
      showDialog(std::make_unique<ConfirmDialog>(
          "Delete Project",
          std::vector<std::string>{"\"" + entry.name + "\" and its folder go to the recycle bin.",
                                   "You can restore them from there."},
          "Delete", [this, entry] {
            std::string error;
            if (!deleteProject(entry.path, &error)) context_.status().setStatus(error);
            refresh();
          }));
    }));
  }
  auto menu = std::make_unique<ui::Menu>(std::move(items));
  // The menu is placed within the whole window's bounds, so it may reach beyond the page; without
  // a root widget the page's own bounds serve.
  const ui::Widget* root = h->root();
  menu->showAt(p, root ? root->bounds : bounds);
  h->pushOverlay(std::move(menu), false);
}

void StartPage::showDialog(std::unique_ptr<ui::Dialog> dialog) {
  ui::Host* h = host();
  // Without a host the dialog is destroyed on return, as this method owns it. It is centred before
  // the move, after which the pointer here is empty.
  if (!h) return;
  const ui::Widget* root = h->root();
  dialog->centerIn(root ? root->bounds : bounds);
  h->pushOverlay(std::move(dialog), true);
}

} // namespace tarn::app
