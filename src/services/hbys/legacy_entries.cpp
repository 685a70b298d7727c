#include "services/hbys/legacy_entries.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "services/hbys/hbys_accounts.hpp"
#include "services/keys/crypto.hpp"
#include "services/keys/keyring.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace nuvak::hbys {

namespace {

namespace fs = std::filesystem;

// The doctors (sorted) whose account lists name each hospital user.
using Naming = std::map<std::string, std::vector<std::string>, std::less<>>;

Naming doctors_naming(const fs::path& users_dir) {
    Naming named;
    std::error_code ec;
    fs::directory_iterator it(users_dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        // A link is no doctor's folder of ours.
        if (!fs::is_directory(it->symlink_status(sec))) continue;
        const std::string doctor = it->path().filename().string();
        if (!util::validate_id(doctor) || util::utf8_error_offset(doctor)) continue;
        for (const auto& a : load_accounts_in(it->path()).accounts)
            // A reserved name reads as a doctor's entry or the mark: nothing of earlier versions.
            if (!is_reserved_username(a.username)) named[a.username].push_back(doctor);
    }
    for (auto& [user, doctors] : named) {
        std::ranges::sort(doctors);
        doctors.erase(std::unique(doctors.begin(), doctors.end()), doctors.end());
    }
    return named;
}

// Writes `value` under `entry` unless the doctor already has one there (their own, newer).
std::expected<bool, KeychainError> copy_unless_present(SecretStore& secrets,
                                                       const std::string& entry,
                                                       const std::string& value) {
    auto own = secrets.get_password(kService, entry);
    if (!own) return std::unexpected(own.error());
    if (*own) {
        crypto::wipe_string(**own);
        return false;
    }
    if (auto r = secrets.set_password(kService, entry, value); !r)
        return std::unexpected(r.error());
    return true;
}

}  // namespace

std::expected<LegacyMove, KeychainError> move_legacy_entries(SecretStore& secrets,
                                                             const fs::path& users_dir) {
    const Naming named = doctors_naming(users_dir);
    LegacyMove moved;
    for (const auto& [user, doctors] : named) {
        auto old = secrets.get_password(kService, user);
        if (!old) return std::unexpected(old.error());
        if (!*old) continue;
        std::string password = std::move(**old);
        for (const auto& doctor : doctors) {
            auto copied = copy_unless_present(secrets, password_entry(doctor, user), password);
            if (!copied) {
                crypto::wipe_string(password);
                return std::unexpected(copied.error());
            }
            if (*copied) ++moved.copied;
            HbysAccountStore(users_dir / doctor, doctor, secrets).update_password_index(user, true);
        }
        crypto::wipe_string(password);
        // Only now: every doctor who names the user has a copy.
        if (auto r = secrets.delete_password(kService, user); !r) return std::unexpected(r.error());
        ++moved.removed;
    }

    auto mark = secrets.get_password(kService, kActiveAccount);
    if (!mark) return std::unexpected(mark.error());
    if (!*mark) return moved;
    auto naming = named.find(**mark);
    if (naming == named.end()) return moved;
    for (const auto& doctor : naming->second) {
        auto copied = copy_unless_present(secrets, active_entry(doctor), **mark);
        if (!copied) return std::unexpected(copied.error());
        if (*copied) ++moved.copied;
    }
    if (auto r = secrets.delete_password(kService, kActiveAccount); !r)
        return std::unexpected(r.error());
    ++moved.removed;
    return moved;
}

namespace {

struct Move {
    Runtime* runtime;
    std::shared_ptr<SecretStore> secrets;
    fs::path users_dir;
    std::shared_ptr<KeychainInflight> inflight;
};

void post_move(std::shared_ptr<const Move> move) {
    auto& lane = move->runtime->lane(Lane::keychain);
    asio::post(lane, [move = std::move(move)] {
        std::expected<LegacyMove, KeychainError> done = std::unexpected(KeychainError::other(""));
        try {
            done = move_legacy_entries(*move->secrets, move->users_dir);
        } catch (const std::exception& e) {
            done = std::unexpected(KeychainError::other(e.what()));
        }
        if (done) {
            if (done->copied > 0 || done->removed > 0)
                log::info(kLogTarget,
                          "[hbys] önceki sürümün kayıtlı HBYS şifreleri hekimlerine taşındı: {} "
                          "kopya, {} eski kayıt silindi",
                          done->copied, done->removed);
            return;
        }
        log::warn(kLogTarget, "[hbys] kayıtlı HBYS şifreleri hekimlerine taşınamadı: {}",
                  done.error().display());
        if (move->inflight && move->inflight->silent())
            move->inflight->when_answering([move] { post_move(move); });
    });
}

}  // namespace

void start_legacy_entry_move(Runtime& runtime, std::shared_ptr<SecretStore> secrets,
                             fs::path users_dir, std::shared_ptr<KeychainInflight> inflight) {
    if (!secrets) return;
    post_move(std::make_shared<const Move>(
        Move{&runtime, std::move(secrets), std::move(users_dir), std::move(inflight)}));
}

}  // namespace nuvak::hbys
