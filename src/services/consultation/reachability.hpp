// Whether the HBYS server answers at all: one GET to the configured address that counts any
// response as reachable. Only http and https addresses are tried (no scheme guessing), TLS is
// always verified, redirects are not followed, and the answer is known by the end of the
// response head or after 3 seconds.
#pragma once

#include <chrono>
#include <string>

namespace nuvak::consultation {

inline constexpr std::chrono::milliseconds kReachTimeout{3000};

// Blocking (up to the time-out): run it on the blocking pool.
bool hbys_reachable(const std::string& url, std::chrono::milliseconds timeout = kReachTimeout);

}  // namespace nuvak::consultation
