#pragma once
// The drawing vocabulary other parts of the program are written against,
// mapped one to one onto this library:
//
//   path                  Path            (path.h)
//   image                 Image           (image.h)
//   surface               Surface         (surface.h)
//   canvas                Canvas          (canvas.h)
//   paint                 Paint           (paint.h)
//   3×3 / 4×4 matrix      Matrix3         (types.h; 4×4 maps reduce to it for drawing)
//   blender, runtime      Blender         (blend.h, blend_modes.h)
//   float colour          Color4f         (types.h)
//   rect / irect / point  Rect / IRect / Point (types.h)
//   shader                Shader          (shader.h)
//   colour filter         ColorFilter     (filters.h)
//   image filter          ImageFilter     (filters.h; blur, optionally a colour filter after)
//   mask filter           Paint::maskBlurSigma
//   contour measure       ContourMeasure, ContourMeasureIter (measure.h)
//   path effect (dash)    dashPath        (dash.h)
//   stroke to path        strokeToPath    (stroke.h)
//   path union            unionPaths      (path_ops.h)
#include "gfx/blend_modes.h"
#include "gfx/canvas.h"
#include "gfx/dash.h"
#include "gfx/measure.h"
#include "gfx/path_ops.h"
#include "gfx/surface.h"
