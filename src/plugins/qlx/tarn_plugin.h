/* The interface a native plug-in library is built against: one exported
 * entry, tarn_plugin_v1, and the records that cross between the library and
 * the application. Plain C; every record's size and field offsets are fixed
 * (checked below for 64-bit builds), so a library built against this header
 * keeps loading in later versions of the application.
 *
 * Every record except TarnCpuImage and TarnModifyKey starts with its own byte
 * size. The application copies what a plug-in hands it into a zeroed record
 * of its own size, so fields a plug-in does not know read as zero.
 * Texts handed to the application must stay valid while the library is
 * loaded; libraries are never unloaded during a run. */
#ifndef TARN_PLUGIN_H
#define TARN_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TARN_PLUGIN_EXPORT __declspec(dllexport)
#else
#define TARN_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#define TARN_PLUGIN_API_VERSION 1u

/* WebGPU handles, opaque here; a plug-in that draws on the GPU fetches the
 * functions it needs through TarnHostApi.wgpuGetProcAddress. */
#ifndef TARN_PLUGIN_HAS_WEBGPU
typedef struct WGPUDeviceImpl* WGPUDevice;
typedef struct WGPUQueueImpl* WGPUQueue;
typedef struct WGPUCommandEncoderImpl* WGPUCommandEncoder;
typedef struct WGPUTextureImpl* WGPUTexture;
typedef void (*WGPUProc)(void);
typedef struct WGPUStringView {
  const char* data;
  size_t length;
} WGPUStringView;
#endif

/* Effect flags: exactly one of GPU and CPU. */
#define TARN_EFFECT_GPU 1u
#define TARN_EFFECT_CPU 2u
/* Pixels and colours are display-encoded (sRGB curve), premultiplied. */
#define TARN_EFFECT_DISPLAY 4u

/* What a modifier is offered for. */
#define TARN_FITS_NUMBER 1u
#define TARN_FITS_POINT 2u

/* Parameter kinds. */
#define TARN_PARAM_NUMBER 1u
#define TARN_PARAM_INTEGER 2u
#define TARN_PARAM_ANGLE 3u
#define TARN_PARAM_PERCENT 4u
#define TARN_PARAM_CHECKBOX 5u
#define TARN_PARAM_MENU 6u
#define TARN_PARAM_COLOR 7u
#define TARN_PARAM_POINT 8u
#define TARN_PARAM_LAYER 9u
#define TARN_PARAM_VALUE 10u

/* Parameter flags. */
#define TARN_PARAM_LOGARITHMIC 1u
#define TARN_PARAM_SHORT_SIDE 2u

/* report() levels. */
#define TARN_REPORT_MESSAGE 0
#define TARN_REPORT_WARNING 1
#define TARN_REPORT_ERROR 2

/* Render results. */
#define TARN_RENDER_DONE 0
#define TARN_RENDER_NOTHING 1
#define TARN_RENDER_UNCACHED 2

/* The application's record of the call in progress, handed back to the
 * getters of TarnHostApi; valid only during that call. */
typedef struct TarnParamScope TarnParamScope;
typedef void* TarnEntry;

typedef struct TarnHostApi {
  uint32_t size;
  uint32_t version;
  const char* versionText;
  double (*getNumber)(const TarnParamScope* scope, const char* id);
  int64_t (*getInt)(const TarnParamScope* scope, const char* id);
  void (*getColor)(const TarnParamScope* scope, const char* id, float* rgba);
  void (*getPoint)(const TarnParamScope* scope, const char* id, double* xy);
  void (*getValues)(const TarnParamScope* scope, const char* id, double* values, int32_t count);
  void (*report)(const TarnParamScope* scope, int32_t level, const char* text);
  void (*parallelFor)(int32_t count, void (*body)(int32_t index, void* user), void* user);
  WGPUProc (*wgpuGetProcAddress)(WGPUStringView name);
  void (*log)(const TarnParamScope* scope, const char* format, ...);
} TarnHostApi;

typedef struct TarnEffectContext {
  uint32_t size;
  uint32_t reserved0;
  const TarnHostApi* host;
  const TarnParamScope* params;
  int32_t width;
  int32_t height;
  int32_t padding;
  int32_t layerX;
  int32_t layerY;
  int32_t layerWidth;
  int32_t layerHeight;
  uint32_t reserved1;
  double scale;
  double time;
  double frameRate;
  uint64_t seed;
  double timeInLayer;
  double layerDuration;
} TarnEffectContext;

