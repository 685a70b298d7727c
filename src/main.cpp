#include "app/entry.hpp"

int main(int argc, char** argv) { return nuvak::program_main(argc, argv); }
