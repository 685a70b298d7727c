/*
 * Keeps one doctor's HBYS account profiles in a JSON file, their passwords in the keychain through
 * SecretStore, and a password index file that records which accounts have a saved password.
 * Records pass through from_json and to_json; load_accounts_in rereads the accounts file on every
 * call, and each store command starts from load(). The index is read from its file, rebuilt from
 * the keychain when missing or invalid, and patched one entry at a time after a password is saved
 * or deleted. In remove the keychain deletions come before the file write, so a refused deletion
 * leaves the profile in place.
 */
#include "services/hbys/hbys_accounts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/log.hpp"
#include "platform/keychain.hpp"
#include "services/keys/crypto.hpp"
#include "services/storage/storage_paths.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace nuvak::hbys {

namespace {

// Used for every keychain error except remove's, which has its own message.
std::string keychain_failure(const KeychainError& e) {
    return std::string(text::kKeychainPrefix) + e.display();
}

// Two-space indent, non-ASCII text kept as is (ensure_ascii false), and invalid UTF-8 replaced
// instead of throwing.
std::string dump_pretty(const ordered_json& value) {
    return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

// All or nothing: one element that fails from_json fails the whole list, so the caller marks the
// file unreadable.
std::expected<std::vector<HbysAccount>, std::string> parse_accounts(std::string_view text) {
    auto value = util::parse_strict(text);
    if (!value) return std::unexpected(value.error());
    if (!value->is_array()) return std::unexpected(util::invalid_type(*value, "a sequence"));
    std::vector<HbysAccount> out;
    out.reserve(value->size());
    for (const auto& item : *value) {
        auto account = HbysAccount::from_json(item);
        if (!account) return std::unexpected(account.error());
        out.push_back(std::move(*account));
    }
    return out;
}

}  // namespace

// ---- record ---------------------------------------------------------------------------------

std::expected<HbysAccount, std::string> HbysAccount::from_json(const json& value) {
    // Anything but an object is rejected before the reader sees it.
    if (!value.is_object()) return std::unexpected(util::invalid_type(value, "struct HbysAccount"));
    util::ObjectReader r(value);
    HbysAccount a;
    a.username = r.required<std::string>("username");
    a.birimAdi = r.required<std::string>("birimAdi");
    a.candidateDoctors = r.optional<std::vector<std::string>>("candidateDoctors")
                             .value_or(std::vector<std::string>{});
    a.defaultDoctor = r.optional<std::string>("defaultDoctor").value_or("");
    a.organizasyonId = r.optional<std::uint32_t>("organizasyonId").value_or(2);
    a.ownerUserId = r.optional<std::string>("ownerUserId");
    // The reader's failure is checked only once, after every field has been read.
    if (!r.ok()) return std::unexpected(r.error());
    return a;
}

ordered_json HbysAccount::to_json() const {
    ordered_json o;
    o["username"] = username;
    o["birimAdi"] = birimAdi;
    o["candidateDoctors"] = candidateDoctors;
    // Omitted when empty; load clears it, so a list saved after a load never carries it.
    if (!defaultDoctor.empty()) o["defaultDoctor"] = defaultDoctor;
    o["organizasyonId"] = organizasyonId;
    // Written as null rather than left out, so the key is always present.
    o["ownerUserId"] = ownerUserId ? ordered_json(*ownerUserId) : ordered_json(nullptr);
    return o;
}

// ---- files ----------------------------------------------------------------------------------

LoadedAccounts load_accounts_in(const fs::path& dir) {
    LoadedAccounts out;
    const fs::path path = dir / kAccountsFile;
    std::error_code ec;
    // symlink_status looks at the path itself and does not follow a link.
    auto status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) {
        // Missing: simply no accounts. Any other failure to look at it counts as unreadable.
        out.unreadable = ec && ec != std::errc::no_such_file_or_directory;
        return out;
    }
    auto text = util::read_file(path);
    if (!text) {
        out.unreadable = true;
        return out;
    }
    auto accounts = parse_accounts(*text);
    if (!accounts) {
        out.unreadable = true;
        return out;
    }
    // Migration: an account with no candidates and a non-blank defaultDoctor gets it as its one
    // candidate. Trimming only tests for blankness; the untrimmed value is what is stored.
    for (auto& a : *accounts) {
        if (a.candidateDoctors.empty() && !util::trim(a.defaultDoctor).empty())
            a.candidateDoctors.push_back(a.defaultDoctor);
        // Cleared on every account, including ones that already had candidates, where the value is
        // simply dropped.
        a.defaultDoctor.clear();
    }
    out.accounts = std::move(*accounts);
    return out;
}

std::vector<HbysAccount> load_hbys_accounts(const storage::UserId& user) {
    // The unreadable flag is dropped here.
    return load_accounts_in(storage::tree_dir(user)).accounts;
}

std::string password_entry(std::string_view doctor, std::string_view username) {
    // For doctor "d1" and user "ali" this gives "doctor/d1/ali".
    return fmt::format("{}{}/{}", kDoctorEntryPrefix, doctor, username);
}

