#pragma once
// The handle of the current process for memory readings. Linux has no task
// ports: the process id is what /proc readings are addressed by, so that is
// the handle these functions give.

#include <cstdint>

extern "C" {

using TLVTaskPort = std::int32_t;

TLVTaskPort TLVCurrentTaskPort(void);
TLVTaskPort get_current_task_port(void);

}  // extern "C"
