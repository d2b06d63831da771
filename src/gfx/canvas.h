#pragma once
// The canvas: draws onto a surface through a projective matrix stack and a
// clip stack, with layers. Every draw takes the same steps: coverage of the
// geometry within the clip, shading to linear premultiplied float, the
// paint's alpha and colour filter, then the blend, mixed with what lies
// below by coverage (dst + (blend − dst) × coverage).
#include "gfx/paint.h"
#include "gfx/path.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tarn::gfx {

class DrawTarget;
class ShapeCache;
// A clip as it stands, coverage included (Canvas::Clip).
struct CanvasClip;
struct CoverageMask;
struct Pixels;

// A triangle mesh with a colour per vertex.
struct Vertices {
  std::vector<Point> positions;
  // sRGB with straight alpha, one per position; converted to linear
  // premultiplied per vertex and interpolated across each triangle.
  std::vector<Color4f> colours;
  // Triangles as index triples; empty: consecutive triples of positions.
  std::vector<std::uint16_t> indices;
};

class Canvas {
public:
  using Clip = CanvasClip;
  explicit Canvas(DrawTarget& surface);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Saves matrix and clip; returns the save count before saving.
  int save();
  // Also starts a layer: later draws go into a transparent buffer over
  // `bounds` (local units, or the whole clip when null) that restore lays
  // onto what lies below with the paint's alpha, colour filter, image filter
  // and blend, under the clip of the save.
  int saveLayer(const Rect* bounds, const Paint* paint);
  // Pops one save; more restores than saves are ignored.
  void restore();
  int getSaveCount() const;
  void restoreToCount(int count);

  void translate(float dx, float dy);
  void scale(float sx, float sy);
  void rotate(float degrees);
  void concat(const Matrix3& m);
  void setMatrix(const Matrix3& m);
  void resetMatrix() { setMatrix(Matrix3()); }
  const Matrix3& getTotalMatrix() const;

  void clipRect(const Rect& r, bool antiAlias = false);
  void clipPath(const Path& p, bool antiAlias = true);
  IRect getDeviceClipBounds() const;
  // Whether the clip is its device bounds alone, with no coverage mask.
  bool isClipRect() const;
  // Whether a shape drawn now is converted on its own, within the clip's
  // bounds, and any coverage of the clip laid over it afterwards: false
  // where one convex outline clips, which cuts shapes as they are converted.
  bool clipCoversAfterConverting() const;
  // The clip as it stands, coverage included, and putting such a clip back:
  // a shape that clips at the same place paint after paint is converted
  // once.
  std::shared_ptr<const Clip> currentClip() const;
  void setClip(const Clip& clip);

  // While on, draws onto the surface itself wait and go down together, each
  // band of rows taking them in order, until the pixels are needed (read
  // through the surface, or a draw that cannot wait) or batching ends.
  // Pixels shared with another owner are read without the surface knowing,
  // so such a surface batches only when the caller vouches that the other
  // owner reads them after batching ends (`sharedReadAfter`).
  void setBatching(bool on, bool sharedReadAfter = false);
  // Whether a layer's first draw may wait for restore and then go down row
  // by row with the layer (on by default; tests compare both ways).
  void setLayerDrawsKept(bool kept) { layerDrawsKept_ = kept; }
  // Puts down the draws that wait.
  void flush();
  // The surface's rows [top, bottom) once every waiting draw has gone down
  // on them, from the thread that wrote them, while they are still in its
  // cache; rows outside the waiting draws' span are not reported.
  using RowsDone = std::function<void(const Pixels& pixels, int top, int bottom)>;
  // Puts down the draws that wait, handing each band to `rowsDone` (when
  // set) as soon as it is written.
  void flush(const RowsDone& rowsDone);

