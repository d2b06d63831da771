#pragma once
// The one hidden OpenGL context in which plug-in overlays draw: a surfaceless
// EGL display with a desktop OpenGL compatibility context, an off-screen
// framebuffer of the view's size read back twice (over black and over white)
// to recover coverage, and the draw suite plug-ins draw through. Only
// overlay_gl.cpp sees EGL and OpenGL.
#include "plugins/ofx/ofx_api.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::ofx {

// From canonical coordinates to view device pixels, stored a, b, c, d, e, f:
// x' = a·x + c·y + e, y' = b·x + d·y + f.
using OverlayTransform = std::array<double, 6>;

struct OverlayGL {
  void* display = nullptr; // the surfaceless EGL display
  void* context = nullptr; // desktop OpenGL, compatibility profile
  // glGenFramebuffers, glGenRenderbuffers, glBindFramebuffer,
  // glBindRenderbuffer, glRenderbufferStorage, glFramebufferRenderbuffer,
  // glCheckFramebufferStatus, glDeleteFramebuffers, glDeleteRenderbuffers.
  std::array<void*, 9> entryPoints{};
  unsigned framebuffer = 0, colourBuffer = 0, depthStencilBuffer = 0;
  int framebufferWidth = 0, framebufferHeight = 0;
  bool ready = false;          // the context exists and all nine entry points loaded
  unsigned fontListBase = 0;   // the first of 256 glyph lists; 0 until the font is made
  int ascent = 0, descent = 0; // of the overlay font, in pixels
  std::string failure;         // why it is not ready

  // Made on first use, once per process.
  static OverlayGL& get();
  void create();
  bool makeCurrent();
  void releaseCurrent();
};

// Draws `draw` twice into a width × height framebuffer through T and fills
// `pixels` with premultiplied RGBA rows from the top of the view down, empty
// when nothing was drawn. False, with `pixels` empty, when nothing could be
// drawn: no context, a size below 1 or an incomplete framebuffer.
bool renderOverlay(int width, int height, const OverlayTransform& T,
                   const std::function<void()>& draw, std::vector<std::uint8_t>& pixels);

// Joins a pass read over black and one over white (framebuffer rows, bottom
// up, RGBA) into premultiplied RGBA rows from the top down; empty when no
// pixel was covered.
std::vector<std::uint8_t> combinePasses(const std::vector<std::uint8_t>& black,
                                        const std::vector<std::uint8_t>& white, int width,
                                        int height);

// The handle plug-ins draw through; it answers only while a draw runs.
OfxDrawContextHandle drawContext();

// The glyph-list codes drawn for a text: one byte per UTF-16 unit, the unit
// itself below 256, else '?'.
std::string glyphBytes(std::string_view utf8);

} // namespace tarn::ofx
