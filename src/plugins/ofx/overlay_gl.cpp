/*
 * Renders a plug-in's overlay off screen with OpenGL and returns it as RGBA pixels, and supplies
 * the drawing functions the plug-in calls meanwhile. renderOverlay binds a surfaceless EGL
 * context, readies a framebuffer and runs the draw callback over black and then over white;
 * combinePasses derives the transparency from the difference. The suite functions draw into
 * whatever pass is running and refuse calls outside one. Context, framebuffer, font lists and the
 * drawing flag are shared by the whole process, so renders must come one at a time.
 */
#include "plugins/ofx/overlay_gl.h"

#include "fontdata/embedded_fonts.h"
#include "plugins/ofx/host.h"
#include "text/typeface.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

namespace tarn::ofx {

namespace {

// The framebuffer entry points, beyond what OpenGL 1.1 exports.
using GenNames = void (*)(GLsizei, GLuint*);
using BindName = void (*)(GLenum, GLuint);
using Storage = void (*)(GLenum, GLenum, GLsizei, GLsizei);
using Attach = void (*)(GLenum, GLenum, GLenum, GLuint);
using CheckStatus = GLenum (*)(GLenum);
using DeleteNames = void (*)(GLsizei, const GLuint*);

// The position of a name here is the index passed to entry(), so a reordering must be matched at
// each call there.
constexpr const char* kEntryNames[9] = {
    "glGenFramebuffers",        "glGenRenderbuffers",    "glBindFramebuffer",
    "glBindRenderbuffer",       "glRenderbufferStorage", "glFramebufferRenderbuffer",
    "glCheckFramebufferStatus", "glDeleteFramebuffers",  "glDeleteRenderbuffers"};

constexpr GLenum kFramebuffer = 0x8D40, kRenderbuffer = 0x8D41, kColourAttachment = 0x8CE0,
                 kDepthStencilAttachment = 0x821A, kDepth24Stencil8 = 0x88F0,
                 kFramebufferComplete = 0x8CD5;

// The cast is unchecked: Fn must have the signature of the function named at this index.
template <class Fn> Fn entry(const OverlayGL& gl, int index) {
  return reinterpret_cast<Fn>(gl.entryPoints[std::size_t(index)]);
}

// Set only while an overlay's draw action runs; its address is the handle.
bool gDrawing = false;

// The flag is needed besides the address, because the handle has the same value for the whole run
// and a plug-in may keep it after its draw action.
bool live(OfxDrawContextHandle context) {
  return context == drawContext() && gDrawing;
}

constexpr float kFontPixels = 13.0f;
constexpr double kPi = 3.14159265358979323846;

// The context must be current. Names still 0 are skipped, so this also clears up an empty or
// half-built framebuffer, and the zeroed fields make ensureFramebuffer build anew.
void deleteFramebuffer(OverlayGL& gl) {
  if (gl.framebuffer) entry<DeleteNames>(gl, 7)(1, &gl.framebuffer);
  const GLuint buffers[2] = {gl.colourBuffer, gl.depthStencilBuffer};
  for (GLuint b : buffers)
    if (b) entry<DeleteNames>(gl, 8)(1, &b);
  gl.framebuffer = gl.colourBuffer = gl.depthStencilBuffer = 0;
  gl.framebufferWidth = gl.framebufferHeight = 0;
}

// The framebuffer of this size, remade when the size changed; false when it
// is not complete.
bool ensureFramebuffer(OverlayGL& gl, int width, int height) {
  if (gl.framebuffer && gl.framebufferWidth == width && gl.framebufferHeight == height) return true;
  deleteFramebuffer(gl);
  entry<GenNames>(gl, 0)(1, &gl.framebuffer);
  entry<BindName>(gl, 2)(kFramebuffer, gl.framebuffer);
  entry<GenNames>(gl, 1)(1, &gl.colourBuffer);
  entry<BindName>(gl, 3)(kRenderbuffer, gl.colourBuffer);
  entry<Storage>(gl, 4)(kRenderbuffer, GL_RGBA8, width, height);
  entry<Attach>(gl, 5)(kFramebuffer, kColourAttachment, kRenderbuffer, gl.colourBuffer);
  entry<GenNames>(gl, 1)(1, &gl.depthStencilBuffer);
  entry<BindName>(gl, 3)(kRenderbuffer, gl.depthStencilBuffer);
  entry<Storage>(gl, 4)(kRenderbuffer, kDepth24Stencil8, width, height);
  entry<Attach>(gl, 5)(kFramebuffer, kDepthStencilAttachment, kRenderbuffer, gl.depthStencilBuffer);
  gl.framebufferWidth = width;
  gl.framebufferHeight = height;
  if (entry<CheckStatus>(gl, 6)(kFramebuffer) == kFramebufferComplete) return true;
  // Not kept, so the next draw of this size tries again.
  deleteFramebuffer(gl);
  return false;
}

// Clears to the grey given as background, draws through T and reads the pixels into out, bottom
// row first. Both passes must start from the same state, since combinePasses takes each difference
// between them for transparency.
void runPass(OverlayGL& gl, int width, int height, const OverlayTransform& T, float background,
             const std::function<void()>& draw, std::vector<std::uint8_t>& out) {
  entry<BindName>(gl, 2)(kFramebuffer, gl.framebuffer);
  glViewport(0, 0, width, height);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glDisable(GL_BLEND);
  glLineWidth(1);
  glPointSize(1);
  glColor4f(1, 1, 1, 1);
  glClearColor(background, background, background, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Bottom is height and top is 0, so overlay coordinates run down from the top left corner, one
  // unit a pixel.
  glOrtho(0, width, height, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  // OpenGL takes matrices by column: T[0], T[1] form the first, T[2], T[3] the second, and the
  // shift T[4], T[5] the last.
  const GLdouble m[16] = {T[0], T[1], 0, 0, T[2], T[3], 0, 0, 0, 0, 1, 0, T[4], T[5], 0, 1};
  glLoadMatrixd(m);
  // Undoes state the plug-in changes, such as blending or stipple, before the next pass. The
  // matrices themselves are not part of the attribute stack, which is why they are loaded anew
  // above.
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gDrawing = true;
  draw();
  gDrawing = false;
  glPopAttrib();
  glFinish();
  out.assign(std::size_t(width) * std::size_t(height) * 4, 0);
  // Pack settings are client state that glPopAttrib does not restore, so the alignment is set
  // here. Rows of width × 4 bytes then have no padding and fit out exactly.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
}

// Lenient: a malformed byte reads as U+FFFD.
std::u16string toUtf16(std::string_view s) {
  // Indexed by sequence length: the least code point that needs that many bytes.
  static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000}; // no overlong forms
  std::u16string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t length = b < 0x80             ? 1
                               : (b & 0xE0) == 0xC0 ? 2
                               : (b & 0xF0) == 0xE0 ? 3
                               : (b & 0xF8) == 0xF0 ? 4
                                                    : 0;
    char32_t c = 0xFFFD;
    std::size_t used = 1;
    if (length == 1) {
      c = b;
    } else if (length > 1 && i + length <= s.size()) {
      // Keeps the payload bits of the lead byte: the mask is 0x1F for length 2, 0x0F for 3 and
      // 0x07 for 4.
      char32_t v = b & (0x7Fu >> length);
      std::size_t k = 1;
      for (; k < length; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) break;
        v = (v << 6) | (t & 0x3Fu);
      }
      // Also turns down overlong forms, surrogates and values past U+10FFFF. used then stays 1, so
      // the following bytes are read on their own: C0 80 gives two U+FFFD.
      if (k == length && v >= kLeast[length] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
        c = v;
        used = length;
      }
    }
    i += used;
    // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which gives D83D and DE00.
    if (c >= 0x10000) {
      out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
  }
  return out;
}

// Opened on first use and kept. If the font is not embedded, the empty face is kept too, and
// makeFont then fails each time.
const render::TypefaceRef& overlayFace() {
  static const render::TypefaceRef face = [] {
    const render::EmbeddedFont* f = render::embeddedFontByKey("embedded:opensans-regular");
    return f ? render::openTypeface(nullptr, f->data, f->size, 0,
                                    std::string("embedded:") + f->file)
             : render::TypefaceRef();
  }();
  return face;
}

// A glyph's grey coverage as a bitmap of 1 bit a pixel, rows bottom up, most
// significant bit first, each row whole bytes.
std::vector<GLubyte> toBitmap(const render::GlyphBitmap& g) {
  // Rounded up to whole bytes: a glyph 13 pixels wide takes 2 bytes a row.
  const int rowBytes = (g.width + 7) / 8;
  std::vector<GLubyte> bits(std::size_t(rowBytes) * std::size_t(g.height), 0);
  for (int y = 0; y < g.height; ++y) {
    // The coverage has its top row first and glBitmap wants the bottom row first, so row 0 goes
    // last.
    GLubyte* row = bits.data() + std::size_t(g.height - 1 - y) * std::size_t(rowBytes);
    for (int x = 0; x < g.width; ++x)
      if (g.coverage[std::size_t(y) * std::size_t(g.width) + std::size_t(x)] >= 128)
        row[x / 8] |= GLubyte(0x80 >> (x % 8));
  }
  return bits;
}

// The 256 glyph lists of characters 0 to 255; false, with nothing kept, when
// the face or the lists cannot be had.
bool makeFont(OverlayGL& gl) {
  const render::TypefaceRef& face = overlayFace();
  if (!face) return false;
  while (glGetError() != GL_NO_ERROR) {
    // Errors of the plug-in's own calls are not the font's.
  }
  const GLuint base = glGenLists(256);
  if (base == 0) return false;
  // toBitmap packs its rows to single bytes; with the default alignment of 4, OpenGL would skip
  // bytes between them.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int c = 0; c < 256; ++c) {
    const std::uint32_t glyph = face->glyphFor(char32_t(c));
    const float advance = glyph ? face->advance(glyph, kFontPixels) : 0.0f;
    render::GlyphBitmap bitmap;
    const bool drawn = glyph && face->rasterize(glyph, kFontPixels, 0.0f, bitmap);
    glNewList(base + GLuint(c), GL_COMPILE);
    if (drawn && bitmap.width > 0 && bitmap.height > 0) {
      const std::vector<GLubyte> bits = toBitmap(bitmap);
      // The origin is counted from the bitmap's lower left corner, while top is the upper edge
      // measured downwards from the baseline. With top −9 and height 12 the origin is 3, so the
      // glyph reaches 3 pixels below the baseline. The advance then moves the raster position to
      // the next character.
      glBitmap(bitmap.width, bitmap.height, float(-bitmap.left), float(bitmap.top + bitmap.height),
               advance, 0, bits.data());
    } else {
      // One clear bit: a list may not hold an empty bitmap, only move.
      static const GLubyte kClear = 0;
      glBitmap(1, 1, 0, 0, advance, 0, &kClear);
    }
    glEndList();
  }
  if (glGetError() != GL_NO_ERROR) {
    glDeleteLists(base, 256);
    return false;
  }
  const render::FontMetrics metrics = face->metrics(kFontPixels);
  gl.ascent = int(std::lround(metrics.ascent));
  gl.descent = int(std::lround(metrics.descent));
  // Set last, since a base other than 0 tells drawText that the lists and metrics are there.
  gl.fontListBase = base;
  return true;
}

// Accepts which from 0 to 6, the indices of kStandard; on an error the caller's colour stays
// untouched.
OfxStatus getColour(OfxDrawContextHandle context, int which, OfxRGBAColourF* colour) {
  if (!live(context)) return kOfxStatFailed;
  if (!colour) return kOfxStatErrValue;
  static constexpr OfxRGBAColourF kStandard[7] = {
      {0, 0, 0, 1}, {1, 0.72f, 0.2f, 1}, {1, 1, 1, 1}, {0.75f, 0.75f, 0.75f, 1},
      {1, 1, 1, 1}, {0, 0, 0, 0.5f},     {1, 1, 1, 1}};
  if (which < 0 || which > 6) return kOfxStatErrValue;
  *colour = kStandard[which];
  return kOfxStatOK;
}

OfxStatus setColour(OfxDrawContextHandle context, const OfxRGBAColourF* colour) {
  if (!live(context)) return kOfxStatFailed;
  if (!colour) return kOfxStatErrValue;
  glColor4f(colour->r, colour->g, colour->b, colour->a);
  return kOfxStatOK;
}

OfxStatus setLineWidth(OfxDrawContextHandle context, float width) {
  if (!live(context)) return kOfxStatFailed;
  // OpenGL rejects widths of 0 or less and would keep the previous one, so those become 1.
  glLineWidth(width > 0 ? width : 1.0f);
  return kOfxStatOK;
}

OfxStatus setLineStipple(OfxDrawContextHandle context, int pattern) {
  if (!live(context)) return kOfxStatFailed;
  struct Stipple {
    GLint factor;
    GLushort bits;
  };
  // Bits are used from the lowest up, each repeated factor times: 0x0F0F at factor 2 gives 8
  // pixels on, then 8 off.
  static constexpr Stipple kPatterns[5] = {
      {1, 0xFFFF}, {1, 0xAAAA}, {2, 0xF0F0}, {2, 0x0F0F}, {2, 0xF18F}};
  if (pattern < 0 || pattern > 4) return kOfxStatErrValue;
  if (pattern == 0) {
    glDisable(GL_LINE_STIPPLE);
    return kOfxStatOK;
  }
  glLineStipple(kPatterns[pattern].factor, kPatterns[pattern].bits);
  glEnable(GL_LINE_STIPPLE);
  return kOfxStatOK;
}

OfxStatus draw(OfxDrawContextHandle context, int primitive, const OfxPointD* points, int count) {
  if (!live(context)) return kOfxStatFailed;
  if (!points || count <= 0) return kOfxStatErrValue;
  // Indexed by primitive. The 0 only fills the place of the rectangle, which has its own case and
  // doesn't read the table.
  static constexpr GLenum kLines[5] = {GL_LINES, GL_LINE_STRIP, GL_LINE_LOOP, 0, GL_POLYGON};
  switch (primitive) {
  case 0:
  case 1:
  case 2:
  case 4:
    // A polygon needs 3 points, the line kinds 2. Rectangle and ellipse below take exactly 2, as
    // opposite corners.
    if (count < (primitive == 4 ? 3 : 2)) return kOfxStatErrValue;
    glBegin(kLines[primitive]);
    for (int i = 0; i < count; ++i)
      glVertex2d(points[i].x, points[i].y);
    glEnd();
    return kOfxStatOK;
  case 3:
    if (count != 2) return kOfxStatErrValue;
    glRectd(points[0].x, points[0].y, points[1].x, points[1].y);
    return kOfxStatOK;
  case 5: {
    if (count != 2) return kOfxStatErrValue;
    // The ellipse fills the box between the corners: (0, 0) and (10, 4) give centre (5, 2) and
    // radii 5 and 2. Absolute values let the corners come in either order.
    const double cx = (points[0].x + points[1].x) / 2, cy = (points[0].y + points[1].y) / 2;
    const double rx = std::abs(points[1].x - points[0].x) / 2;
    const double ry = std::abs(points[1].y - points[0].y) / 2;
    glBegin(GL_LINE_LOOP);
    // 96 steps of 3.75 degrees; GL_LINE_LOOP joins the last point to the first, so the full turn
    // is not repeated.
    for (int i = 0; i < 96; ++i) {
      const double a = i * 2 * kPi / 96;
      glVertex2d(cx + rx * std::cos(a), cy + ry * std::sin(a));
    }
    glEnd();
    return kOfxStatOK;
  }
  default:
    return kOfxStatErrValue;
  }
}

OfxStatus drawText(OfxDrawContextHandle context, const char* text, const OfxPointD* position,
                   int alignment) {
  if (!live(context)) return kOfxStatFailed;
  if (!text || !position) return kOfxStatErrValue;
  OverlayGL& gl = OverlayGL::get();
  if (!gl.fontListBase && !makeFont(gl)) return kOfxStatFailed; // tried again next time
  const std::u16string units = toUtf16(text);
  const render::TypefaceRef& face = overlayFace();
  // Measured in pixels of the fixed font size, not in canonical units, so text keeps its size at
  // any zoom.
  double width = 0;
  for (char16_t u : units)
    if (const std::uint32_t glyph = face->glyphFor(char32_t(u)))
      width += face->advance(glyph, kFontPixels);
  const std::string bytes = glyphBytes(text);
  const bool left = alignment & 1, right = alignment & 2, top = alignment & 4,
             bottom = alignment & 8, baseline = alignment & 16;
  // Left and right together mean centred: a width of 40 gives −20, right alone −40, left or
  // neither 0.
  const double dx = right ? (left ? -width / 2 : -width) : 0.0;
  double dy = 0; // up positive
  // Top and baseline together mean centred vertically. With ascent 14 and descent 4, bottom lifts
  // the text by 4, top lowers it by 14, and centred lowers it by 5.
  if (!top)
    dy = bottom ? gl.descent : 0.0;
  else
    dy = baseline ? (gl.descent - gl.ascent) / 2.0 : -double(gl.ascent);
  // Also fixes the colour of the bitmaps that follow, so setColour has to come before the text. A
  // position outside the view makes OpenGL drop the text.
  glRasterPos2d(position->x, position->y);
  // An empty bitmap draws nothing but moves the raster position by pixels, untouched by the view's
  // transform.
  glBitmap(0, 0, 0, 0, float(dx), float(dy), nullptr);
  glListBase(gl.fontListBase);
  glCallLists(GLsizei(bytes.size()), GL_UNSIGNED_BYTE, bytes.data());
  return kOfxStatOK;
}

const OfxDrawSuiteV1 kDrawSuite = {getColour,      setColour, setLineWidth,
                                   setLineStipple, draw,      drawText};

} // namespace

