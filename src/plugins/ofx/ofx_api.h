/*
 * Fixes the binary contract between host and plug-ins: plain C types, numbers and strings that
 * both sides compile in separately. A plug-in hands over an `OfxPlugin`, receives an `OfxHost`
 * through `setHost`, and asks its `fetchSuite` for tables of function pointers. From then on the
 * host calls the plug-in's entry with an action name, and the plug-in calls back through the
 * tables, passing the handles it was given.
 */
#pragma once
/* The OpenFX C interface as this host speaks it: the plug-in and host
 * records, the status codes and every suite table it serves, in the order of
 * their functions. Plug-ins are built against the same layouts, so nothing
 * here may move. Written for this host; it declares only what the host and
 * its test plug-ins use. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int OfxStatus;
/* A double, so a time can fall between two frames. */
typedef double OfxTime;

/* The handle structs are never defined, so plug-ins can only pass the pointers back. Separate
   names let the compiler catch a clip handle given where an effect handle belongs. */
typedef struct OfxPropertySetStruct* OfxPropertySetHandle;
/* Behind it is the host's `ImageEffect`, whether a descriptor or an instance. */
typedef struct OfxImageEffectStruct* OfxImageEffectHandle;
typedef struct OfxImageClipStruct* OfxImageClipHandle;
/* Points at the parameter set inside an effect, not at the effect. */
typedef struct OfxParamSetStruct* OfxParamSetHandle;
typedef struct OfxParamStruct* OfxParamHandle;
typedef struct OfxInteractStruct* OfxInteractHandle;
typedef struct OfxMutexStruct* OfxMutexHandle;
/* The address of the allocated block itself, which is why locking can return it directly. */
typedef struct OfxImageMemoryStruct* OfxImageMemoryHandle;
typedef struct OfxDrawContextStruct* OfxDrawContextHandle;

/* Two corners, not a corner and a size: the width is x2 - x1. */
typedef struct OfxRectD {
  double x1, y1, x2, y2;
} OfxRectD;
typedef struct OfxRectI {
  int x1, y1, x2, y2;
} OfxRectI;
typedef struct OfxRangeD {
  double min, max;
} OfxRangeD;
typedef struct OfxPointD {
  double x, y;
} OfxPointD;
/* Single-precision floats, unlike the double coordinates above. */
typedef struct OfxRGBAColourF {
  float r, g, b, a;
} OfxRGBAColourF;

/* Success is 0, so compare with kOfxStatOK and do not test a status as true or false. The numbers
   are compiled into plug-ins and must keep their values. */
#define kOfxStatOK 0
/* What `clipGetImage` answers when there is no render or no pixels for the clip. */
#define kOfxStatFailed 1
/* Also what the host reports when a fault or an exception ended a plug-in's call. */
#define kOfxStatErrFatal 2
#define kOfxStatErrUnknown 3
#define kOfxStatErrMissingHostFeature 4
#define kOfxStatErrUnsupported 5
#define kOfxStatErrExists 6
#define kOfxStatErrFormat 7
#define kOfxStatErrMemory 8
/* The image effect suite's answer to a missing handle, a missing result pointer or an unknown clip
   name. */
#define kOfxStatErrBadHandle 9
#define kOfxStatErrBadIndex 10
#define kOfxStatErrValue 11
/* The three replies answer a question and are not errors, though they are not 0 either. This host
   answers questions with 13. */
#define kOfxStatReplyYes 12
#define kOfxStatReplyNo 13
#define kOfxStatReplyDefault 14

/* The host record every plug-in receives through setHost. */
typedef struct OfxHost {
  /* The host's property set, which the plug-in passes back as the first argument of `fetchSuite`. */
  OfxPropertySetHandle host;
  /* Returns an untyped pointer that the plug-in casts to the table for that name and version. Null
     means the host lacks it, so it has to be checked before use. */
  const void* (*fetchSuite)(OfxPropertySetHandle host, const char* suiteName, int suiteVersion);
} OfxHost;

