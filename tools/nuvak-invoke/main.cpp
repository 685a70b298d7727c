#include <cstdio>

int main() {
    std::fputs("nuvak-invoke: not built yet\n", stderr);
    return 1;
}
