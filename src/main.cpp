#include "app/entry.hpp"
#include "core/runtime.hpp"
#include "shell/shell.hpp"

namespace {

int run_window(std::shared_ptr<nuvak::AppState> state) {
    static nuvak::Runtime runtime;  // lives until the process ends; run_gui never returns normally
    return nuvak::run_gui(std::move(state), runtime);
}

}  // namespace

int main(int argc, char** argv) {
    return nuvak::program_main(argc, argv, run_window);
}
