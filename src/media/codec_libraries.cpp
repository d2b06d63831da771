#include "media/codec_libraries.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#if TARN_CODEC_LIBRARIES_ON_DEMAND
extern "C" {
#include <libavcodec/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/version.h>
#include <libswresample/version_major.h>
#include <libswscale/version_major.h>
}

#include <dlfcn.h>

// Every FFmpeg function the media sources call, one line each. A function
// missing here fails the program's link, so the list cannot fall behind.
#define TARN_CODEC_FUNCTIONS(F)                                                                    \
  F(av_buffer_create)                                                                              \
  F(av_channel_layout_compare)                                                                     \
  F(av_channel_layout_copy)                                                                        \
  F(av_channel_layout_default)                                                                     \
  F(av_channel_layout_uninit)                                                                      \
  F(av_dict_free)                                                                                  \
  F(av_dict_set)                                                                                   \
  F(av_find_best_stream)                                                                           \
  F(av_frame_alloc)                                                                                \
  F(av_frame_clone)                                                                                \
  F(av_frame_copy_props)                                                                           \
  F(av_frame_free)                                                                                 \
  F(av_frame_get_buffer)                                                                           \
  F(av_frame_is_writable)                                                                          \
  F(av_frame_move_ref)                                                                             \
  F(av_frame_unref)                                                                                \
  F(av_freep)                                                                                      \
  F(av_get_pix_fmt)                                                                                \
  F(av_get_pix_fmt_name)                                                                           \
  F(av_image_alloc)                                                                                \
  F(av_image_get_buffer_size)                                                                      \
  F(av_image_get_linesize)                                                                         \
  F(av_interleaved_write_frame)                                                                    \
  F(av_log_format_line2)                                                                           \
  F(av_log_set_callback)                                                                           \
  F(av_opt_set_int)                                                                                \
  F(av_packet_alloc)                                                                               \
  F(av_packet_free)                                                                                \
  F(av_packet_rescale_ts)                                                                          \
  F(av_packet_unref)                                                                               \
  F(av_pix_fmt_desc_get)                                                                           \
  F(av_probe_input_buffer2)                                                                        \
  F(av_read_frame)                                                                                 \
  F(av_seek_frame)                                                                                 \
  F(av_stream_get_side_data)                                                                       \
  F(av_strerror)                                                                                   \
  F(av_write_trailer)                                                                              \
  F(avcodec_alloc_context3)                                                                        \
  F(avcodec_find_encoder)                                                                          \
  F(avcodec_find_encoder_by_name)                                                                  \
  F(avcodec_flush_buffers)                                                                         \
  F(avcodec_free_context)                                                                          \
  F(avcodec_open2)                                                                                 \
  F(avcodec_parameters_from_context)                                                               \
  F(avcodec_parameters_to_context)                                                                 \
  F(avcodec_receive_frame)                                                                         \
  F(avcodec_receive_packet)                                                                        \
  F(avcodec_send_frame)                                                                            \
  F(avcodec_send_packet)                                                                           \
  F(avformat_alloc_output_context2)                                                                \
  F(avformat_close_input)                                                                          \
  F(avformat_find_stream_info)                                                                     \
  F(avformat_free_context)                                                                         \
  F(avformat_new_stream)                                                                           \
  F(avformat_open_input)                                                                           \
  F(avformat_write_header)                                                                         \
  F(avio_closep)                                                                                   \
  F(avio_open)                                                                                     \
  F(avio_open2)                                                                                    \
  F(sws_alloc_context)                                                                             \
  F(sws_frame_end)                                                                                 \
  F(sws_frame_start)                                                                               \
  F(sws_freeContext)                                                                               \
  F(sws_getCachedContext)                                                                          \
  F(sws_getCoefficients)                                                                           \
  F(sws_getContext)                                                                                \
  F(sws_init_context)                                                                              \
  F(sws_receive_slice)                                                                             \
  F(sws_receive_slice_alignment)                                                                   \
  F(sws_scale)                                                                                     \
  F(sws_send_slice)                                                                                \
  F(sws_setColorspaceDetails)                                                                      \
  F(swr_alloc_set_opts2)                                                                           \
  F(swr_convert)                                                                                   \
  F(swr_free)                                                                                      \
  F(swr_get_out_samples)                                                                           \
  F(swr_init)                                                                                      \
  F(swr_set_matrix)

// Each function is a stub of this program that jumps to the library's
// function through a slot. An empty slot sends the call to
// tarn_codec_bind with the slot's address in r11, which binds every slot,
// keeping the caller's argument registers, and then jumps on. The stubs stay
// hidden, so a program that also links FFmpeg itself never hands them to
// the libraries in place of their own functions.
#define TARN_CODEC_SLOT(name) __attribute__((visibility("hidden"))) void* tarn_codec_slot_##name;
#define TARN_CODEC_STUB(name)                                                                      \
  ".globl " #name "\n.hidden " #name "\n.type " #name ",@function\n.p2align 4\n" #name ":\n"       \
  "  movq tarn_codec_slot_" #name "(%rip), %r11\n"                                                 \
  "  testq %r11, %r11\n"                                                                           \
  "  jz 1f\n"                                                                                      \
  "  jmp *%r11\n"                                                                                  \
  "1:\n"                                                                                           \
  "  leaq tarn_codec_slot_" #name "(%rip), %r11\n"                                                 \
  "  jmp tarn_codec_bind\n"                                                                        \
  ".size " #name ", .-" #name "\n"

