// What the engine's restart asks of the consultation watch, which lies above the engine: whether
// the doctor's watch is on (a restart then waits). The consultation service implements it.
#pragma once

namespace nuvak {

class DutyWatch {
  public:
    virtual ~DutyWatch() = default;
    virtual bool consultation_watch_active() = 0;
};

}  // namespace nuvak
