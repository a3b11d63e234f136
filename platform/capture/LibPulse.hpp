#pragma once
// The libpulse functions of the PulseAudio backend, loaded the first time a
// capture backend is chosen. For PulseAudioCaptureBackend.cpp.

#include <pulse/pulseaudio.h>

namespace platform {

struct LibPulse {
    decltype(&::pa_threaded_mainloop_new) pa_threaded_mainloop_new;
    decltype(&::pa_threaded_mainloop_free) pa_threaded_mainloop_free;
    decltype(&::pa_threaded_mainloop_start) pa_threaded_mainloop_start;
    decltype(&::pa_threaded_mainloop_stop) pa_threaded_mainloop_stop;
    decltype(&::pa_threaded_mainloop_lock) pa_threaded_mainloop_lock;
    decltype(&::pa_threaded_mainloop_unlock) pa_threaded_mainloop_unlock;
    decltype(&::pa_threaded_mainloop_wait) pa_threaded_mainloop_wait;
    decltype(&::pa_threaded_mainloop_signal) pa_threaded_mainloop_signal;
    decltype(&::pa_threaded_mainloop_get_api) pa_threaded_mainloop_get_api;
    decltype(&::pa_context_new) pa_context_new;
    decltype(&::pa_context_unref) pa_context_unref;
    decltype(&::pa_context_connect) pa_context_connect;
    decltype(&::pa_context_disconnect) pa_context_disconnect;
    decltype(&::pa_context_get_state) pa_context_get_state;
    decltype(&::pa_context_set_state_callback) pa_context_set_state_callback;
    decltype(&::pa_context_set_subscribe_callback) pa_context_set_subscribe_callback;
    decltype(&::pa_context_subscribe) pa_context_subscribe;
    decltype(&::pa_context_get_server_info) pa_context_get_server_info;
    decltype(&::pa_context_get_source_info_list) pa_context_get_source_info_list;
    decltype(&::pa_operation_get_state) pa_operation_get_state;
    decltype(&::pa_operation_unref) pa_operation_unref;
    decltype(&::pa_proplist_gets) pa_proplist_gets;
    decltype(&::pa_context_errno) pa_context_errno;
    decltype(&::pa_strerror) pa_strerror;
    decltype(&::pa_stream_new) pa_stream_new;
    decltype(&::pa_stream_unref) pa_stream_unref;
    decltype(&::pa_stream_connect_record) pa_stream_connect_record;
    decltype(&::pa_stream_disconnect) pa_stream_disconnect;
    decltype(&::pa_stream_peek) pa_stream_peek;
    decltype(&::pa_stream_drop) pa_stream_drop;
    decltype(&::pa_stream_get_state) pa_stream_get_state;
    decltype(&::pa_stream_is_suspended) pa_stream_is_suspended;
    decltype(&::pa_stream_set_state_callback) pa_stream_set_state_callback;
    decltype(&::pa_stream_set_read_callback) pa_stream_set_read_callback;
    decltype(&::pa_stream_set_moved_callback) pa_stream_set_moved_callback;
    decltype(&::pa_stream_set_suspended_callback) pa_stream_set_suspended_callback;
};

// Loads libpulse on first use (thread-safe). Throws SharedLibraryError when it
// cannot be loaded.
[[nodiscard]] const LibPulse& libPulse();

}  // namespace platform