/* A function type, not a pointer type, hence the star where it is used. One entry takes all
   actions, and the action name decides what the handle and the two argument sets mean. */
typedef OfxStatus(OfxPluginEntryPoint)(const char* action, const void* handle,
                                       OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

/* One plug-in of a binary, as OfxGetPlugin returns it. */
typedef struct OfxPlugin {
  /* Says which kind of plug-in this is; image effects use kOfxImageEffectPluginApi. */
  const char* pluginApi;
  int apiVersion;
  const char* pluginIdentifier;
  unsigned int pluginVersionMajor;
  unsigned int pluginVersionMinor;
  /* Has to come before the first action, since the plug-in reaches the suites through the host
     record. */
  void (*setHost)(OfxHost* host);
  OfxPluginEntryPoint* mainEntry;
} OfxPlugin;

/* The binary's two exports. */
typedef int (*OfxGetNumberOfPluginsFn)(void);
/* `nth` counts from 0 up to one less than the number of plug-ins. The record belongs to the
   binary, so it is gone once the binary is unloaded. */
typedef OfxPlugin* (*OfxGetPluginFn)(int nth);

/* "OfxPropertySuite" version 1. */
typedef struct OfxPropertySuiteV1 {
  /* The index picks one value of a list, counted from 0. The pointer itself is stored, not what it
     points at. */
  OfxStatus (*propSetPointer)(OfxPropertySetHandle, const char* name, int index, void* value);
  OfxStatus (*propSetString)(OfxPropertySetHandle, const char* name, int index, const char* value);
  OfxStatus (*propSetDouble)(OfxPropertySetHandle, const char* name, int index, double value);
  OfxStatus (*propSetInt)(OfxPropertySetHandle, const char* name, int index, int value);
  /* The N forms take a whole array, with `count` in the place where the single forms have an
     index. Both are ints, so the compiler cannot tell a mix-up. */
  OfxStatus (*propSetPointerN)(OfxPropertySetHandle, const char* name, int count,
                               void* const* value);
  OfxStatus (*propSetStringN)(OfxPropertySetHandle, const char* name, int count,
                              const char* const* value);
  OfxStatus (*propSetDoubleN)(OfxPropertySetHandle, const char* name, int count,
                              const double* value);
  OfxStatus (*propSetIntN)(OfxPropertySetHandle, const char* name, int count, const int* value);
  OfxStatus (*propGetPointer)(OfxPropertySetHandle, const char* name, int index, void** value);
  /* Hands out a pointer to the text; with no buffer size in the call, there is no copying into the
     caller's memory. */
  OfxStatus (*propGetString)(OfxPropertySetHandle, const char* name, int index, char** value);
  OfxStatus (*propGetDouble)(OfxPropertySetHandle, const char* name, int index, double* value);
  OfxStatus (*propGetInt)(OfxPropertySetHandle, const char* name, int index, int* value);
  /* The caller's array must have room for `count` values. */
  OfxStatus (*propGetPointerN)(OfxPropertySetHandle, const char* name, int count, void** value);
  OfxStatus (*propGetStringN)(OfxPropertySetHandle, const char* name, int count, char** value);
  OfxStatus (*propGetDoubleN)(OfxPropertySetHandle, const char* name, int count, double* value);
  OfxStatus (*propGetIntN)(OfxPropertySetHandle, const char* name, int count, int* value);
  OfxStatus (*propReset)(OfxPropertySetHandle, const char* name);
  /* Gives the number of values, which tells a caller how large an array the N getters need. */
  OfxStatus (*propGetDimension)(OfxPropertySetHandle, const char* name, int* count);
} OfxPropertySuiteV1;

/* "OfxParameterSuite" version 1; values travel in the variable part. */
typedef struct OfxParameterSuiteV1 {
  OfxStatus (*paramDefine)(OfxParamSetHandle, const char* paramType, const char* name,
                           OfxPropertySetHandle* propertySet);
  /* Returns the parameter's handle and its property set together, found by name. */
  OfxStatus (*paramGetHandle)(OfxParamSetHandle, const char* name, OfxParamHandle* param,
                              OfxPropertySetHandle* propertySet);
  /* The properties of the whole parameter set; the next function gives those of a single
     parameter. */
  OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle, OfxPropertySetHandle* propHandle);
  OfxStatus (*paramGetPropertySet)(OfxParamHandle, OfxPropertySetHandle* propHandle);
  /* The parameter's type decides how many pointers follow and of what type: one double* for a
     double, four for an RGBA colour. The compiler cannot check them. */
  OfxStatus (*paramGetValue)(OfxParamHandle, ...);
  /* The time is a fixed argument and comes before the variable part. */
  OfxStatus (*paramGetValueAtTime)(OfxParamHandle, OfxTime time, ...);
  OfxStatus (*paramGetDerivative)(OfxParamHandle, OfxTime time, ...);
  OfxStatus (*paramGetIntegral)(OfxParamHandle, OfxTime time1, OfxTime time2, ...);
  /* Takes the values themselves, not pointers. C widens a float to double here, so the receiver
     must read a double. */
  OfxStatus (*paramSetValue)(OfxParamHandle, ...);
  OfxStatus (*paramSetValueAtTime)(OfxParamHandle, OfxTime time, ...);
  OfxStatus (*paramGetNumKeys)(OfxParamHandle, unsigned int* numberOfKeys);
  OfxStatus (*paramGetKeyTime)(OfxParamHandle, unsigned int nthKey, OfxTime* time);
  /* The index comes back signed, while paramGetKeyTime takes an unsigned one. */
  OfxStatus (*paramGetKeyIndex)(OfxParamHandle, OfxTime time, int direction, int* index);
  OfxStatus (*paramDeleteKey)(OfxParamHandle, OfxTime time);
  OfxStatus (*paramDeleteAllKeys)(OfxParamHandle);
  /* The target comes first, as in memcpy. Both handles have the same type, so swapping them
     compiles and copies the wrong way. */
  OfxStatus (*paramCopy)(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset,
                         const OfxRangeD* frameRange);
  /* Opens a group of edits that paramEditEnd closes; the name labels the group. */
  OfxStatus (*paramEditBegin)(OfxParamSetHandle, const char* name);
  OfxStatus (*paramEditEnd)(OfxParamSetHandle);
} OfxParameterSuiteV1;

