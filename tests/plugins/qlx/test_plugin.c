/* The tests' own plug-in, built into several libraries by switches:
 *   TQ_SIZE, TQ_API              the descriptor's size and version
 *   TQ_SPACED_ID, TQ_EMPTY_ID    an id the host refuses
 *   TQ_OTHER=name                the good plug-in as com.tarn.name
 *   TQ_DESCRIBE_FAULT            describe() faults after registering
 *   TQ_DESCRIBE_FAIL             describe() returns 1 after registering
 *   TQ_NOTHING                   describe() registers nothing
 *   TQ_BOTH_FLAGS                the effect claims both GPU and CPU
 *   TQ_REPEAT                    the effect is registered twice
 *   TQ_EMPTY_MENU, TQ_KIND10     a menu of no items, a value setting on the effect
 *   TQ_FRAMES                    what framesNeeded() answers
 *   TQ_LOOP_FAULT                a modifier whose parallel loop faults
 *   TQ_DISPLAY                   the invert works on display-encoded pixels
 *   TQ_PAD_FAULT                 the invert's padding() faults
 *   TQ_EFFECTS                   adds the probe, bare and GPU effects below
 * Without switches it is the good plug-in: a processor effect with one
 * parameter of each kind, an offset and a NaN modifier, and one modifier the
 * host refuses. */
#include "plugins/qlx/tarn_plugin.h"
#include "test_probe.h"

#include <math.h>
#include <string.h>

#ifndef TQ_SIZE
#define TQ_SIZE sizeof(TarnPluginDescriptor)
#endif
#ifndef TQ_API
#define TQ_API 1
#endif
#if defined(TQ_SPACED_ID)
#define TQ_ID "com.tarn test"
#elif defined(TQ_EMPTY_ID)
#define TQ_ID ""
#elif defined(TQ_OTHER)
#define TQ_TEXT(x) #x
#define TQ_QUOTE(x) TQ_TEXT(x)
#define TQ_ID "com.tarn." TQ_QUOTE(TQ_OTHER)
#else
#define TQ_ID "com.tarn.test"
#endif
#ifndef TQ_FRAMES
#define TQ_FRAMES 2
#endif

static const TarnHostApi* host;
/* Writing through it faults; volatile so the compiler keeps the write. */
static volatile int* volatile nowhere;

static TarnParamDesc param(uint32_t kind, const char* id, const char* name, double value) {
  TarnParamDesc p;
  memset(&p, 0, sizeof p);
  p.size = sizeof p;
  p.kind = kind;
  p.id = id;
  p.name = name;
  p.value[0] = value;
  return p;
}

static const char* const modes[] = {"Soft", "Hard", "Twice", 0};

static int32_t invertRender(void* instance, const TarnCpuRenderArgs* args) {
  (void)instance;
  for (int32_t y = 0; y < args->height; ++y)
    for (int32_t x = 0; x < args->width; ++x) {
      const float* in = args->source + y * args->sourceStride + x * 4;
      float* out = args->target + ((int64_t)y * args->width + x) * 4;
      out[0] = in[3] - in[0];
      out[1] = in[3] - in[1];
      out[2] = in[3] - in[2];
      out[3] = in[3];
    }
  return 0;
}

#ifdef TQ_PAD_FAULT
static int32_t faultingPadding(void* instance, const TarnHostApi* h, const TarnParamScope* params,
                               double scale) {
  (void)instance;
  (void)h;
  (void)params;
  (void)scale;
  *nowhere = 1;
  return 0;
}
#endif

#ifdef TQ_EFFECTS
static TqProbeState probe;

TARN_PLUGIN_EXPORT TqProbeState* tq_probe_state(void) {
  return &probe;
}

static void* probeCreate(const TarnHostApi* h, WGPUDevice device) {
  (void)h;
  (void)device;
  return (void*)(intptr_t)(++probe.created);
}

static void probeDestroy(void* instance) {
  ++probe.destroyed;
  if (!instance) ++probe.destroyedNull;
}

