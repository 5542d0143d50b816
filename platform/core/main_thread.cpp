/*
 * Aborts the program when a main-thread call arrives on another thread, after printing the
 * caller's position, captured by check's default argument.
 */
#include "platform/core/main_thread.h"

#include <cstdio>
#include <cstdlib>

namespace merrowin::platform {

void MainThread::check(std::source_location where) const {
    if (is_current()) return;
    std::fprintf(stderr, "internal fault: %s (%s:%u) ran off the main thread\n", where.function_name(),
                 where.file_name(), static_cast<unsigned>(where.line()));
    std::abort();
}

}  // namespace merrowin::platform