typedef struct TarnGpuRenderArgs TarnGpuRenderArgs;
struct TarnGpuRenderArgs {
  uint32_t size;
  uint32_t reserved;
  const TarnEffectContext* context;
  WGPUDevice device;
  WGPUQueue queue;
  WGPUCommandEncoder encoder;
  WGPUTexture source;
  WGPUTexture target;
  WGPUTexture (*layerTexture)(const TarnGpuRenderArgs* args, const char* paramId);
  WGPUTexture (*frameTexture)(const TarnGpuRenderArgs* args, double timeOffset);
};

typedef struct TarnCpuImage {
  float* pixels;
  int64_t stride;
  int32_t width;
  int32_t height;
} TarnCpuImage;

typedef struct TarnCpuRenderArgs TarnCpuRenderArgs;
struct TarnCpuRenderArgs {
  uint32_t size;
  uint32_t reserved;
  const TarnEffectContext* context;
  const float* source;
  int64_t sourceStride;
  int32_t width;
  int32_t height;
  float* target;
  int (*layerPixels)(const TarnCpuRenderArgs* args, const char* paramId, TarnCpuImage* out);
  int (*framePixels)(const TarnCpuRenderArgs* args, double timeOffset, TarnCpuImage* out);
};

typedef struct TarnModifyKey {
  double time;
  double value[2];
  uint64_t reserved;
} TarnModifyKey;

typedef struct TarnModifyArgs TarnModifyArgs;
struct TarnModifyArgs {
  uint32_t size;
  uint32_t reserved0;
  const TarnHostApi* host;
  const TarnParamScope* params;
  int32_t count;
  uint32_t reserved1;
  double* values;
  double time;
  double duration;
  double frameRate;
  uint64_t seed;
  const TarnModifyKey* keys;
  int32_t keyCount;
  uint32_t reserved2;
  void (*sample)(const TarnModifyArgs* args, double t, double* value, double* velocity);
};

typedef struct TarnEffectDesc {
  uint32_t size;
  uint32_t reserved0;
  const char* id;
  const char* name;
  const char* category;
  const char* help;
  uint32_t flags;
  uint32_t reserved1;
  void* (*createInstance)(const TarnHostApi* host, WGPUDevice device);
  void (*destroyInstance)(void* instance);
  int32_t (*padding)(void* instance, const TarnHostApi* host, const TarnParamScope* params,
                     double scale);
  int32_t (*framesNeeded)(const TarnHostApi* host, const TarnParamScope* params, double time,
                          double frameRate, double* offsets, int32_t capacity);
  int32_t (*gpuRender)(void* instance, const TarnGpuRenderArgs* args);
  int32_t (*cpuRender)(void* instance, const TarnCpuRenderArgs* args);
} TarnEffectDesc;

typedef struct TarnModifierDesc {
  uint32_t size;
  uint32_t reserved0;
  const char* id;
  const char* name;
  const char* help;
  uint32_t fits;
  uint32_t reserved1;
  int32_t (*modify)(TarnModifyArgs* args);
} TarnModifierDesc;

typedef struct TarnParamDesc {
  uint32_t size;
  uint32_t kind;
  const char* id;
  const char* name;
  double value[4];
  double min;
  double max;
  double sliderMin;
  double sliderMax;
  int32_t precision;
  uint32_t reserved0;
  const char* unit;
  const char* const* items;
  int32_t itemCount;
  uint32_t reserved1;
  const char* group;
  const char* visibleIf;
  uint64_t reserved2;
  uint32_t flags;
  uint32_t reserved3;
} TarnParamDesc;

typedef struct TarnRegistration {
  uint32_t size;
  uint32_t reserved;
  const TarnHostApi* host;
  TarnEntry (*registerEffect)(void* context, const TarnEffectDesc* desc);
  TarnEntry (*registerModifier)(void* context, const TarnModifierDesc* desc);
  void (*registerParam)(TarnEntry entry, const TarnParamDesc* desc);
} TarnRegistration;

typedef struct TarnPluginDescriptor {
  uint32_t size;
  uint32_t apiVersion;
  const char* id;
  const char* name;
  const char* vendor;
  const char* version;
  int32_t (*describe)(const TarnRegistration* registration, void* context);
} TarnPluginDescriptor;

/* The one export of a plug-in library. */
TARN_PLUGIN_EXPORT const TarnPluginDescriptor* tarn_plugin_v1(void);