/* "OfxParametricParameterSuite" version 1. */
typedef struct OfxParametricParameterSuiteV1 {
  /* The time comes before the position on the curve, and both are doubles, so the order needs
     care. */
  OfxStatus (*parametricParamGetValue)(OfxParamHandle, int curveIndex, OfxTime time,
                                       double parametricPosition, double* returnValue);
  OfxStatus (*parametricParamGetNControlPoints)(OfxParamHandle, int curveIndex, double time,
                                                int* returnValue);
  /* Returns a point as a pair, through two pointers; the setter below takes the same pair by
     value. */
  OfxStatus (*parametricParamGetNthControlPoint)(OfxParamHandle, int curveIndex, double time,
                                                 int nthCtl, double* key, double* value);
  OfxStatus (*parametricParamSetNthControlPoint)(OfxParamHandle, int curveIndex, double time,
                                                 int nthCtl, double key, double value,
                                                 int addAnimationKey);
  OfxStatus (*parametricParamAddControlPoint)(OfxParamHandle, int curveIndex, double time,
                                              double key, double value, int addAnimationKey);
  /* Takes no time, unlike the functions above. */
  OfxStatus (*parametricParamDeleteControlPoint)(OfxParamHandle, int curveIndex, int nthCtl);
  OfxStatus (*parametricParamDeleteAllControlPoints)(OfxParamHandle, int curveIndex);
} OfxParametricParameterSuiteV1;

