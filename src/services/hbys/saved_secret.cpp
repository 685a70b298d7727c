/*
 * Reads one saved keychain entry of a doctor, either a hospital password or the automatic-login
 * mark. Both public reads pack their arguments into one shared, read-only Read and hand it to
 * read_on_lane, which runs the lookup on the keychain lane after any held move of earlier
 * versions' entries.
 */
#include "services/hbys/saved_secret.hpp"

#include <utility>

#include "services/hbys/hbys_accounts.hpp"
#include "services/hbys/legacy_entries.hpp"
#include "services/storage/storage_paths.hpp"

namespace nuvak::hbys {

namespace {

struct Read {
    std::shared_ptr<SecretStore> secrets;
    std::string doctor;
    // An empty username selects the mark entry instead of a password entry.
    std::optional<std::string> username;  // none: the mark
};

using Answer = std::expected<std::optional<std::string>, KeychainError>;

Task<Answer> read_on_lane(Runtime& runtime, std::shared_ptr<const Read> read) {
    // WORKAROUND(gcc12-coroutine): the coroutine lambda holds only a shared pointer.
    auto body = [read]() -> Task<Answer> {
        // The passwords of earlier versions first, if their move still waits.
        move_held_legacy_entries_first();
        if (!read->username)
            co_return read->secrets->get_password(kService, active_entry(read->doctor));
        // An account the doctor's own list does not name answers none without asking the keychain,
        // whoever saved it.
        if (!names_account(storage::user_dir(read->doctor), *read->username))
            co_return std::nullopt;
        co_return read->secrets->get_password(kService,
                                              password_entry(read->doctor, *read->username));
    };
    // Running on the keychain lane queues this read behind other keychain calls, so the same entry
    // is never asked for twice at once.
    auto op = asio::co_spawn(runtime.lane(Lane::keychain), std::move(body), asio::use_awaitable);
    co_return co_await std::move(op);
}

}  // namespace

Task<Answer> read_saved_secret(Runtime& runtime, std::shared_ptr<SecretStore> secrets,
                               std::string doctor, std::string username) {
    auto read = std::make_shared<const Read>(
        Read{std::move(secrets), std::move(doctor), std::move(username)});
    co_return co_await read_on_lane(runtime, std::move(read));
}

Task<Answer> read_active_account(Runtime& runtime, std::shared_ptr<SecretStore> secrets,
                                 std::string doctor) {
    auto read =
        std::make_shared<const Read>(Read{std::move(secrets), std::move(doctor), std::nullopt});
    co_return co_await read_on_lane(runtime, std::move(read));
}

}  // namespace nuvak::hbys