std::string active_entry(std::string_view doctor) {
    // The marker is the password entry of the user name kActiveAccount,
    // "doctor/d1/_active_username" for doctor "d1", which is why that name is reserved.
    return password_entry(doctor, kActiveAccount);
}

bool is_reserved_username(std::string_view username) {
    return username == kActiveAccount || username.starts_with(kDoctorEntryPrefix) ||
           util::has_control_char(username);
}

bool names_account(const fs::path& dir, std::string_view username) {
    // Loads the file afresh; an unreadable file names no one.
    const auto accounts = load_accounts_in(dir).accounts;
    return std::ranges::any_of(accounts,
                               [&](const HbysAccount& a) { return a.username == username; });
}

std::expected<void, std::string> HbysAccountStore::write_hbys_accounts(
    const std::vector<HbysAccount>& list) {
    ordered_json array = ordered_json::array();
    for (const auto& a : list) array.push_back(a.to_json());
    auto written = util::write_file_atomic(accounts_path(), dump_pretty(array));
    if (!written) return std::unexpected(util::os_error_text(written.error()));
    return {};
}

std::expected<void, std::string> HbysAccountStore::write_replacing_unreadable(
    const LoadedAccounts& loaded, const std::vector<HbysAccount>& list) {
    // Only an unreadable file is set aside; a missing or valid one is simply overwritten.
    if (loaded.unreadable) {
        // Keep the damaged file for the user (or support) instead of overwriting it.
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
        fs::path aside = accounts_path();
        // The result reads "hbys-accounts.json.bozuk-" followed by the current Unix seconds.
        aside += fmt::format("{}{}", kSetAsideInfix, secs);
        std::error_code ec;
        fs::rename(accounts_path(), aside, ec);
        // A file that vanished since it was loaded is no error.
        if (ec && ec != std::errc::no_such_file_or_directory)
            return std::unexpected(util::os_error_text(ec));
    }
    return write_hbys_accounts(list);
}

std::optional<PasswordIndex> HbysAccountStore::read_password_index() const {
    auto text = util::read_file(index_path());
    if (!text) return std::nullopt;
    auto value = util::parse_strict(*text);
    // Any malformed content yields no index, which makes list() rebuild it from the keychain.
    if (!value || !value->is_object()) return std::nullopt;
    PasswordIndex index;
    for (const auto& [name, flag] : value->items()) {
        if (!flag.is_boolean()) return std::nullopt;
        index.emplace(name, flag.get<bool>());
    }
    return index;
}

void HbysAccountStore::write_index(const PasswordIndex& index, std::string_view failure_format) {
    ordered_json o = ordered_json::object();
    for (const auto& [name, flag] : index) o[name] = flag;
    auto written = util::write_file_atomic(index_path(), dump_pretty(o));
    if (!written)
        log::warn(kLogTarget, fmt::runtime(failure_format), util::os_error_text(written.error()));
}

HbysAccountStore::RebuiltIndex HbysAccountStore::rebuild_from_keychain() {
    RebuiltIndex out;
    // Per account: a failed read marks the result incomplete, a missing password leaves the
    // account out, and a found one sets true.
    for (const auto& a : load().accounts) {
        auto password = secrets_.get_password(kService, password_entry(doctor_, a.username));
        if (!password) {
            out.complete = false;
        } else if (*password) {
            // Only existence matters, so the password is wiped right after the read.
            crypto::wipe_string(**password);
            out.index[a.username] = true;
        }
    }
    return out;
}

PasswordIndex HbysAccountStore::rebuild_password_index() {
    auto rebuilt = rebuild_from_keychain();
    // An index built while the keychain did not answer says "no password" where it could not
    // tell, and would keep saying so after the keychain is back: it is used for this answer
    // only, and the next listing asks the keychain again.
    if (rebuilt.complete) write_index(rebuilt.index, text::kIndexWriteFailed);
    return std::move(rebuilt.index);
}

void HbysAccountStore::update_password_index(std::string_view username, bool saved) {
    // Without an index the whole index is rebuilt first, so writing one entry does not leave a
    // file that forgets every other account.
    auto index = read_password_index();
    if (!index) {
        auto rebuilt = rebuild_from_keychain();
        // The same rule: no index file from a keychain that did not answer.
        if (!rebuilt.complete) return;
        index = std::move(rebuilt.index);
    }
    // Removing erases the entry instead of storing false; list() reads a missing entry as no
    // password.
    if (saved)
        (*index)[std::string(username)] = true;
    else if (auto it = index->find(username); it != index->end())
        index->erase(it);
    write_index(*index, text::kIndexUpdateFailed);
}

// ---- commands -------------------------------------------------------------------------------

ordered_json HbysAccountStore::list() {
    // Accounts come from the file; the index only supplies hasSavedPassword.
    auto accounts = load().accounts;
    auto index = read_password_index();
    if (!index) index = rebuild_password_index();
    ordered_json out = ordered_json::array();
    for (const auto& a : accounts) {
        auto it = index->find(a.username);
        ordered_json item;
        item["username"] = a.username;
        item["birimAdi"] = a.birimAdi;
        item["candidateDoctors"] = a.candidateDoctors;
        item["organizasyonId"] = a.organizasyonId;
        item["ownerUserId"] = a.ownerUserId ? ordered_json(*a.ownerUserId) : ordered_json(nullptr);
        // A missing entry and a false entry both answer false.
        item["hasSavedPassword"] = it != index->end() && it->second;
        out.push_back(std::move(item));
    }
    return out;
}

