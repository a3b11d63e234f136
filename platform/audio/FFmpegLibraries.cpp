#include "platform/audio/FFmpegLibraries.hpp"

#include "platform/loader/SharedLibrary.hpp"

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswscale/version.h>
}

namespace platform {

const FFmpegLibraries& ffmpegLibraries() {
    static const FFmpegLibraries table = [] {
        const auto avutil = SharedLibrary::open({"libavutil.so." TOLVANE_STRINGIFY(LIBAVUTIL_VERSION_MAJOR)});
        const auto avcodec = SharedLibrary::open({"libavcodec.so." TOLVANE_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)});
        const auto avformat = SharedLibrary::open({"libavformat.so." TOLVANE_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)});
        const auto swscale = SharedLibrary::open({"libswscale.so." TOLVANE_STRINGIFY(LIBSWSCALE_VERSION_MAJOR)});
#define TOLVANE_FFMPEG_SYMBOL(library, function) .function = library.symbol<decltype(::function)>(#function)
        FFmpegLibraries loaded{
            TOLVANE_FFMPEG_SYMBOL(avutil, av_log_set_level),
            TOLVANE_FFMPEG_SYMBOL(avutil, av_strerror),
            TOLVANE_FFMPEG_SYMBOL(avutil, av_rescale_q),
            TOLVANE_FFMPEG_SYMBOL(avutil, av_dict_get),
            TOLVANE_FFMPEG_SYMBOL(avutil, av_dict_set),
            TOLVANE_FFMPEG_SYMBOL(avutil, av_dict_set_int),
            TOLVANE_FFMPEG_SYMBOL(avutil, av_dict_free),
            TOLVANE_FFMPEG_SYMBOL(avutil, av_frame_alloc),
            TOLVANE_FFMPEG_SYMBOL(avutil, av_frame_free),
            TOLVANE_FFMPEG_SYMBOL(avutil, av_frame_unref),
            TOLVANE_FFMPEG_SYMBOL(avutil, av_frame_get_buffer),
            TOLVANE_FFMPEG_SYMBOL(avutil, av_get_packed_sample_fmt),
            TOLVANE_FFMPEG_SYMBOL(avutil, av_sample_fmt_is_planar),
            TOLVANE_FFMPEG_SYMBOL(avutil, av_channel_layout_copy),
            TOLVANE_FFMPEG_SYMBOL(avutil, av_channel_layout_default),
            TOLVANE_FFMPEG_SYMBOL(avcodec, av_packet_alloc),
            TOLVANE_FFMPEG_SYMBOL(avcodec, av_packet_free),
            TOLVANE_FFMPEG_SYMBOL(avcodec, av_packet_unref),
            TOLVANE_FFMPEG_SYMBOL(avcodec, av_packet_get_side_data),
            TOLVANE_FFMPEG_SYMBOL(avcodec, av_packet_rescale_ts),
            TOLVANE_FFMPEG_SYMBOL(avcodec, av_get_exact_bits_per_sample),
            TOLVANE_FFMPEG_SYMBOL(avcodec, avcodec_find_decoder),
            TOLVANE_FFMPEG_SYMBOL(avcodec, avcodec_find_encoder),
            TOLVANE_FFMPEG_SYMBOL(avcodec, avcodec_alloc_context3),
            TOLVANE_FFMPEG_SYMBOL(avcodec, avcodec_free_context),
            TOLVANE_FFMPEG_SYMBOL(avcodec, avcodec_parameters_to_context),
            TOLVANE_FFMPEG_SYMBOL(avcodec, avcodec_parameters_from_context),
            TOLVANE_FFMPEG_SYMBOL(avcodec, avcodec_open2),
            TOLVANE_FFMPEG_SYMBOL(avcodec, avcodec_send_packet),
            TOLVANE_FFMPEG_SYMBOL(avcodec, avcodec_receive_frame),
            TOLVANE_FFMPEG_SYMBOL(avcodec, avcodec_send_frame),
            TOLVANE_FFMPEG_SYMBOL(avcodec, avcodec_receive_packet),
            TOLVANE_FFMPEG_SYMBOL(avformat, avformat_open_input),
            TOLVANE_FFMPEG_SYMBOL(avformat, avformat_find_stream_info),
            TOLVANE_FFMPEG_SYMBOL(avformat, avformat_close_input),
            TOLVANE_FFMPEG_SYMBOL(avformat, av_find_best_stream),
            TOLVANE_FFMPEG_SYMBOL(avformat, av_read_frame),
            TOLVANE_FFMPEG_SYMBOL(avformat, avformat_alloc_output_context2),
            TOLVANE_FFMPEG_SYMBOL(avformat, avformat_new_stream),
            TOLVANE_FFMPEG_SYMBOL(avformat, avformat_write_header),
            TOLVANE_FFMPEG_SYMBOL(avformat, av_interleaved_write_frame),
            TOLVANE_FFMPEG_SYMBOL(avformat, av_write_trailer),
            TOLVANE_FFMPEG_SYMBOL(avformat, avformat_free_context),
            TOLVANE_FFMPEG_SYMBOL(avformat, avio_open),
            TOLVANE_FFMPEG_SYMBOL(avformat, avio_closep),
            TOLVANE_FFMPEG_SYMBOL(swscale, sws_getContext),
            TOLVANE_FFMPEG_SYMBOL(swscale, sws_scale),
            TOLVANE_FFMPEG_SYMBOL(swscale, sws_freeContext),
        };
#undef TOLVANE_FFMPEG_SYMBOL
        loaded.av_log_set_level(AV_LOG_QUIET);
        return loaded;
    }();
    return table;
}

}  // namespace platform
