// The process entry on every system: the shared start-up sequence with the command line.
#include "lib/shell/entry.h"
#include "platform/core/process_arguments.h"

int main(int argc, char** argv) {
    merrowin::platform::restrict_library_search();
    merrowin::shell::run_program(merrowin::platform::process_arguments(argc, argv));
}
