#include "core/crash/TLVTaskPort.hpp"

#include <unistd.h>

extern "C" TLVTaskPort TLVCurrentTaskPort(void) {
    return static_cast<TLVTaskPort>(::getpid());
}

extern "C" TLVTaskPort get_current_task_port(void) {
    return static_cast<TLVTaskPort>(::getpid());
}
