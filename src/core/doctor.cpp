#include "core/doctor.hpp"

#include <mutex>
#include <utility>

namespace nuvak::doctor {

namespace {

std::mutex g_mutex;  // the signed-in doctor; held only to read or swap it
Binding g_signed_in;
thread_local const Binding* t_acting = nullptr;

}  // namespace

Binding signed_in() {
    std::lock_guard lock(g_mutex);
    return g_signed_in;
}

Binding current() {
    if (t_acting) return *t_acting;
    return signed_in();
}

bool still_current(const Binding& bound) {
    std::lock_guard lock(g_mutex);
    return g_signed_in.turn == bound.turn;
}

std::optional<Binding> change_to(std::optional<std::string> user) {
    std::lock_guard lock(g_mutex);
    if (g_signed_in.user == user) return std::nullopt;
    Binding before = g_signed_in;
    g_signed_in.user = std::move(user);
    ++g_signed_in.turn;
    return before;
}

ActingFor::ActingFor(Binding bound) : bound_(std::move(bound)), outer_(t_acting) {
    t_acting = &bound_;
}

ActingFor::~ActingFor() {
    t_acting = outer_;
}

}  // namespace nuvak::doctor
