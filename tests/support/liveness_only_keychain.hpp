// A private session bus whose Secret Service (tests/support/liveness_only_secrets.py) answers its
// liveness question (the list of its collections) at once and leaves every other call unanswered:
// a keyring waiting on an unlock window nobody answers. It leaves when the object goes.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "support/invoke_process.hpp"
#include "support/private_bus.hpp"
#include "support/scratch_dir.hpp"

namespace nuvak::testing {

class LivenessOnlyKeychain {
  public:
    LivenessOnlyKeychain() {
        if (bus_.address().empty()) return;
        service_ = std::make_unique<ChildProcess>(ChildProcess::Options{
            "/usr/bin/python3",
            {std::string(NUVAK_SOURCE_DIR) + "/tests/support/liveness_only_secrets.py",
             bus_.address()},
            dir_.path(),
            {},
            {},
            dir_.path() / "service.stderr",
            false});
        ready_ =
            service_->read_line(std::chrono::seconds(30)) == std::optional<std::string>("ready");
    }

    // Empty when the bus or its service could not be started.
    std::string address() const { return ready_ ? bus_.address() : std::string(); }
    std::string why_not() const { return service_ ? service_->stderr_text() : "no bus"; }

  private:
    BareSessionBus bus_;
    ScratchDir dir_;
    std::unique_ptr<ChildProcess> service_;
    bool ready_ = false;
};

}  // namespace nuvak::testing