std::expected<void, std::string> HbysAccountStore::save(
    const HbysAccount& account, const std::optional<std::string>& password) {
    // Only a blank name is rejected here; the stored name keeps its spaces.
    if (util::trim(account.username).empty())
        return std::unexpected(std::string(text::kEmptyUsername));
    if (is_reserved_username(account.username))
        return std::unexpected(std::string(text::kReservedUsername));

    auto loaded = load();
    auto list = loaded.accounts;
    bool replaced = false;
    // Replaces the first account with the same user name in place, keeping order; a new name is
    // appended.
    for (auto& a : list) {
        if (a.username == account.username) {
            a = account;
            replaced = true;
            break;
        }
    }
    if (!replaced) list.push_back(account);
    // The profile is written before the keychain, so a keychain failure below leaves the profile
    // saved and answers an error.
    if (auto written = write_replacing_unreadable(loaded, list); !written) return written;

    // No password or an empty one leaves the stored password and the active marker as they were.
    if (password && !password->empty()) {
        if (auto r = secrets_.set_password(kService, password_entry(doctor_, account.username),
                                           *password);
            !r)
            return std::unexpected(keychain_failure(r.error()));
        // Saving a password also makes this account the active one.
        if (auto r = secrets_.set_password(kService, active_entry(doctor_), account.username); !r)
            return std::unexpected(keychain_failure(r.error()));
        // The index changes only once both keychain writes succeeded.
        update_password_index(account.username, true);
    }
    return {};
}

std::expected<void, std::string> HbysAccountStore::remove(std::string_view username) {
    // The marker entry is no account: removing "it" would forget which account is active.
    if (is_reserved_username(username))
        return std::unexpected(std::string(text::kReservedUsername));
    // The keychain first, and nothing removed while it refuses: a profile removed over a password
    // left behind would take that password up again when an account of the same name is added.
    // Only this doctor's entries: another doctor's copy of the same hospital user stays.
    const auto refused = [](const KeychainError& e) {
        return std::unexpected(
            fmt::format(fmt::runtime(text::kRemoveKeychainFailed), keychain_error_text(e)));
    };
    // The marker is read first, so a keychain that refuses stops the removal before anything is
    // deleted.
    auto active = secrets_.get_password(kService, active_entry(doctor_));
    if (!active) return refused(active.error());
    if (auto r = secrets_.delete_password(kService, password_entry(doctor_, username)); !r)
        return refused(r.error());
    update_password_index(username, false);
    // The marker is deleted only when it names the account being removed.
    if (*active && **active == username) {
        if (auto r = secrets_.delete_password(kService, active_entry(doctor_)); !r)
            return refused(r.error());
    }
    auto list = load().accounts;
    auto before = list.size();
    std::erase_if(list, [&](const HbysAccount& a) { return a.username == username; });
    // Rewritten only when an account was actually dropped; an unreadable file loads as empty, so
    // it is never overwritten here.
    if (list.size() != before) {
        if (auto written = write_hbys_accounts(list); !written) return written;
    }
    return {};
}

std::expected<void, std::string> HbysAccountStore::delete_credentials() {
    auto active = secrets_.get_password(kService, active_entry(doctor_));
    if (!active) return std::unexpected(keychain_failure(active.error()));
    // The password is deleted only for an active name the doctor's own list contains; the marker
    // is deleted in every case that gets past the read.
    if (*active && names(**active)) {
        if (auto r = secrets_.delete_password(kService, password_entry(doctor_, **active)); !r)
            return std::unexpected(keychain_failure(r.error()));
        update_password_index(**active, false);
    }
    if (auto r = secrets_.delete_password(kService, active_entry(doctor_)); !r)
        return std::unexpected(keychain_failure(r.error()));
    return {};
}

std::expected<HbysAccountStore::CredentialsInfo, std::string> HbysAccountStore::credentials_info() {
    auto active = secrets_.get_password(kService, active_entry(doctor_));
    if (!active) return std::unexpected(keychain_failure(active.error()));
    // No marker, or a marker naming an account not in the list, answers an empty info without
    // reading any password.
    if (!*active || !names(**active)) return CredentialsInfo{};
    auto password = secrets_.get_password(kService, password_entry(doctor_, **active));
    if (!password) return std::unexpected(keychain_failure(password.error()));
    if (!*password) return CredentialsInfo{};
    // Only its existence mattered.
    crypto::wipe_string(**password);
    // The answer carries the user name from the marker, never the password.
    return CredentialsInfo{true, std::move(**active)};
}

std::expected<std::optional<std::string>, std::string> HbysAccountStore::credentials_for_engine() {
    auto info = credentials_info();
    if (!info) return std::unexpected(info.error());
    // The user name is answered only when its password exists.
    return info->has_saved ? info->username : std::nullopt;
}

}  // namespace nuvak::hbys
