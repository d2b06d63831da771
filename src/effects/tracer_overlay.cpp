/*
 * Draws one frame's overlay: a base picture, then blob shapes, connections, fixed points, crosses
 * and labels, each over the ones before. With a recorder on the canvas, drawOverlay makes a single
 * pass that mostly fills the draw list; otherwise it splits the canvas into bands of rows and runs
 * the same drawOverlayRows on each. Every band therefore repeats all decisions about routes and
 * edges, and these must come out the same each time, or a line would break at a band's border.
 * Blob coordinates are relative to the picture, and ox and oy move them onto the canvas.
 */
#include "effects/tracer_overlay.h"

#include "effects/tracer_canvas.h"
#include "effects/tracer_draw_list.h"
#include "effects/tracer_labels.h"
#include "effects/tracer_params.h"
#include "effects/tracer_picture.h"
#include "effects/tracer_pool.h"
#include "effects/tracer_text_masks.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace tarn::effects::tracer {

namespace {

// Both ends are inclusive. A blob wholly off the canvas gives x0 > x1 or y0 > y1, and the pixel
// loops over such a box run zero times.
struct PixelBox {
  int x0, y0, x1, y1;
};

// The inclusive pixel box of a blob, clipped to the canvas.
PixelBox pixelBox(const Canvas& c, const Blob& b, int ox, int oy) {
  return {std::max(0, floorToInt(float(ox) + b.x0)), std::max(0, floorToInt(float(oy) + b.y0)),
          std::min(ceilToInt(float(ox) + b.x1), c.width - 1),
          std::min(ceilToInt(float(oy) + b.y1), c.height - 1)};
}

// The picture's pixel under canvas pixel (x, y), or false outside it.
bool pictureAt(const Picture& p, int ox, int oy, int x, int y, float out[4]) {
  // On false, out keeps its old values, so callers that ignore the result leave the canvas pixel
  // as it was.
  const int px = x - ox, py = y - oy;
  if (!p.red || px < 0 || py < 0 || px >= p.w || py >= p.h) return false;
  const std::size_t at = std::size_t(py) * std::size_t(p.w) + std::size_t(px);
  out[0] = p.red[at];
  out[1] = p.green[at];
  out[2] = p.blue[at];
  out[3] = p.alpha[at];
  return true;
}

// Shows the detection mask in place of the picture. With a recorder it hands over the grid and
// selects the mask base; otherwise it paints each canvas pixel from the grid cell it falls in.
void maskView(Canvas& canvas, const Picture& picture, int ox, int oy, const Detection& d) {
  const GridSize& g = d.grid;
  if (canvas.recorder) {
    canvas.recorder->base = kBaseMask;
    canvas.recorder->mask.assign(d.mask.begin(), d.mask.end());
    canvas.recorder->maskWidth = g.lowW;
    canvas.recorder->maskHeight = g.lowH;
    return;
  }
  for (int y = canvas.firstRow(); y < canvas.endRow(); ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      float* p = canvas.at(x, y);
      const int px = x - ox, py = y - oy;
      if (px < 0 || py < 0 || px >= picture.w || py >= picture.h) {
        // Outside the picture the view is opaque black.
        p[0] = p[1] = p[2] = 0;
        p[3] = 1;
        continue;
      }
      // Scales a picture column down to a grid column: with lowW 480 and a width of 1920, px 1001
      // gives 250.25 and so cell 250. The clamp keeps the index on the grid should the float
      // product round up to lowW.
      const int column =
          std::clamp(int(float(px) * (float(g.lowW) / float(picture.w))), 0, g.lowW - 1);
      // The replay's own expression, so both paths pick the same cell.
      const int row =
          std::clamp(int(float(py) * (float(g.lowH) / float(picture.h))), 0, g.lowH - 1);
      const float v = d.mask[std::size_t(row) * std::size_t(g.lowW) + std::size_t(column)];
      p[0] = p[1] = p[2] = v;
      p[3] = 1;
    }
  }
}

void copyPicture(Canvas& canvas, const Picture& picture, int ox, int oy) {
  for (int y = canvas.firstRow(); y < canvas.endRow(); ++y)
    for (int x = 0; x < canvas.width; ++x)
      pictureAt(picture, ox, oy, x, y, canvas.at(x, y));
}

