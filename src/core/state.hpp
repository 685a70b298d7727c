// The one shared state handed to every command. Immutable after construction and never locked
// as a whole: each member guards its own data.
#pragma once

#include <memory>

namespace nuvak {

class SidecarService;       // engine bridge
struct ConfigState;         // the settings record behind its lock
class SecretStore;          // keychain
class LedgerDb;             // wallet ledger
class ConsultationService;  // consultation list and poll state
class AlarmService;         // alarm rules and state
class UsageTracker;         // run-usage queue
namespace hbys {
class SessionGate;  // the hospital sessions, each under the doctor who opened it
}

struct AppState {
    std::shared_ptr<SidecarService> sidecar;
    std::shared_ptr<ConfigState> config;
    std::shared_ptr<SecretStore> secret_store;
    std::shared_ptr<LedgerDb> ledger;
    std::shared_ptr<ConsultationService> consultation;
    std::shared_ptr<AlarmService> alarms;
    std::shared_ptr<UsageTracker> usage;
    // Every engine request that names an account passes it; the change of doctor closes through
    // it every session of the doctor who left.
    std::shared_ptr<hbys::SessionGate> hbys_sessions;
    bool previous_crash = false;
    // The device key was in the keychain alone at the start: its canary and the ledger's file
    // wait for the keychain after the start, off every command lane.
    bool device_key_deferred = false;
};

}  // namespace nuvak
