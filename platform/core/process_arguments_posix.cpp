#include "platform/core/process_arguments.h"

namespace merrowin::platform {

std::vector<std::string> process_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void restrict_library_search() {}

}  // namespace merrowin::platform