/* Answers the "pad" parameter. */
static int32_t probePadding(void* instance, const TarnHostApi* h, const TarnParamScope* params,
                            double scale) {
  (void)instance;
  probe.paddingScale = scale;
  return (int32_t)h->getInt(params, "pad");
}

/* Copies the source, notes every getter and callback, answers "status". */
static int32_t probeRender(void* instance, const TarnCpuRenderArgs* args) {
  (void)instance;
  const TarnHostApi* h = args->context->host;
  const TarnParamScope* ps = args->context->params;
  ++probe.renders;
  probe.context = *args->context;
  probe.number = h->getNumber(ps, "number");
  probe.integer = h->getInt(ps, "integer");
  probe.angle = h->getNumber(ps, "angle");
  probe.percent = h->getNumber(ps, "percent");
  probe.checkbox = h->getInt(ps, "checkbox");
  probe.menu = h->getInt(ps, "menu");
  probe.layer = h->getInt(ps, "matte");
  probe.layerNumber = h->getNumber(ps, "matte");
  h->getColor(ps, "color", probe.color);
  h->getPoint(ps, "point", probe.point);
  TarnCpuImage image;
  probe.matteOk = args->layerPixels(args, "matte", &image);
  if (probe.matteOk && image.width > 2 && image.height > 1) {
    probe.matteWidth = image.width;
    for (int c = 0; c < 4; ++c)
      probe.matte[c] = image.pixels[1 * image.stride + 2 * 4 + c];
  }
  /* A second read of the same layer in one render comes from the cache. */
  args->layerPixels(args, "matte", &image);
  for (int i = 0; i < 2; ++i) {
    const double offset = h->getNumber(ps, i == 0 ? "offset0" : "offset1");
    probe.framesOk[i] = args->framePixels(args, offset, &image);
    if (i == 0 && probe.framesOk[i])
      for (int c = 0; c < 4; ++c)
        probe.frame[c] = image.pixels[c];
  }
  for (int32_t y = 0; y < args->height; ++y)
    for (int32_t x = 0; x < args->width; ++x)
      for (int c = 0; c < 4; ++c)
        args->target[((int64_t)y * args->width + x) * 4 + c] =
            args->source[y * args->sourceStride + x * 4 + c] + (c < 3 ? 0.25f : 0.0f);
  return (int32_t)h->getInt(ps, "status");
}

/* Fills the target with 1 when its instance is null, else shows the source. */
static int32_t bareRender(void* instance, const TarnCpuRenderArgs* args) {
  if (instance) return TARN_RENDER_NOTHING;
  for (int64_t i = 0; i < (int64_t)args->width * args->height * 4; ++i)
    args->target[i] = 1.0f;
  return TARN_RENDER_DONE;
}

static int32_t gpuRender(void* instance, const TarnGpuRenderArgs* args) {
  (void)instance;
  (void)args;
  return 0;
}

static void registerEffects(const TarnRegistration* r, void* context) {
  TarnEffectDesc effect;
  memset(&effect, 0, sizeof effect);
  effect.size = sizeof effect;
  effect.id = "probe";
  effect.name = "Probe";
  effect.flags = TARN_EFFECT_CPU;
  effect.createInstance = probeCreate;
  effect.destroyInstance = probeDestroy;
  effect.padding = probePadding;
  effect.cpuRender = probeRender;
  TarnEntry e = r->registerEffect(context, &effect);
  TarnParamDesc p = param(TARN_PARAM_NUMBER, "number", "Number", 0.5);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_INTEGER, "integer", "Integer", 7);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_ANGLE, "angle", "Angle", 30);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_PERCENT, "percent", "Percent", 40);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_CHECKBOX, "checkbox", "Checkbox", 1);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_MENU, "menu", "Menu", 1);
  p.items = modes;
  p.itemCount = 3;
  r->registerParam(e, &p);
  p = param(TARN_PARAM_COLOR, "color", "Color", 0.5);
  p.value[1] = 0.5;
  p.value[2] = 0.5;
  p.value[3] = 1;
  r->registerParam(e, &p);
  p = param(TARN_PARAM_POINT, "point", "Point", 1);
  p.value[1] = 2;
  r->registerParam(e, &p);
  p = param(TARN_PARAM_LAYER, "matte", "Matte", 0);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_NUMBER, "offset0", "Offset 0", 0);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_NUMBER, "offset1", "Offset 1", 0);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_INTEGER, "pad", "Pad", 0);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_INTEGER, "status", "Status", 0);
  r->registerParam(e, &p);

  effect.id = "bare";
  effect.name = "Bare";
  effect.createInstance = 0;
  effect.padding = 0;
  effect.cpuRender = bareRender;
  r->registerEffect(context, &effect);

  effect.id = "gpu";
  effect.name = "On the GPU";
  effect.flags = TARN_EFFECT_GPU;
  effect.destroyInstance = 0;
  effect.cpuRender = 0;
  effect.gpuRender = gpuRender;
  r->registerEffect(context, &effect);
}
#endif

