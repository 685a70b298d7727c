// Whose work is it: the doctor signed in on this device, and the binding an action takes of that
// doctor when it is asked. Every change of doctor starts a new turn, so an action bound before
// it knows, after any wait, that it no longer belongs to the doctor at the desk, even when the
// same doctor has signed in again since. The turns are kept with their scopes, in
// core/doctor_scope.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime.hpp"

namespace nuvak::doctor {

// Refused work of a doctor who left: an action asked for them that meets the next doctor.
inline constexpr std::string_view kDoctorChanged =
    "Oturumdaki hekim değişti: önceki hekim için başlayan işlem durduruldu.";
// A write for nobody: with no doctor signed in, nothing is written into the data folder.
inline constexpr std::string_view kNoDoctor = "Oturum açmış hekim yok: kayıt yazılmadı.";

class Scope;

struct Binding {
    std::optional<std::string> user;
    std::uint64_t turn = 0;
    // The scope of that turn (core/doctor_scope.hpp), taken with it at arrival: the work asks it,
    // not a table, whether its doctor is still at the desk, and registers its stop with it.
    std::shared_ptr<Scope> scope;
    // One turn has one scope: the turn says it.
    bool operator==(const Binding& other) const { return user == other.user && turn == other.turn; }
};

// The doctor signed in now, with the scope of their turn. Read where a call arrives (the
// dispatcher binds it) and by the change itself; work below that is handed the binding it was
// asked for and never asks this.
Binding signed_in();
// True while no change of doctor has begun since `bound` was taken: its turn's scope
// (core/doctor_scope.hpp) has not ended.
bool still_current(const Binding& bound);

// Ends when a change of doctor has happened since `bound` was taken (at once if one already has):
// a wait of a doctor's action (a queue, a hold) races it, so the action stops at the change
// instead of when its wait would have ended. Cancelling it (the race lost) ends it as well.
Task<void> until_changed(Binding bound);

// Signs `user` in (none: signed out). Answers the doctor before when this is a change (the
// scope of their turn ends, then a new turn begins), nothing when the same doctor is signed in
// again.
std::optional<Binding> change_to(std::optional<std::string> user);

}  // namespace nuvak::doctor
