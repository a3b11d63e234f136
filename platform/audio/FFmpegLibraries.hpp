#pragma once
// The FFmpeg functions of this layer, loaded the first time audio, video
// metadata or a picture is read or written: a command that never touches a
// media file loads neither the FFmpeg libraries nor the codec, network and
// TLS libraries behind them. For the FFmpeg-backed sources of this folder.
//
// Members carry the functions' own names. Inline functions and macros of the
// FFmpeg headers that call into the libraries (av_err2str and
// av_make_error_string call av_strerror) must not be used here, since they
// would link the libraries again; the pure ones (AVERROR, AV_RL32, av_q2d)
// may.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}

namespace platform {

struct FFmpegLibraries {
    // libavutil
    decltype(&::av_log_set_level) av_log_set_level;
    decltype(&::av_strerror) av_strerror;
    decltype(&::av_rescale_q) av_rescale_q;
    decltype(&::av_dict_get) av_dict_get;
    decltype(&::av_dict_set) av_dict_set;
    decltype(&::av_dict_set_int) av_dict_set_int;
    decltype(&::av_dict_free) av_dict_free;
    decltype(&::av_frame_alloc) av_frame_alloc;
    decltype(&::av_frame_free) av_frame_free;
    decltype(&::av_frame_unref) av_frame_unref;
    decltype(&::av_frame_get_buffer) av_frame_get_buffer;
    decltype(&::av_get_packed_sample_fmt) av_get_packed_sample_fmt;
    decltype(&::av_sample_fmt_is_planar) av_sample_fmt_is_planar;
    decltype(&::av_channel_layout_copy) av_channel_layout_copy;
    decltype(&::av_channel_layout_default) av_channel_layout_default;
    // libavcodec
    decltype(&::av_packet_alloc) av_packet_alloc;
    decltype(&::av_packet_free) av_packet_free;
    decltype(&::av_packet_unref) av_packet_unref;
    decltype(&::av_packet_get_side_data) av_packet_get_side_data;
    decltype(&::av_packet_rescale_ts) av_packet_rescale_ts;
    decltype(&::av_get_exact_bits_per_sample) av_get_exact_bits_per_sample;
    decltype(&::avcodec_find_decoder) avcodec_find_decoder;
    decltype(&::avcodec_find_encoder) avcodec_find_encoder;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
    decltype(&::avcodec_free_context) avcodec_free_context;
    decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context;
    decltype(&::avcodec_parameters_from_context) avcodec_parameters_from_context;
    decltype(&::avcodec_open2) avcodec_open2;
    decltype(&::avcodec_send_packet) avcodec_send_packet;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame;
    decltype(&::avcodec_send_frame) avcodec_send_frame;
    decltype(&::avcodec_receive_packet) avcodec_receive_packet;
    // libavformat
    decltype(&::avformat_open_input) avformat_open_input;
    decltype(&::avformat_find_stream_info) avformat_find_stream_info;
    decltype(&::avformat_close_input) avformat_close_input;
    decltype(&::av_find_best_stream) av_find_best_stream;
    decltype(&::av_read_frame) av_read_frame;
    decltype(&::avformat_alloc_output_context2) avformat_alloc_output_context2;
    decltype(&::avformat_new_stream) avformat_new_stream;
    decltype(&::avformat_write_header) avformat_write_header;
    decltype(&::av_interleaved_write_frame) av_interleaved_write_frame;
    decltype(&::av_write_trailer) av_write_trailer;
    decltype(&::avformat_free_context) avformat_free_context;
    decltype(&::avio_open) avio_open;
    decltype(&::avio_closep) avio_closep;
    // libswscale
    decltype(&::sws_getContext) sws_getContext;
    decltype(&::sws_scale) sws_scale;
    decltype(&::sws_freeContext) sws_freeContext;
};

// Loads the FFmpeg libraries the program was built against on first use
// (thread-safe) and silences FFmpeg's own console messages: this layer
// reports every failure itself, and standard error belongs to the program.
// Throws SharedLibraryError when a library cannot be loaded.
[[nodiscard]] const FFmpegLibraries& ffmpegLibraries();

}  // namespace platform