void drawRectangles(Canvas& canvas, const Picture& picture, int ox, int oy, const TRParams& p,
                    const std::vector<Blob>& blobs) {
  const float t = p.rectThickness;
  const Rgb& c = p.rectColor;
  // This shape turns the frame into windows: everything becomes transparent except the blob boxes,
  // which show the picture. It discards the base chosen in drawOverlayRows, so it has to come
  // before anything that should stay visible.
  if (p.rectShape == kMask) {
    if (canvas.recorder) {
      canvas.recorder->base = kBaseTransparent;
      for (const Blob& b : blobs) {
        const PixelBox box = pixelBox(canvas, b, ox, oy);
        canvas.recorder->record(kOpWindow, float(box.x0), float(box.y0), float(box.x1),
                                float(box.y1), 0, 0, 0, 0, 0, 0, box.x0, box.y0, box.x1, box.y1);
      }
      return;
    }
    // The pointer to the start of endRow serves as the end of the range, so just this band's rows
    // are cleared.
    std::fill(canvas.at(0, canvas.firstRow()), canvas.at(0, canvas.endRow()), 0.0f);
    for (const Blob& b : blobs) {
      const PixelBox box = pixelBox(canvas, b, ox, oy);
      // The box's last row is inclusive but the band's end row is not, hence the two different
      // comparisons.
      for (int y = std::max(box.y0, canvas.firstRow()); y <= box.y1 && y < canvas.endRow(); ++y)
        for (int x = box.x0; x <= box.x1; ++x)
          pictureAt(picture, ox, oy, x, y, canvas.at(x, y));
    }
    return;
  }
  for (const Blob& b : blobs) {
    const float left = float(ox) + b.x0, top = float(oy) + b.y0;
    const float right = float(ox) + b.x1, bottom = float(oy) + b.y1;
    const float cx = float(ox) + b.cx, cy = float(oy) + b.cy;
    switch (p.rectShape) {
    case kRectangle:
      canvas.strokeRect(left, top, right, bottom, t, c.r, c.g, c.b, 1, 0);
      break;
    case kCorner:
      // The corner length is a share of the shorter side: a 40 by 100 blob with cornerWidth 0.25
      // gets 10. The full rectangles pass 0 here.
      canvas.strokeRect(left, top, right, bottom, t, c.r, c.g, c.b, 1,
                        std::min(b.w, b.h) * p.cornerWidth);
      break;
    case kRectangleCross:
      canvas.strokeRect(left, top, right, bottom, t, c.r, c.g, c.b, 1, 0);
      canvas.line(left, top, right, bottom, t, c.r, c.g, c.b, 1);
      canvas.line(right, top, left, bottom, t, c.r, c.g, c.b, 1);
      break;
    case kCircle:
      // Half the longer side is the radius, so a 40 by 100 blob gets a circle of radius 50 around
      // its centre.
      canvas.ring(cx, cy, std::max(b.w, b.h) / 2.0f, t, c.r, c.g, c.b, 1);
      break;
    case kCoordSystem:
      canvas.coordAxes(left, top, right, bottom, cx, cy, t, c.r, c.g, c.b, 1);
      break;
    case kInvert: {
      const PixelBox box = pixelBox(canvas, b, ox, oy);
      if (canvas.recorder) {
        canvas.recorder->record(kOpInvert, float(box.x0), float(box.y0), float(box.x1),
                                float(box.y1), 0, 0, 0, 0, 0, 0, box.x0, box.y0, box.x1, box.y1);
        break;
      }
      for (int y = std::max(box.y0, canvas.firstRow()); y <= box.y1 && y < canvas.endRow(); ++y)
        for (int x = box.x0; x <= box.x1; ++x) {
          float* px = canvas.at(x, y);
          // Colours are inverted against alpha rather than 1, as premultiplied values need: alpha
          // 0.8 and red 0.3 give 0.5. Values above alpha stop at 0. The canvas itself is read, so
          // where two blobs overlap the second one turns 0.5 back into 0.3.
          for (int k = 0; k < 3; ++k)
            px[k] = std::max(0.0f, px[3] - px[k]);
        }
      break;
    }
    default: // Depth Map: there is no depth source, so nothing is drawn
      break;
    }
  }
}