/* "OfxImageEffectSuite" version 1. */
typedef struct OfxImageEffectSuiteV1 {
  OfxStatus (*getPropertySet)(OfxImageEffectHandle, OfxPropertySetHandle* propHandle);
  OfxStatus (*getParamSet)(OfxImageEffectHandle, OfxParamSetHandle* paramSet);
  /* Used while describing. The set it returns is where the plug-in fills in the clip's properties. */
  OfxStatus (*clipDefine)(OfxImageEffectHandle, const char* name,
                          OfxPropertySetHandle* propertySet);
  OfxStatus (*clipGetHandle)(OfxImageEffectHandle, const char* name, OfxImageClipHandle* clip,
                             OfxPropertySetHandle* propertySet);
  OfxStatus (*clipGetPropertySet)(OfxImageClipHandle, OfxPropertySetHandle* propHandle);
  /* Each image obtained here has to be given back through clipReleaseImage. The region is a wish;
     the image's bounds tell what was delivered. */
  OfxStatus (*clipGetImage)(OfxImageClipHandle, OfxTime time, const OfxRectD* region,
                            OfxPropertySetHandle* imageHandle);
  OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
  OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle, OfxTime time, OfxRectD* bounds);
  /* A plain flag and not a status: anything but 0 asks the plug-in to stop. */
  int (*abort)(OfxImageEffectHandle);
  OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes,
                                OfxImageMemoryHandle* memoryHandle);
  OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle);
  /* Turns the memory handle into a usable address; imageMemoryAlloc returns just the handle. */
  OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle, void** returnedPtr);
  OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle);
} OfxImageEffectSuiteV1;

/* "OfxMemorySuite" version 1. */
typedef struct OfxMemorySuiteV1 {
  OfxStatus (*memoryAlloc)(void* handle, size_t nBytes, void** allocatedData);
  /* Takes the address alone, without the handle given to memoryAlloc. */
  OfxStatus (*memoryFree)(void* allocatedData);
} OfxMemorySuiteV1;

/* The body of a parallel job: `threadIndex` runs from 0 to threadMax - 1 and tells a slice which
   share of the work is its own, while `customArg` is the same for all slices. */
typedef void(OfxThreadFunctionV1)(unsigned int threadIndex, unsigned int threadMax,
                                  void* customArg);

/* "OfxMultiThreadSuite" version 1. */
typedef struct OfxMultiThreadSuiteV1 {
  OfxStatus (*multiThread)(OfxThreadFunctionV1* func, unsigned int nThreads, void* customArg);
  OfxStatus (*multiThreadNumCPUs)(unsigned int* nCPUs);
  OfxStatus (*multiThreadIndex)(unsigned int* threadIndex);
  /* Returns yes or no directly, not a status. */
  int (*multiThreadIsSpawnedThread)(void);
  OfxStatus (*mutexCreate)(OfxMutexHandle* mutex, int lockCount);
  /* The const covers the handle and not the mutex behind it, so locking through it is allowed. */
  OfxStatus (*mutexDestroy)(const OfxMutexHandle mutex);
  OfxStatus (*mutexLock)(const OfxMutexHandle mutex);
  OfxStatus (*mutexUnLock)(const OfxMutexHandle mutex);
  OfxStatus (*mutexTryLock)(const OfxMutexHandle mutex);
} OfxMultiThreadSuiteV1;

/* "OfxMessageSuite" version 2; version 1 is its first function alone. */
typedef struct OfxMessageSuiteV2 {
  /* Works like printf, with the values for `format` after it. The handle is a void*, and this host
     reads it as an effect or as null. */
  OfxStatus (*message)(void* handle, const char* messageType, const char* messageId,
                       const char* format, ...);
  OfxStatus (*setPersistentMessage)(void* handle, const char* messageType, const char* messageId,
                                    const char* format, ...);
  /* Names no message: it clears what stands for the effect as a whole. */
  OfxStatus (*clearPersistentMessage)(void* handle);
} OfxMessageSuiteV2;

/* "OfxProgressSuite" versions 1 and 2. */
typedef struct OfxProgressSuiteV1 {
  OfxStatus (*progressStart)(void* effectInstance, const char* label);
  OfxStatus (*progressUpdate)(void* effectInstance, double progress);
  OfxStatus (*progressEnd)(void* effectInstance);
} OfxProgressSuiteV1;
/* progressStart gained a third argument, so one table cannot serve both versions the way the
   message suite does. */