// Creation is tried once for the process; if it fails, ready stays false and failure holds the
// reason.
OverlayGL& OverlayGL::get() {
  static OverlayGL gl;
  static std::once_flag once;
  std::call_once(once, [] { gl.create(); });
  return gl;
}

void OverlayGL::create() {
  *this = OverlayGL();
  // Without a display this asks for the client's extensions; the answer is null where EGL cannot
  // tell.
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  const auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!clientExtensions ||
      std::string_view(clientExtensions).find("EGL_MESA_platform_surfaceless") ==
          std::string_view::npos ||
      !getPlatformDisplay) {
    failure = "EGL offers no surfaceless platform";
    return;
  }
  EGLDisplay dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor)) {
    failure = "the surfaceless EGL display does not initialise";
    return;
  }
  display = dpy;
  // A surface type of 0 asks for no kind of surface. Left out, EGL would default to configurations
  // that support windows.
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                     EGL_NONE};
  EGLConfig config = nullptr;
  EGLint found = 0;
  if (!eglBindAPI(EGL_OPENGL_API) || !eglChooseConfig(dpy, configAttributes, &config, 1, &found) ||
      found < 1) {
    failure = "EGL has no desktop OpenGL configuration";
    return;
  }
  // The fixed-function calls used here, such as glBegin, glOrtho and display lists, exist only in
  // the compatibility profile.
  const EGLint contextAttributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                      EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  EGLContext made = eglCreateContext(dpy, config, EGL_NO_CONTEXT, contextAttributes);
  if (made == EGL_NO_CONTEXT) {
    failure = "no OpenGL compatibility context";
    return;
  }
  context = made;
  if (!eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, made)) {
    failure = "the OpenGL context cannot be made current without a surface";
    return;
  }
  int loaded = 0;
  for (const char* name : kEntryNames) {
    void* p = reinterpret_cast<void*>(eglGetProcAddress(name));
    if (!p) break;
    entryPoints[std::size_t(loaded++)] = p;
  }
  // The loop stops at the first name not found, so loaded is both the count of pointers and the
  // index of the missing name.
  ready = loaded == 9;
  if (!ready) failure = std::string(kEntryNames[loaded]) + " is missing";
  // A context can be current in only one thread at a time, so it is let go here and after each
  // render for the next user.
  eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool OverlayGL::makeCurrent() {
  return ready && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
}