static int32_t framesNeeded(const TarnHostApi* h, const TarnParamScope* params, double time,
                            double rate, double* offsets, int32_t capacity) {
  (void)h;
  (void)params;
  (void)time;
  for (int32_t i = 0; i < capacity && i < TQ_FRAMES; ++i)
    offsets[i] = -(i + 1) / rate;
  return TQ_FRAMES;
}

/* Adds "amount" to every component, and the value setting "nudge" (read as
 * raw numbers, so a point setting adds its two parts). */
static int32_t offsetModify(TarnModifyArgs* args) {
  const double amount = args->host->getNumber(args->params, "amount");
  double nudge[2];
  args->host->getValues(args->params, "nudge", nudge, 2);
  for (int32_t i = 0; i < args->count; ++i)
    args->values[i] += amount + nudge[i];
  return 0;
}

/* mode 0 writes NaN into the last component; mode 1 answers 1. */
static int32_t nanModify(TarnModifyArgs* args) {
  const int64_t mode = args->host->getInt(args->params, "mode");
  for (int32_t i = 0; i < args->count; ++i)
    args->values[i] = 999;
  if (mode == 1) return 1;
  args->values[args->count - 1] = NAN;
  return 0;
}

#ifdef TQ_LOOP_FAULT
static void faultingBody(int32_t index, void* user) {
  (void)user;
  if (index == 3) *nowhere = 1;
}
static int32_t loopModify(TarnModifyArgs* args) {
  args->host->parallelFor(64, faultingBody, 0);
  args->values[0] = 1;
  return 0;
}
#endif

static void registerInvert(const TarnRegistration* r, void* context) {
  TarnEffectDesc effect;
  memset(&effect, 0, sizeof effect);
  effect.size = sizeof effect;
  effect.id = "invert";
  effect.name = "Invert";
  effect.category = "Color/Grade";
  effect.help = "Turns every colour into its opposite.";
  effect.flags = TARN_EFFECT_CPU;
#ifdef TQ_BOTH_FLAGS
  effect.flags |= TARN_EFFECT_GPU;
#endif
#ifdef TQ_DISPLAY
  effect.flags |= TARN_EFFECT_DISPLAY;
#endif
#ifdef TQ_PAD_FAULT
  effect.padding = faultingPadding;
#endif
  effect.framesNeeded = framesNeeded;
  effect.cpuRender = invertRender;
  TarnEntry e = r->registerEffect(context, &effect);
  if (!e) return;

  TarnParamDesc p = param(TARN_PARAM_NUMBER, "amount", "Amount", 0.5);
  p.max = 1;
  p.sliderMin = 0;
  p.sliderMax = 0.75;
  p.group = "Look/Fine";
  p.visibleIf = "mode=1|2&!flip";
  r->registerParam(e, &p);
  p = param(TARN_PARAM_INTEGER, "count", "Count", 3);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_ANGLE, "turn", "Turn", 45);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_PERCENT, "mix", "Mix", 100);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_PERCENT, "spread", "Spread", 10);
  p.unit = "px";
  r->registerParam(e, &p);
  p = param(TARN_PARAM_PERCENT, "bare", "Bare", 10);
  p.unit = "";
  r->registerParam(e, &p);
  p = param(TARN_PARAM_CHECKBOX, "flip", "Flip", 0.5);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_MENU, "mode", "Mode", 2.5);
  p.items = modes;
  p.itemCount = 4;
  r->registerParam(e, &p);
  p = param(TARN_PARAM_COLOR, "tint", "Tint", 1);
  p.value[1] = 0.5;
  p.value[2] = 0.25;
  p.value[3] = 1;
  r->registerParam(e, &p);
  p = param(TARN_PARAM_POINT, "centre", "Centre", 0.5);
  p.value[1] = 0.25;
  r->registerParam(e, &p);
  p = param(TARN_PARAM_LAYER, "matte", "Matte", 0);
  r->registerParam(e, &p);
  /* Refused quietly: a second "amount", a bad id, no name. */
  p = param(TARN_PARAM_NUMBER, "amount", "Again", 1);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_NUMBER, "a.b", "Dotted", 1);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_NUMBER, "nameless", 0, 1);
  r->registerParam(e, &p);
