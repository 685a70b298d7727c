#pragma once

namespace nuvak {

// The process entry: scans the arguments and runs the self-test or the application.
int program_main(int argc, char** argv);

}  // namespace nuvak