typedef struct OfxProgressSuiteV2 {
  OfxStatus (*progressStart)(void* effectInstance, const char* message, const char* messageId);
  OfxStatus (*progressUpdate)(void* effectInstance, double progress);
  OfxStatus (*progressEnd)(void* effectInstance);
} OfxProgressSuiteV2;

/* "OfxTimeLineSuite" version 1. */
typedef struct OfxTimeLineSuiteV1 {
  OfxStatus (*getTime)(void* instance, double* time);
  OfxStatus (*gotoTime)(void* instance, double time);
  /* Fills two results, the first and the last time. */
  OfxStatus (*getTimeBounds)(void* instance, double* firstTime, double* lastTime);
} OfxTimeLineSuiteV1;

/* "OfxInteractSuite" version 1. */
typedef struct OfxInteractSuiteV1 {
  OfxStatus (*interactSwapBuffers)(OfxInteractHandle);
  OfxStatus (*interactRedraw)(OfxInteractHandle);
  OfxStatus (*interactGetPropertySet)(OfxInteractHandle, OfxPropertySetHandle* property);
} OfxInteractSuiteV1;

/* "OfxImageEffectOpenGLRenderSuite" version 1. */
typedef struct OfxImageEffectOpenGLRenderSuiteV1 {
  OfxStatus (*clipLoadTexture)(OfxImageClipHandle clip, OfxTime time, const char* format,
                               const OfxRectD* region, OfxPropertySetHandle* textureHandle);
  /* The counterpart of clipLoadTexture; the handle is the texture's property set, as with images. */
  OfxStatus (*clipFreeTexture)(OfxPropertySetHandle textureHandle);
  OfxStatus (*flushResources)(void);
} OfxImageEffectOpenGLRenderSuiteV1;

/* "OfxDrawSuite" version 1: the overlays' drawing, six functions. Standard
 * colours 0 to 6; stipple 0 solid to 4 dot-dash; primitives 0 lines, 1 line
 * strip, 2 line loop, 3 rectangle, 4 polygon, 5 ellipse; text alignment
 * flags 1 left, 2 right, 4 top, 8 bottom, 16 baseline. */
typedef struct OfxDrawSuiteV1 {
  OfxStatus (*getColour)(OfxDrawContextHandle, int standardColour, OfxRGBAColourF* colour);
  /* Takes the colour by pointer, so what getColour filled in can be passed straight on. */
  OfxStatus (*setColour)(OfxDrawContextHandle, const OfxRGBAColourF* colour);
  OfxStatus (*setLineWidth)(OfxDrawContextHandle, float width);
  OfxStatus (*setLineStipple)(OfxDrawContextHandle, int pattern);
  /* The primitive decides how the points are read. Separate lines use them in pairs, so four
     points make two lines, while a strip makes three from the same four. */
  OfxStatus (*draw)(OfxDrawContextHandle, int primitive, const OfxPointD* points, int pointCount);
  /* The flags add up: right and top is 2 + 4 = 6. */
  OfxStatus (*drawText)(OfxDrawContextHandle, const char* text, const OfxPointD* pos,
                        int alignment);
} OfxDrawSuiteV1;

/* Actions. */
#define kOfxActionLoad "OfxActionLoad"
/* Actions are told apart by their text. Host and plug-in each have their own copy of the string,
   so compare with strcmp and not by address. */
#define kOfxActionDescribe "OfxActionDescribe"
#define kOfxActionUnload "OfxActionUnload"
#define kOfxActionCreateInstance "OfxActionCreateInstance"
/* Pairs with CreateInstance: the plug-in's last chance to release what it keeps for that instance. */
#define kOfxActionDestroyInstance "OfxActionDestroyInstance"
/* Follows the plain describe, once for a given context, and is where clips and parameters are
   defined. */
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"
#define kOfxImageEffectActionGetRegionOfDefinition "OfxImageEffectActionGetRegionOfDefinition"
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"
/* A property and not an action, despite its place here: it carries the result of the action two
   lines up, whose name differs just in the middle. */