#ifdef TQ_EMPTY_MENU
  p = param(TARN_PARAM_MENU, "empty", "Empty", 0);
  p.items = modes;
  p.itemCount = 0;
  r->registerParam(e, &p);
#endif
#ifdef TQ_KIND10
  p = param(TARN_PARAM_VALUE, "value", "Value", 0);
  r->registerParam(e, &p);
#endif
}

static void registerModifiers(const TarnRegistration* r, void* context) {
  TarnModifierDesc m;
  memset(&m, 0, sizeof m);
  m.size = sizeof m;
  m.id = "offset";
  m.name = "Offset";
  m.fits = TARN_FITS_NUMBER | TARN_FITS_POINT;
  m.modify = offsetModify;
  TarnEntry e = r->registerModifier(context, &m);
  TarnParamDesc p = param(TARN_PARAM_NUMBER, "amount", "Amount", 10);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_VALUE, "nudge", "Nudge", 0);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_CHECKBOX, "on", "On", 1);
  r->registerParam(e, &p);
  p = param(TARN_PARAM_COLOR, "tint", "Not for modifiers", 0);
  r->registerParam(e, &p);

  m.id = "nan";
  m.name = "Not a Number";
  m.modify = nanModify;
  e = r->registerModifier(context, &m);
  p = param(TARN_PARAM_NUMBER, "mode", "Mode", 0);
  r->registerParam(e, &p);

#ifdef TQ_LOOP_FAULT
  m.id = "loop";
  m.name = "Loop";
  m.modify = loopModify;
  r->registerModifier(context, &m);
#endif

  /* Refused: it fits nothing. */
  m.id = "nowhere";
  m.name = "Nowhere";
  m.fits = 0;
  r->registerModifier(context, &m);
}

static int32_t describe(const TarnRegistration* r, void* context) {
  host = r->host;
#ifdef TQ_NOTHING
  if (r->size != 0) return 0; /* the host's record always has a size */
#endif
  registerInvert(r, context);
#ifdef TQ_REPEAT
  registerInvert(r, context);
#endif
  registerModifiers(r, context);
#ifdef TQ_EFFECTS
  registerEffects(r, context);
#endif
#ifdef TQ_DESCRIBE_FAULT
  *nowhere = 1;
#endif
#ifdef TQ_DESCRIBE_FAIL
  return 1;
#endif
  return 0;
}

static const TarnPluginDescriptor descriptor = {TQ_SIZE,      TQ_API, TQ_ID,   "Test Bundle",
                                                "Tarn Tests", "1.2",  describe};

TARN_PLUGIN_EXPORT const TarnPluginDescriptor* tarn_plugin_v1(void) {
  return &descriptor;
}
