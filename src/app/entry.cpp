#include "app/entry.hpp"

#include <cstdio>

namespace nuvak {

int program_main(int, char**) {
    std::fputs("nuvak: the application window is not built yet\n", stderr);
    return 1;
}

}  // namespace nuvak