  // Replaces the pixels within the clip by the colour (sRGB, straight alpha).
  void clear(const Color4f& srgb);
  void drawPaint(const Paint& paint);
  void drawRect(const Rect& r, const Paint& paint);
  void drawRRect(const Rect& r, float rx, float ry, const Paint& paint);
  void drawOval(const Rect& r, const Paint& paint);
  void drawPath(const Path& path, const Paint& paint);
  // Always a stroke, whatever the paint's style.
  void drawLine(Point p0, Point p1, const Paint& paint);
  // Triangles without antialiasing (a pixel belongs to the triangle holding
  // its centre). vertexMode Dst draws the vertex colours alone, Modulate
  // multiplies them by the paint's colour, any other mode uses the paint's
  // colour or shader alone. Triangles with an index out of range or a
  // corner at or behind the eye are skipped.
  void drawVertices(const Vertices& vertices, BlendMode vertexMode, const Paint& paint);
  // The image's pixels at (x, y) in local units; the paint (optional) adds
  // alpha, filters and blending. Its shader is ignored.
  void drawImage(const ImageRef& image, float x, float y, SamplingOptions sampling = {},
                 const Paint* paint = nullptr);
  // The src rectangle of the image (texels) into dst (local units). With
  // `strict`, sampling stays inside src.
  void drawImageRect(const ImageRef& image, const Rect& src, const Rect& dst,
                     SamplingOptions sampling = {}, const Paint* paint = nullptr,
                     bool strict = true);
  // Coverage already in device pixels (glyphs, kept shadow masks), moved by
  // (dx, dy) device pixels and filled with the paint's colour or shader
  // under the clip; the matrix is not used.
  void drawMask(std::shared_ptr<const CoverageMask> mask, const Paint& paint, int dx = 0,
                int dy = 0);
  // drawMask for a mask that never changes while anyone holds it (a kept
  // shadow): under a clip with coverage on an interface surface, its cut by
  // the clip is kept for the next draw of it at the same place under the
  // same clip, and laid down as the bytes drawMask gives.
  void drawKeptMask(std::shared_ptr<const CoverageMask> mask, const Paint& paint, int dx = 0,
                    int dy = 0);
  // Whether colours are taken as stored values (an interface surface) rather
  // than decoded from sRGB to linear light.
  bool storedColours() const { return storedColours_; }
  // Keeps the coverage of the shapes drawn from now on in `shapes` (owned by
  // the caller, who outlives the use or lends null again) instead of this
  // canvas's own: a renderer draws the same texts and shapes into new
  // pictures frame after frame. Null goes back to the canvas's own.
  void lendShapeCache(ShapeCache* shapes) { lentShapes_ = shapes; }
  ShapeCache* lentShapeCache() const { return lentShapes_; }
  // Where this canvas keeps coverage now: the lent cache, else its own (an
  // interface surface's), else null.
  ShapeCache* shapeCache() const { return lentShapes_ ? lentShapes_ : shapes_.get(); }

private:
  struct Layer;
  struct SaveRecord;
  struct Geometry;
  class Target;
  struct Fill;
  struct FillRows;
  struct Batched;
  struct BatchRows;
  struct KeptCut;

  void fillGeometry(const Geometry& g, const Paint& paint);
  // The surface's pixels when a small plain draw with the paint may go
  // straight onto its stored bytes, as runFill would lay them (an interface
  // surface, no layer, nothing waiting, a clip of whole pixels); else null.
  Pixels* plainStoredPixels(const Paint& paint);
  bool drawStoredRect(const Rect& rect, bool antiAlias, const Paint& paint);
  // A paint colour (sRGB, straight) as the premultiplied value draws use.
  Color4f workingColour(const Color4f& srgb) const;
  bool prepareFill(const Geometry& g, const Paint& paint, const IRect& targetBounds,
                   Fill& fill) const;
  // Returns the pixels of the row it wrote, from the fill's area's left.
  static std::pair<int, int> fillRow(const Fill& fill, int y, const Target& t, FillRows& rows,
                                     const float* directLine = nullptr);
  static void runFill(const Fill& fill, const Target& t);
  static void storedImageRow(const Fill& f, int y, int x0, int n, const float* cov, Pixels& pixels);
  void drawShape(const Path& path, const Paint& paint, const Rect* asRect);
  void compositeLayer(Layer& layer, const SaveRecord& below);
  void compositeOneFill(Layer& layer);
  static void batchRow(const Batched& item, int y, const Target& t, BatchRows& rows);
  void materialize(Layer& layer);
  Target target();

  DrawTarget& surface_;
  std::vector<SaveRecord> stack_;
  std::vector<std::unique_ptr<Layer>> layers_;
  std::vector<Batched> batch_;
  std::vector<KeptCut> keptCuts_;
  // Interface surfaces only: their shapes come back frame after frame.
  std::unique_ptr<ShapeCache> shapes_;
  ShapeCache* lentShapes_ = nullptr;
  // Bytes of layer buffers held by waiting draws, kept from the pool.
  std::size_t batchLayerBytes_ = 0;
  bool storedColours_ = false;
  bool batching_ = false;
  bool layerDrawsKept_ = true;
  bool flushing_ = false;
};

} // namespace tarn::gfx