// Draws the connection from P to Q with the line settings.
void drawEdge(Canvas& canvas, const TRParams& p, float px, float py, float qx, float qy) {
  std::vector<float> xs, ys;
  // The route is needed even when circuitSegment draws the line below, because the arrow is placed
  // along these points.
  routePoints(p.lineShape, px, py, qx, qy, p.curvature, xs, ys);
  const Rgb& c = p.lineColor;
  if (p.lineShape == kCircuit && p.lineStyle == kSolid)
    canvas.circuitSegment(px, py, qx, qy, p.lineThickness, c.r, c.g, c.b, 1);
  else
    canvas.polyline(xs, ys, p.lineThickness, c.r, c.g, c.b, 1, p.lineStyle, p.lineLength,
                    p.gapLength);
  if (!p.arrow) return;
  // The arrow sits halfway along the route by length, so one pass sums the segments and a second
  // finds the one that holds the middle.
  float total = 0;
  for (std::size_t i = 0; i + 1 < xs.size(); ++i)
    total += std::hypot(xs[i + 1] - xs[i], ys[i + 1] - ys[i]);
  const float half = total / 2.0f;
  float along = 0;
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    const float dx = xs[i + 1] - xs[i], dy = ys[i + 1] - ys[i];
    const float length = std::hypot(dx, dy);
    // For the route (0, 0), (30, 0), (30, 50), half is 40: the first segment reaches 30, the
    // second passes 40, and u = 10 / 50 puts the arrow at (30, 10), pointing along that segment.
    // The length test prevents a division by zero, and a route with no length gets no arrow.
    if (along + length >= half && length > 1e-6f) {
      const float u = (half - along) / length;
      canvas.arrowHead(xs[i] + dx * u, ys[i] + dy * u, dx, dy, p.lineThickness, c.r, c.g, c.b, 1);
      return;
    }
    along += length;
  }
}

void drawSpline(Canvas& canvas, const TRParams& p, const std::vector<float>& xs,
                const std::vector<float>& ys) {
  const Rgb& c = p.lineColor;
  const std::size_t n = xs.size();
  // Guides are tangent handles, one line with a dot at each end through every point. They are
  // drawn first so that the curve lies over them. With a single point there is no neighbour to
  // take a direction from.
  if (p.splineGuides && n >= 2) {
    for (std::size_t i = 0; i < n; ++i) {
      // The tangent runs from the previous point to the next. At either end the point stands in
      // for its missing neighbour, so the first tangent aims straight at the second point.
      const std::size_t next = std::min(i + 1, n - 1), prev = i == 0 ? 0 : i - 1;
      const float tx = xs[next] - xs[prev], ty = ys[next] - ys[prev];
      const float tl = std::hypot(tx, ty);
      // Neighbours in the same place give no direction, and dividing by tl would fail.
      if (tl < 0.001f) continue;
      // An end point has one neighbour, whose distance then sets both handle lengths. n ≥ 2 keeps
      // the indices 1 and n - 2 valid.
      const std::size_t backTo = i == 0 ? 1 : i - 1, frontTo = i + 1 < n ? i + 1 : n - 2;
      // A handle is 80 % of the distance to that neighbour but at least 20 pixels: 100 gives 80,
      // while 10 gives 20.
      const float back = std::max(20.0f, 0.8f * std::hypot(xs[i] - xs[backTo], ys[i] - ys[backTo]));
      const float front =
          std::max(20.0f, 0.8f * std::hypot(xs[i] - xs[frontTo], ys[i] - ys[frontTo]));
      const float ux = tx / tl, uy = ty / tl;
      const float ax = xs[i] - back * ux, ay = ys[i] - back * uy;
      const float bx = xs[i] + front * ux, by = ys[i] + front * uy;
      canvas.line(ax, ay, bx, by, std::max(0.5f, 0.4f * p.lineThickness), c.r, c.g, c.b, 0.65f);
      const float r = 1.2f * p.lineThickness + 1.0f;
      canvas.dot(ax, ay, r, c.r, c.g, c.b, 0.65f);
      canvas.dot(bx, by, r, c.r, c.g, c.b, 0.65f);
    }
  }
  canvas.splinePath(xs, ys, p.lineThickness, c.r, c.g, c.b, 1, p.lineStyle, p.lineLength,
                    p.gapLength, p.arrow);
}

float squared(float dx, float dy) {
  return dx * dx + dy * dy;
}

