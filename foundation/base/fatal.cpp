/*
 * Exits through _Exit, which runs no destructors or atexit handlers, hence the explicit flush.
 */
#include "fatal.h"

#include <cstdio>
#include <cstdlib>

namespace merrowin {

void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace merrowin
