/* What the tests' probe effect saw in its last calls; the library hands it
 * out through tq_probe_state(). Plain C, shared by the plug-in and the tests. */
#ifndef TQ_TEST_PROBE_H
#define TQ_TEST_PROBE_H

#include "plugins/qlx/tarn_plugin.h"

typedef struct TqProbeState {
  int32_t created;
  int32_t destroyed;
  int32_t destroyedNull;
  int32_t renders;
  double number, angle, percent;
  int64_t integer, checkbox, menu;
  int64_t layer;      /* the matte parameter's chosen layer, as getInt reads it */
  double layerNumber; /* the same, as getNumber reads it */
  float color[4];
  double point[2];
  TarnEffectContext context;
  int32_t matteOk;
  int32_t matteWidth;
  float matte[4]; /* the matte layer's pixel (2, 1) */
  int32_t framesOk[2];
  float frame[4]; /* the first frame's pixel (0, 0) */
  double paddingScale;
} TqProbeState;

#endif
