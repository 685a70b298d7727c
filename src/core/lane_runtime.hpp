// The runtime whose storage lane runs the job on this thread, if any: storage work there that must
// wait its turn on the same runtime's keychain lane (a key the keychain alone holds) finds it
// here. Set by the dispatcher for the job's length. Whose work it is is not here: the job's body
// receives the doctor bound at the call's arrival in its context, and passes it on.
#pragma once

namespace nuvak {

class Runtime;

Runtime* storage_lane_runtime();

// While one lives, storage_lane_runtime() on this thread is `runtime`.
class OnStorageLane {
  public:
    explicit OnStorageLane(Runtime& runtime);
    ~OnStorageLane();
    OnStorageLane(const OnStorageLane&) = delete;
    OnStorageLane& operator=(const OnStorageLane&) = delete;

  private:
    Runtime* before_;
};

}  // namespace nuvak