// Nearest-neighbour walk from (sx, sy) through the given blobs' centres.
void walk(const std::vector<Blob>& blobs, std::vector<int> group, float sx, float sy, int ox,
          int oy, std::vector<float>& xs, std::vector<float>& ys) {
  float x = sx, y = sy;
  while (!group.empty()) {
    std::size_t best = 0;
    float bestD = 0;
    for (std::size_t k = 0; k < group.size(); ++k) {
      const Blob& b = blobs[std::size_t(group[k])];
      const float d = squared(float(ox) + b.cx - x, float(oy) + b.cy - y);
      // The first candidate seeds the search. The strict comparison lets the earlier group entry
      // win a tie, so each band walks the same path.
      if (k == 0 || d < bestD) {
        best = k;
        bestD = d;
      }
    }
    const Blob& b = blobs[std::size_t(group[best])];
    x = float(ox) + b.cx;
    y = float(oy) + b.cy;
    xs.push_back(x);
    ys.push_back(y);
    // group is this function's own copy, so it can be used up here. Erasing keeps the others in
    // order, which the tie rule above relies on.
    group.erase(group.begin() + long(best));
  }
}

void drawConnections(Canvas& canvas, int ox, int oy, int boxW, int boxH, const TRParams& p,
                     const std::vector<Blob>& blobs) {
  // With fixed points on, lines between blobs are drawn just when fixBlobLines asks for them.
  if (!p.lines || (p.fixPoints && !p.fixBlobLines) || blobs.size() < 2) return;
  if (p.lineShape == kSpline) {
    // A spline ignores the connection mode: it is one curve that starts at the first blob and
    // visits all the others, so the order of the blobs decides where it begins.
    std::vector<float> xs = {float(ox) + blobs[0].cx}, ys = {float(oy) + blobs[0].cy};
    std::vector<int> rest;
    for (int i = 1; i < int(blobs.size()); ++i)
      rest.push_back(i);
    walk(blobs, rest, xs[0], ys[0], ox, oy, xs, ys);
    drawSpline(canvas, p, xs, ys);
    return;
  }
  for (auto [a, b] : blobEdges(blobs, boxW, boxH, p)) {
    const Blob& A = blobs[std::size_t(a)];
    const Blob& B = blobs[std::size_t(b)];
    drawEdge(canvas, p, float(ox) + A.cx, float(oy) + A.cy, float(ox) + B.cx, float(oy) + B.cy);
  }
}

void drawFixPoints(Canvas& canvas, int ox, int oy, const TRParams& p,
                   const std::vector<Blob>& blobs) {
  if (!p.fixPoints) return;
  // The fixed points' coordinates are used as they are, already on the canvas, whereas blob
  // centres still need ox and oy.
  const int n = std::clamp(p.fixCount, 0, 8);
  if (n < 1) return;
  const Rgb& c = p.lineColor;
  if (p.lines && !blobs.empty()) {
    // groups[k] lists the blobs joined to point k. With fixConnect 0 every point gets every blob;
    // otherwise each blob goes to its nearest point, the lower index on a tie, and some groups may
    // stay empty.
    std::vector<std::vector<int>> groups(static_cast<std::size_t>(n));
    for (int i = 0; i < int(blobs.size()); ++i) {
      if (p.fixConnect == 0) {
        for (auto& g : groups)
          g.push_back(i);
        continue;
      }
      int nearest = 0;
      float best = 0;
      for (int k = 0; k < n; ++k) {
        const float d = squared(float(ox) + blobs[std::size_t(i)].cx - p.fixX[k],
                                float(oy) + blobs[std::size_t(i)].cy - p.fixY[k]);
        if (k == 0 || d < best) {
          nearest = k;
          best = d;
        }
      }
      groups[std::size_t(nearest)].push_back(i);
    }
    for (int k = 0; k < n; ++k) {
      const auto& group = groups[std::size_t(k)];
      if (group.empty()) continue;
      if (p.lineShape == kSpline) {
        // The point itself is the curve's first vertex, and the walk then appends the blobs of its
        // group.
        std::vector<float> xs = {p.fixX[k]}, ys = {p.fixY[k]};
        walk(blobs, group, p.fixX[k], p.fixY[k], ox, oy, xs, ys);
        drawSpline(canvas, p, xs, ys);
        continue;
      }
      for (int i : group)
        drawEdge(canvas, p, p.fixX[k], p.fixY[k], float(ox) + blobs[std::size_t(i)].cx,
                 float(oy) + blobs[std::size_t(i)].cy);
    }
  }
  // Markers come after the lines so that they cover the line ends, and they are drawn even when
  // lines are off or there are no blobs.
  if (p.fixShape <= 0) return;
  for (int k = 0; k < n; ++k) {
    if (p.fixShape == 1)
      canvas.dot(p.fixX[k], p.fixY[k], p.fixSize / 2.0f, c.r, c.g, c.b, 1);
    else if (p.fixShape == 2)
      canvas.plusCross(p.fixX[k], p.fixY[k], p.fixSize, p.lineThickness, c.r, c.g, c.b, 1);
    else if (p.fixShape == 3)
      canvas.targetTicks(p.fixX[k], p.fixY[k], p.fixSize, p.lineThickness, c.r, c.g, c.b, 1);
  }
}