void OverlayGL::releaseCurrent() {
  if (display) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// draw is called twice on success and not at all on failure. True with empty pixels means that
// nothing visible was drawn.
bool renderOverlay(int width, int height, const OverlayTransform& T,
                   const std::function<void()>& draw, std::vector<std::uint8_t>& pixels) {
  pixels.clear();
  OverlayGL& gl = OverlayGL::get();
  // makeCurrent comes last, so an early return leaves no context bound.
  if (!gl.ready || width < 1 || height < 1 || !gl.makeCurrent()) return false;
  const bool usable = ensureFramebuffer(gl, width, height);
  std::vector<std::uint8_t> black, white;
  if (usable) {
    runPass(gl, width, height, T, 0.0f, draw, black);
    runPass(gl, width, height, T, 1.0f, draw, white);
  }
  // Reached with an unusable framebuffer too, so the context is released on both paths.
  entry<BindName>(gl, 2)(kFramebuffer, 0);
  gl.releaseCurrent();
  if (!usable) return false;
  pixels = combinePasses(black, white, width, height);
  return true;
}

// Colour over black is C·α, and over white C·α + 255 − α, so the difference gives 255 − α. Black
// (128, 0, 0) against white (255, 127, 127) differs by 127 on average, which makes alpha 128 and
// the pixel (128, 0, 0, 128), with colour premultiplied. Buffers too short for the size give an
// empty result.
std::vector<std::uint8_t> combinePasses(const std::vector<std::uint8_t>& black,
                                        const std::vector<std::uint8_t>& white, int width,
                                        int height) {
  const std::size_t row = std::size_t(width) * 4;
  std::vector<std::uint8_t> out(row * std::size_t(height), 0);
  if (black.size() < out.size() || white.size() < out.size()) return {};
  bool any = false;
  for (int r = 0; r < height; ++r) {
    // OpenGL delivers the bottom row first and the result has the top row first: at height 3, row
    // 0 is read from row 2.
    const std::size_t from = std::size_t(height - 1 - r) * row, to = std::size_t(r) * row;
    for (std::size_t x = 0; x < row; x += 4) {
      const std::uint8_t* B = &black[from + x];
      const std::uint8_t* W = &white[from + x];
      const int diff = (W[0] + W[1] + W[2] - B[0] - B[1] - B[2]) / 3;
      const int alpha = std::clamp(255 - diff, 0, 255);
      if (alpha == 0) continue;
      std::uint8_t* o = &out[to + x];
      // Averaging and rounding can leave a channel above alpha, which premultiplied colour does
      // not allow, so it is capped.
      for (int c = 0; c < 3; ++c)
        o[c] = std::uint8_t(std::min<int>(B[c], alpha));
      o[3] = std::uint8_t(alpha);
      any = true;
    }
  }
  if (!any) out.clear();
  return out;
}

OfxDrawContextHandle drawContext() {
  return reinterpret_cast<OfxDrawContextHandle>(&gDrawing);
}

// One byte for each UTF-16 unit, matching the 256 lists of makeFont: é becomes 0xE9, and U+1F600,
// being two units, becomes two question marks.
std::string glyphBytes(std::string_view utf8) {
  std::string out;
  for (char16_t u : toUtf16(utf8))
    out.push_back(u < 256 ? char(u) : '?');
  return out;
}

const OfxDrawSuiteV1* drawSuite() {
  return &kDrawSuite;
}

} // namespace tarn::ofx
