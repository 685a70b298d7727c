// The trusted publisher keys. Only public halves live here; the private keys of the shipped rows
// are held by the publisher and never enter this repository.
#include "services/automation/marketplace.hpp"

namespace nuvak::marketplace {

namespace {

#ifdef NUVAK_TEST_PUBLISHER_KEYS
// Test builds: keys derived from the fixed seeds of testing/fixtures/make-package-fixtures.mjs,
// with the same ids and validity windows as the shipped rows.
constexpr bool kTestKeys = true;
constexpr TrustedPublisherKey kKeys[] = {
    {"pub-prod-1", "5fa2Uiop7_NvjndwvOTJ0ZUveIMROO3B4xq0Rrvw9gs", "2026-07-27T00:00:00.000Z",
     std::nullopt},
    {"pub-dev-1", "UZ_w1DQZ_gPY7u4S47v0aNpUDvvmdz0wED6XanmKAis", "2020-01-01T00:00:00.000Z",
     "2026-10-31T23:59:59.000Z"},
};
#else
constexpr bool kTestKeys = false;
constexpr TrustedPublisherKey kKeys[] = {
    {"pub-prod-1", "OsKiqOyrKCsCoyG6gg4s-3GusxK6bq5gBMXU0cBKanc", "2026-07-27T00:00:00.000Z",
     std::nullopt},
    // The development publisher's key is trusted for a transition window only.
    {"pub-dev-1", "Vde8lEuo5i8MjhvdsJ5WnjcOWNSXOuHR9T2093JmO-I", "2020-01-01T00:00:00.000Z",
     "2026-10-31T23:59:59.000Z"},
};
#endif

}  // namespace

std::span<const TrustedPublisherKey> trusted_publisher_keys() {
    return kKeys;
}
bool uses_test_publisher_keys() {
    return kTestKeys;
}

}  // namespace nuvak::marketplace
