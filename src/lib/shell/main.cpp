// The Linux process entry: the shared start-up sequence with the command line as it came.
#include <string>
#include <vector>

#include "platform/core/program_entry.h"

int main(int argc, char** argv) {
    merrowin::platform::run_program(std::vector<std::string>(argv, argv + argc));
}
