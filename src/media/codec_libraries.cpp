/*
 * Makes FFmpeg's functions available to the media code in one of two ways, picked when the program
 * is built. With loading on demand, one macro list of function names is expanded three times: into
 * slots, into assembler stubs and into a table of rows. A single group object, made on first use,
 * joins that table to the library file names. Both ways in, the explicit load that reports an
 * error and the C function with the unmangled name, go through that same object. In the other
 * build the libraries are linked and loading simply succeeds.
 */
#include "media/codec_libraries.h"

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

#include "core/base/on_demand.h"

// Every FFmpeg function the media sources call, one line each. A function
// missing here fails the program's link, so the list cannot fall behind.
#define TARN_CODEC_FUNCTIONS(F)                                                                    \
  F(av_buffer_create)                                                                              \
  F(av_buffer_unref)                                                                               \
  F(av_channel_layout_compare)                                                                     \
  F(av_channel_layout_copy)                                                                        \
  F(av_channel_layout_default)                                                                     \
  F(av_channel_layout_uninit)                                                                      \
  F(av_dict_free)                                                                                  \
  F(av_dict_get)                                                                                   \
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
  F(av_guess_sample_aspect_ratio)                                                                  \
  F(av_image_alloc)                                                                                \
  F(av_image_fill_linesizes)                                                                       \
  F(av_image_fill_plane_sizes)                                                                     \
  F(av_image_get_buffer_size)                                                                      \
  F(av_image_get_linesize)                                                                         \
  F(av_index_search_timestamp)                                                                     \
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
  F(avcodec_align_dimensions2)                                                                     \
  F(avcodec_alloc_context3)                                                                        \
  F(avcodec_default_get_buffer2)                                                                   \
  F(avcodec_find_decoder_by_name)                                                                  \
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
  F(avformat_alloc_context)                                                                        \
  F(avformat_alloc_output_context2)                                                                \
  F(avformat_close_input)                                                                          \
  F(avformat_find_stream_info)                                                                     \
  F(avformat_free_context)                                                                         \
  F(avformat_index_get_entry)                                                                      \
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

// The function list hands its macro one argument, the name, while the stub macro also wants the
// group's tag, so this wrapper fills in codec. Its expansions stand side by side inside asm(), so
// each has to be string literal text that joins with its neighbours into one assembler block.
#define TARN_CODEC_STUB(name) TARN_ON_DEMAND_STUB(codec, name)
// The list puts nothing between its entries, neither comma nor semicolon, so whatever macro is
// passed in must bring its own punctuation. All three expansions walk the same list, so a name
// added or removed there changes slots, stubs and rows together, and in the same order. This one
// stands outside any namespace, ahead of the assembler text.
TARN_CODEC_FUNCTIONS(TARN_ON_DEMAND_SLOT)
asm(".text\n" TARN_CODEC_FUNCTIONS(TARN_CODEC_STUB) TARN_ON_DEMAND_BINDER(codec));

namespace tarn::media {
namespace {

// The # operator takes its argument as spelled, without expanding it first. Used directly on
// LIBAVUTIL_VERSION_MAJOR this would give that very name as text and not the number, which is why
// it is reached through TARN_SONAME.
#define TARN_STRING(x) #x
// Here major is not next to a #, so it is expanded to its number before TARN_STRING sees it. With
// a major version of 59, "lib" "avutil" ".so." "59" join into "libavutil.so.59". lib has to be a
// string literal for that joining to work. The major number belongs in the name because the media
// sources are compiled against the struct layouts of these headers, and FFmpeg may change those
// layouts from one major version to the next.
#define TARN_SONAME(lib, major) "lib" lib ".so." TARN_STRING(major)

// The libraries of the versions the headers describe.
constexpr const char* kLibraries[] = {
    TARN_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    TARN_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
    TARN_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
    TARN_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    TARN_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
};

// One row for each name in the list, in list order, with the array's length taken from the rows
// themselves. A new function therefore needs no count changed by hand. Being constexpr, the table
// is ready before any code runs, so even a very early call finds it filled.
constexpr core::OnDemandFunction kFunctions[] = {TARN_CODEC_FUNCTIONS(TARN_ON_DEMAND_ROW)};

// The object is a local static, built the first time someone asks for it, and C++ makes other
// threads wait while that happens. A namespace-scope object could still be unbuilt if a codec
// function were called while another source's globals were being set up.
core::OnDemandGroup& group() {
  // Both arrays are passed as a pointer and a count. They have static storage, so the pointers
  // stay good as long as the program runs. std::size takes the counts from the arrays, 5 for the
  // libraries, so the counts follow the arrays when either one changes.
  static core::OnDemandGroup libraries(kLibraries, std::size(kLibraries), kFunctions,
                                       std::size(kFunctions));
  return libraries;
}

} // namespace

// The way in for callers that can cope without the codecs: the outcome comes back as a bool, so
// they can refuse a file or show a message. Calling it before the first FFmpeg call keeps that
// choice with the caller.
bool loadCodecLibraries(std::string* error) {
  // The error pointer is handed on unchanged.
  return group().load(error);
}

} // namespace tarn::media

// C linkage keeps the name free of C++ mangling, so assembler text can spell it, and it carries
// the same codec tag as the stubs and the binder. It must stay outside the unnamed namespace to be
// visible to the linker. Hidden visibility keeps the symbol inside this binary, so no other
// library's symbol can take its place and it can be reached directly.
extern "C" __attribute__((visibility("hidden"))) void tarn_on_demand_bind_all_codec() {
  // Unlike loadCodecLibraries, this function returns nothing, so a failure cannot be passed back
  // to whoever called it. It uses the same group object, so there is no second set of loading
  // state to keep in step.
  tarn::media::group().loadOrEnd("media");
}

#else

namespace tarn::media {

// Linked with the program: nothing to load.
bool loadCodecLibraries(std::string*) {
  // The error text is left untouched, so callers must go by the returned value and not by whether
  // the string is empty. Keeping the same signature in both builds lets them call this without a
  // build switch of their own.
  return true;
}

} // namespace tarn::media

#endif