extern "C" {
TARN_CODEC_FUNCTIONS(TARN_CODEC_SLOT)
__attribute__((visibility("hidden"))) void tarn_codec_bind_all();
}

asm(".text\n" TARN_CODEC_FUNCTIONS(TARN_CODEC_STUB)
    // Entered by a jump from a stub (the stack one word off 16), it keeps the
    // six integer argument registers, rax (the vector count of a call with
    // variable arguments), the slot's address and the eight vector argument
    // registers, binds, and goes on to the bound function.
    ".globl tarn_codec_bind\n.hidden tarn_codec_bind\n.type tarn_codec_bind,@function\n"
    ".p2align 4\ntarn_codec_bind:\n"
    "  pushq %rdi\n  pushq %rsi\n  pushq %rdx\n  pushq %rcx\n"
    "  pushq %r8\n  pushq %r9\n  pushq %rax\n  pushq %r11\n"
    "  subq $136, %rsp\n"
    "  movdqu %xmm0, 0(%rsp)\n  movdqu %xmm1, 16(%rsp)\n  movdqu %xmm2, 32(%rsp)\n"
    "  movdqu %xmm3, 48(%rsp)\n  movdqu %xmm4, 64(%rsp)\n  movdqu %xmm5, 80(%rsp)\n"
    "  movdqu %xmm6, 96(%rsp)\n  movdqu %xmm7, 112(%rsp)\n"
    "  call tarn_codec_bind_all\n"
    "  movdqu 0(%rsp), %xmm0\n  movdqu 16(%rsp), %xmm1\n  movdqu 32(%rsp), %xmm2\n"
    "  movdqu 48(%rsp), %xmm3\n  movdqu 64(%rsp), %xmm4\n  movdqu 80(%rsp), %xmm5\n"
    "  movdqu 96(%rsp), %xmm6\n  movdqu 112(%rsp), %xmm7\n"
    "  addq $136, %rsp\n"
    "  popq %r11\n  popq %rax\n  popq %r9\n  popq %r8\n"
    "  popq %rcx\n  popq %rdx\n  popq %rsi\n  popq %rdi\n"
    "  jmp *(%r11)\n"
    ".size tarn_codec_bind, .-tarn_codec_bind\n");

namespace tarn::media {
namespace {

#define TARN_STRING(x) #x
#define TARN_SONAME(lib, major) "lib" lib ".so." TARN_STRING(major)

// The libraries of the versions the headers describe; the last ones opened
// come first when a function is looked up.
constexpr const char* kLibraries[] = {
    TARN_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    TARN_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
    TARN_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
    TARN_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    TARN_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
};

struct Slot {
  const char* name;
  void** slot;
};
#define TARN_CODEC_ROW(name) {#name, &tarn_codec_slot_##name},
constexpr Slot kSlots[] = {TARN_CODEC_FUNCTIONS(TARN_CODEC_ROW)};

struct Binding {
  bool ok = false;
  std::string error;
};

Binding bindAll() {
  Binding out;
  void* handles[std::size(kLibraries)] = {};
  for (std::size_t i = 0; i < std::size(kLibraries); ++i) {
    // Kept open for the rest of the process: the slots point into them.
    handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) {
      const char* why = dlerror();
      out.error = std::string("couldn't load ") + kLibraries[i] + ": " + (why ? why : "unknown");
      return out;
    }
  }
  // Looked up first, then published: a stub either sees its slot empty and
  // waits here, or sees a whole function.
  void* found[std::size(kSlots)] = {};
  for (std::size_t s = 0; s < std::size(kSlots); ++s) {
    for (std::size_t i = std::size(kLibraries); i-- > 0 && !found[s];)
      found[s] = dlsym(handles[i], kSlots[s].name);
    if (!found[s]) {
      out.error = std::string("couldn't find ") + kSlots[s].name + " in the codec libraries";
      return out;
    }
  }
  for (std::size_t s = 0; s < std::size(kSlots); ++s)
    __atomic_store_n(kSlots[s].slot, found[s], __ATOMIC_RELEASE);
  out.ok = true;
  return out;
}

const Binding& binding() {
  static const Binding once = bindAll();
  return once;
}

} // namespace

bool loadCodecLibraries(std::string* error) {
  const Binding& b = binding();
  if (!b.ok && error) *error = b.error;
  return b.ok;
}

} // namespace tarn::media

// A call into FFmpeg cannot go on without it: the reason goes to the error
// stream, and the process ends rather than jump nowhere.
extern "C" void tarn_codec_bind_all() {
  std::string error;
  if (tarn::media::loadCodecLibraries(&error)) return;
  std::fprintf(stderr, "media: %s\n", error.c_str());
  std::abort();
}

#else

namespace tarn::media {

// Linked with the program: nothing to load.
bool loadCodecLibraries(std::string*) {
  return true;
}

} // namespace tarn::media

#endif