/* The layouts, as they must come out on a 64-bit target. */
#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)
#ifdef __cplusplus
#define TARN_PLUGIN_CHECK(what, why) static_assert(what, why)
#else
#define TARN_PLUGIN_CHECK(what, why) _Static_assert(what, why)
#endif
TARN_PLUGIN_CHECK(sizeof(TarnPluginDescriptor) == 48, "TarnPluginDescriptor is 48 bytes");
TARN_PLUGIN_CHECK(offsetof(TarnPluginDescriptor, describe) == 40, "describe at 40");
TARN_PLUGIN_CHECK(sizeof(TarnRegistration) == 40, "TarnRegistration is 40 bytes");
TARN_PLUGIN_CHECK(offsetof(TarnRegistration, registerParam) == 32, "registerParam at 32");
TARN_PLUGIN_CHECK(sizeof(TarnHostApi) == 88, "TarnHostApi is 88 bytes");
TARN_PLUGIN_CHECK(offsetof(TarnHostApi, getNumber) == 16, "getNumber at 16");
TARN_PLUGIN_CHECK(offsetof(TarnHostApi, report) == 56, "report at 56");
TARN_PLUGIN_CHECK(offsetof(TarnHostApi, log) == 80, "log at 80");
TARN_PLUGIN_CHECK(sizeof(TarnEffectDesc) == 96, "TarnEffectDesc is 96 bytes");
TARN_PLUGIN_CHECK(offsetof(TarnEffectDesc, flags) == 40, "flags at 40");
TARN_PLUGIN_CHECK(offsetof(TarnEffectDesc, createInstance) == 48, "createInstance at 48");
TARN_PLUGIN_CHECK(offsetof(TarnEffectDesc, cpuRender) == 88, "cpuRender at 88");
TARN_PLUGIN_CHECK(sizeof(TarnModifierDesc) == 48, "TarnModifierDesc is 48 bytes");
TARN_PLUGIN_CHECK(offsetof(TarnModifierDesc, fits) == 32, "fits at 32");
TARN_PLUGIN_CHECK(offsetof(TarnModifierDesc, modify) == 40, "modify at 40");
TARN_PLUGIN_CHECK(sizeof(TarnParamDesc) == 152, "TarnParamDesc is 152 bytes");
TARN_PLUGIN_CHECK(offsetof(TarnParamDesc, value) == 24, "value at 24");
TARN_PLUGIN_CHECK(offsetof(TarnParamDesc, min) == 56, "min at 56");
TARN_PLUGIN_CHECK(offsetof(TarnParamDesc, precision) == 88, "precision at 88");
TARN_PLUGIN_CHECK(offsetof(TarnParamDesc, unit) == 96, "unit at 96");
TARN_PLUGIN_CHECK(offsetof(TarnParamDesc, itemCount) == 112, "itemCount at 112");
TARN_PLUGIN_CHECK(offsetof(TarnParamDesc, group) == 120, "group at 120");
TARN_PLUGIN_CHECK(offsetof(TarnParamDesc, visibleIf) == 128, "visibleIf at 128");
TARN_PLUGIN_CHECK(offsetof(TarnParamDesc, flags) == 144, "flags at 144");
TARN_PLUGIN_CHECK(sizeof(TarnEffectContext) == 104, "TarnEffectContext is 104 bytes");
TARN_PLUGIN_CHECK(offsetof(TarnEffectContext, scale) == 56, "scale at 56");
TARN_PLUGIN_CHECK(offsetof(TarnEffectContext, seed) == 80, "seed at 80");
TARN_PLUGIN_CHECK(offsetof(TarnEffectContext, layerDuration) == 96, "layerDuration at 96");
TARN_PLUGIN_CHECK(sizeof(TarnGpuRenderArgs) == 72, "TarnGpuRenderArgs is 72 bytes");
TARN_PLUGIN_CHECK(offsetof(TarnGpuRenderArgs, frameTexture) == 64, "frameTexture at 64");
TARN_PLUGIN_CHECK(sizeof(TarnCpuRenderArgs) == 64, "TarnCpuRenderArgs is 64 bytes");
TARN_PLUGIN_CHECK(offsetof(TarnCpuRenderArgs, width) == 32, "width at 32");
TARN_PLUGIN_CHECK(offsetof(TarnCpuRenderArgs, framePixels) == 56, "framePixels at 56");
TARN_PLUGIN_CHECK(sizeof(TarnCpuImage) == 24, "TarnCpuImage is 24 bytes");
TARN_PLUGIN_CHECK(sizeof(TarnModifyArgs) == 96, "TarnModifyArgs is 96 bytes");
TARN_PLUGIN_CHECK(offsetof(TarnModifyArgs, values) == 32, "values at 32");
TARN_PLUGIN_CHECK(offsetof(TarnModifyArgs, seed) == 64, "seed at 64");
TARN_PLUGIN_CHECK(offsetof(TarnModifyArgs, keyCount) == 80, "keyCount at 80");
TARN_PLUGIN_CHECK(offsetof(TarnModifyArgs, sample) == 88, "sample at 88");
TARN_PLUGIN_CHECK(sizeof(TarnModifyKey) == 32, "TarnModifyKey is 32 bytes");
#undef TARN_PLUGIN_CHECK
#endif

#ifdef __cplusplus
}
#endif

#endif /* TARN_PLUGIN_H */