void drawCrosses(Canvas& canvas, int ox, int oy, const TRParams& p,
                 const std::vector<Blob>& blobs) {
  if (!p.cross) return;
  const Rgb& c = p.crossColor;
  for (const Blob& b : blobs) {
    const float x = float(ox) + b.cx, y = float(oy) + b.cy;
    switch (p.crossShape) {
    case 0:
      canvas.plusCross(x, y, p.crossSize, p.crossThickness, c.r, c.g, c.b, 1);
      break;
    case 1:
      canvas.xCross(x, y, p.crossSize, p.crossThickness, c.r, c.g, c.b, 1);
      break;
    case 2:
      canvas.targetTicks(x, y, p.crossSize, p.crossThickness, c.r, c.g, c.b, 1);
      break;
    case 3:
      // The dot's radius depends on the thickness alone: 2 gives 10, whatever crossSize is.
      canvas.dot(x, y, 5.0f * p.crossThickness, c.r, c.g, c.b, 1);
      break;
    default:
      break;
    }
  }
}

} // namespace

// Returns pairs of indices into blobs, each pair at most once. The pair's order matters to the
// caller, which draws from first to second, and so sets the way an arrow points.
std::vector<std::pair<int, int>> blobEdges(const std::vector<Blob>& blobs, int boxWidth,
                                           int boxHeight, const TRParams& p) {
  std::vector<std::pair<int, int>> edges;
  const int n = int(blobs.size());
  const auto dist = [&](int a, int b) {
    return std::hypot(blobs[std::size_t(a)].cx - blobs[std::size_t(b)].cx,
                      blobs[std::size_t(a)].cy - blobs[std::size_t(b)].cy);
  };
  switch (p.connection) {
  case 1: { // K-Nearest
    std::vector<std::tuple<float, int, int>> pairs;
    for (int a = 0; a < n; ++a)
      for (int b = a + 1; b < n; ++b)
        pairs.emplace_back(dist(a, b), a, b);
    // Sorting tuples orders by distance and then by indices, so equal distances still give one
    // fixed order.
    std::sort(pairs.begin(), pairs.end());
    const int k = std::max(0, p.kCount);
    std::vector<int> degree(std::size_t(n), 0);
    // Takes the shortest pairs first and skips one if either blob already has k links, so k is a
    // limit, not a promise. With k = 1 and centres at 0, 10, 25 and 40 on a line, 0–10 is taken,
    // 10–25 skipped and 25–40 taken.
    for (auto [d, a, b] : pairs)
      if (degree[std::size_t(a)] < k && degree[std::size_t(b)] < k) {
        edges.emplace_back(a, b);
        ++degree[std::size_t(a)];
        ++degree[std::size_t(b)];
      }
    break;
  }
  case 2: // Delaunay-like: no third centre strictly inside the pair's circle
    for (int a = 0; a < n; ++a)
      for (int b = a + 1; b < n; ++b) {
        const float mx = (blobs[std::size_t(a)].cx + blobs[std::size_t(b)].cx) / 2.0f;
        const float my = (blobs[std::size_t(a)].cy + blobs[std::size_t(b)].cy) / 2.0f;
        // The circle has the pair as its diameter. For centres (0, 0) and (10, 0) it lies around
        // (5, 0) with radius 5: a third centre at (5, 3) blocks the edge, one at (5, 5) lies on
        // the rim and doesn't.
        const float radius = dist(a, b) / 2.0f;
        bool empty = true;
        for (int c = 0; c < n && empty; ++c)
          if (c != a && c != b &&
              std::hypot(blobs[std::size_t(c)].cx - mx, blobs[std::size_t(c)].cy - my) < radius)
            empty = false;
        if (empty) edges.emplace_back(a, b);
      }
    break;
  case 3: { // Center-Star
    // The hub is the blob nearest the middle of the picture, the first one on a tie. It comes
    // first in each pair, so arrows point outwards.
    int hub = 0;
    float best = 0;
    for (int i = 0; i < n; ++i) {
      const float d = squared(blobs[std::size_t(i)].cx - float(boxWidth) / 2.0f,
                              blobs[std::size_t(i)].cy - float(boxHeight) / 2.0f);
      if (i == 0 || d < best) {
        hub = i;
        best = d;
      }
    }
    for (int i = 0; i < n; ++i)
      if (i != hub) edges.emplace_back(hub, i);
    break;
  }
  default: { // Nearest Neighbor within the threshold
    // The threshold is a share of the picture's width, in both directions: 0.25 of 1920 links
    // centres up to and including 480 pixels apart.
    const float reach = float(boxWidth) * p.connectThreshold;
    for (int a = 0; a < n; ++a)
      for (int b = a + 1; b < n; ++b)
        if (dist(a, b) <= reach) edges.emplace_back(a, b);
    break;
  }
  }
  return edges;
}