#define kOfxImageEffectPropRegionOfDefinition "OfxImageEffectPropRegionOfDefinition"
/* The interact actions go to an overlay's own entry, not to the plug-in's mainEntry. */
#define kOfxInteractActionDraw "OfxInteractActionDraw"
#define kOfxInteractActionPenMotion "OfxInteractActionPenMotion"
#define kOfxInteractActionPenDown "OfxInteractActionPenDown"
#define kOfxInteractActionPenUp "OfxInteractActionPenUp"
#define kOfxInteractActionKeyDown "OfxInteractActionKeyDown"
#define kOfxInteractActionKeyUp "OfxInteractActionKeyUp"
#define kOfxInteractActionKeyRepeat "OfxInteractActionKeyRepeat"

/* The value `pluginApi` must have for an image effect. */
#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"

/* Property names this host and its test plug-ins use. */
#define kOfxPropType "OfxPropType"
#define kOfxPropName "OfxPropName"
#define kOfxPropLabel "OfxPropLabel"
/* The one context an instance runs in; the plural name below holds the list a host or plug-in
   supports. */
#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPluginPropOverlayInteractV1 "OfxImageEffectPluginPropOverlayInteractV1"
/* The second version of the overlay entry draws through OfxDrawSuite. */
#define kOfxImageEffectPluginPropOverlayInteractV2 "OfxImageEffectPluginPropOverlayInteractV2"
#define kOfxPropEffectInstance "OfxPropEffectInstance"
#define kOfxInteractPropDrawContext "OfxInteractPropDrawContext"
#define kOfxInteractPropPixelScale "OfxInteractPropPixelScale"
#define kOfxInteractPropViewport "OfxInteractPropViewport"
#define kOfxInteractPropPenPosition "OfxInteractPropPenPosition"
#define kOfxInteractPropPenViewportPosition "OfxInteractPropPenViewportPosition"
#define kOfxInteractPropPenPressure "OfxInteractPropPenPressure"
/* The value of this name and the next keeps the leading k, unlike the others here, and must be
   spelled that way to be found. */
#define kOfxPropKeySym "kOfxPropKeySym"
#define kOfxPropKeyString "kOfxPropKeyString"
/* Two doubles, width and height, at full scale and not in render pixels. */
#define kOfxImageEffectPropProjectSize "OfxImageEffectPropProjectSize"
#define kOfxImageEffectInstancePropEffectDuration "OfxImageEffectInstancePropEffectDuration"
#define kOfxImagePropData "OfxImagePropData"
#define kOfxPropTime "OfxPropTime"
/* Four integers, the two corners in render pixels. */
#define kOfxImagePropBounds "OfxImagePropBounds"
#define kOfxParamPropDefault "OfxParamPropDefault"
#define kOfxParamPropChoiceOption "OfxParamPropChoiceOption"

#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxImageEffectContextGeneral "OfxImageEffectContextGeneral"
#define kOfxImageEffectContextGenerator "OfxImageEffectContextGenerator"
/* Not among the contexts that the host's property set lists as supported. */
#define kOfxImageEffectContextTransition "OfxImageEffectContextTransition"

/* `clipDefine` marks a clip as the output by this exact name. */
#define kOfxImageEffectOutputClipName "Output"
/* A clip of this name gets the layer ahead of any other input. */
#define kOfxImageEffectSimpleSourceClipName "Source"

/* The types share the ten-letter prefix "OfxMessage", which the host strips to get the kind. */
#define kOfxMessageError "OfxMessageError"
#define kOfxMessageWarning "OfxMessageWarning"
#define kOfxMessageMessage "OfxMessageMessage"
/* Echoed to standard error but not queued when sent through `message`. */
#define kOfxMessageLog "OfxMessageLog"
/* Expects one of the reply codes as the status. */
#define kOfxMessageQuestion "OfxMessageQuestion"

#ifdef __cplusplus
}
#endif