namespace {

void drawOverlayRows(Canvas& canvas, const Picture& picture, int ox, int oy, const TRParams& p,
                     const std::vector<Blob>& blobs, const Detection& detection) {
  // The mask view replaces the whole overlay, labels included.
  if (p.viewMask) {
    maskView(canvas, picture, ox, oy, detection);
    return;
  }
  // Every pixel of the band gets the base first, so a canvas need not be
  // cleared before (a frame's worth of zeros costs as much as the copy).
  if (canvas.recorder)
    canvas.recorder->base = p.footage == 1 ? kBaseTransparent : kBaseFootage;
  else if (p.footage == 1)
    std::fill(canvas.at(0, canvas.firstRow()), canvas.at(0, canvas.endRow()), 0.0f);
  else if (!canvas.holdsPicture)
    copyPicture(canvas, picture, ox, oy);
  // Must stay first after the base, since the mask shape clears the rows and the invert shape
  // would also flip lines drawn earlier.
  if (p.rectangles && !blobs.empty()) drawRectangles(canvas, picture, ox, oy, p, blobs);
  drawConnections(canvas, ox, oy, picture.w, picture.h, p, blobs);
  drawFixPoints(canvas, ox, oy, p, blobs);
  drawCrosses(canvas, ox, oy, p, blobs);
  drawLabels(canvas, ox, oy, picture.w, p, blobs);
}

} // namespace

void drawOverlay(Canvas& canvas, const Picture& picture, int ox, int oy, const TRParams& p,
                 const std::vector<Blob>& blobs, const Detection& detection) {
  // The list needs each operation once and in drawing order, so recording is a single pass without
  // bands.
  if (canvas.recorder) {
    drawOverlayRows(canvas, picture, ox, oy, p, blobs, detection);
    return;
  }
  // The pixels are drawn by bands of rows on the row pool, each band taking
  // every primitive clipped to its rows: a pixel sees the primitives in the
  // same order, and the hundreds of long connection lines of a busy frame
  // no longer run on one thread.
  // The bands share one set of label masks (the canvas's own, else one for
  // this frame), so each label is rasterised once, not once per band.
  TextMasks frameMasks;
  TextMasks* masks = canvas.masks ? canvas.masks : &frameMasks;
  // Bands of at most 32 rows, even on one thread: a band's rows then stay in
  // the cache while its lines cross them, instead of every row of a long
  // line missing it.
  const int rows = canvas.endRow() - canvas.firstRow();
  // Rounds up, so 1080 rows make 34 bands and 0 rows make none.
  const int bands = (std::max(rows, 0) + 31) / 32;
  runStages({{bands, [&](int i) {
                int first = 0, last = 0;
                chunkRange(rows, bands, i, first, last);
                // chunkRange works on offsets from 0, so the canvas's own first row is added back.
                Canvas band = canvas.band(canvas.firstRow() + first, canvas.firstRow() + last);
                band.masks = masks;
                drawOverlayRows(band, picture, ox, oy, p, blobs, detection);
              }}});
}

} // namespace tarn::effects::tracer
