// The doctor's HBYS accounts: the profiles in hbys-accounts.json, the passwords in the keychain
// (service "nuvak.hbys", one entry per doctor and user name plus the doctor's marker entry naming
// the active account), and hbys-password-index.json, which tells which accounts have a saved
// password without asking the keychain.
//
// A saved password and the automatic-login account are the doctor's own: the doctor's id is part
// of every entry, so two doctors who use one hospital user each keep their own copy, and a
// password is read, used or deleted only for an account the doctor's own list names.
//
// Every operation reads the files afresh from the folder it is given (the folder of the doctor the
// call was made for); nothing is cached. Passwords only ever travel between the caller and the
// keychain: they are never logged and never answered.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/storage/storage_paths.hpp"
#include "util/json.hpp"

namespace nuvak {

class SecretStore;

namespace hbys {

namespace fs = std::filesystem;

inline constexpr std::string_view kService = "nuvak.hbys";
// The keychain account whose secret is the user name of the active account.
inline constexpr std::string_view kActiveAccount = "_active_username";
// The start of every entry of a doctor: "doctor/<doctor id>/<user name or kActiveAccount>". A
// doctor id holds no '/', so no two doctors' entries meet.
inline constexpr std::string_view kDoctorEntryPrefix = "doctor/";
inline constexpr std::string_view kAccountsFile = "hbys-accounts.json";
inline constexpr std::string_view kIndexFile = "hbys-password-index.json";
// An unreadable account file is renamed to this name plus the Unix time before a save replaces
// it, so that a damaged file never silently loses every account.
inline constexpr std::string_view kSetAsideInfix = ".bozuk-";
inline constexpr std::string_view kLogTarget = "nuvak_lib::commands::hbys_accounts";

namespace text {
inline constexpr std::string_view kEmptyUsername = "Kullanıcı adı boş olamaz";
inline constexpr std::string_view kReservedUsername = "Bu kullanıcı adı kullanılamaz";
inline constexpr std::string_view kKeychainPrefix = "Keychain hatası: ";
inline constexpr std::string_view kRemoveKeychainFailed =
    "Hesap silinmedi: kayıtlı parolası anahtar zincirinden silinemedi ({}). Anahtar zincirinin "
    "kilidini açıp yeniden deneyin.";
inline constexpr std::string_view kIndexWriteFailed = "[hbys] parola indeksi yazılamadı: {}";
inline constexpr std::string_view kIndexUpdateFailed = "[hbys] parola indeksi güncellenemedi: {}";
}  // namespace text

struct HbysAccount {
    static constexpr std::string_view kRecordName = "HbysAccount";  // in the command table
    std::string username;
    std::string birimAdi;
    std::vector<std::string> candidateDoctors;
    std::string defaultDoctor;  // legacy; written only when not empty
    std::uint32_t organizasyonId = 2;
    std::optional<std::string> ownerUserId;

    // Unknown keys are ignored; `username` and `birimAdi` are required.
    static std::expected<HbysAccount, std::string> from_json(const json& value);
    // The file form: keys in declared order, `ownerUserId` always present.
    ordered_json to_json() const;
    bool operator==(const HbysAccount&) const = default;
};

struct LoadedAccounts {
    std::vector<HbysAccount> accounts;
    bool unreadable = false;  // the file exists but could not be read or is not a valid list
};

using PasswordIndex = std::map<std::string, bool, std::less<>>;

// The keychain account of the doctor's saved password of `username`, and of the doctor's mark.
std::string password_entry(std::string_view doctor, std::string_view username);
std::string active_entry(std::string_view doctor);
// A name no account may have: the marker's, one that reads as a doctor's entry, or one with a
// control character (a NUL would even address another entry: "drreal\0evil" is "drreal" to the
// keychain's C interface).
bool is_reserved_username(std::string_view username);
// Whether the doctor's accounts in `dir` name `username`.
bool names_account(const fs::path& dir, std::string_view username);

// The account list of a folder, and of `user`'s folder (load rule as below).
LoadedAccounts load_accounts_in(const fs::path& dir);
std::vector<HbysAccount> load_hbys_accounts(const storage::UserId& user);

// The account operations of one doctor: the doctor's folder and the doctor's keychain entries.
class HbysAccountStore {
  public:
    HbysAccountStore(fs::path dir, std::string doctor, SecretStore& secrets)
        : dir_(std::move(dir)), doctor_(std::move(doctor)), secrets_(secrets) {}

    fs::path accounts_path() const { return dir_ / kAccountsFile; }
    fs::path index_path() const { return dir_ / kIndexFile; }

    // Never fails: a missing or invalid file gives an empty list. Legacy `defaultDoctor` becomes
    // the one candidate doctor when the account has none, and is then dropped.
    LoadedAccounts load() const { return load_accounts_in(dir_); }
    std::vector<HbysAccount> load_hbys_accounts() const { return load().accounts; }

    // Writes the whole list atomically (0600). The error is the file system's text.
    std::expected<void, std::string> write_hbys_accounts(const std::vector<HbysAccount>& list);

    // The index from its file, or none when it is missing or not an object of booleans.
    std::optional<PasswordIndex> read_password_index() const;
    // Asks the keychain for every stored account and writes the result; a write failure is
    // logged and the rebuilt index is still answered. When any keychain read failed the result
    // is answered but not written.
    PasswordIndex rebuild_password_index();
    // Sets or removes one entry; failures are logged, never answered. Without an index file and
    // with a keychain read failing, nothing is written.
    void update_password_index(std::string_view username, bool saved);

    // The commands' bodies. Errors are the texts the commands reject with.
    ordered_json list();
    std::expected<void, std::string> save(const HbysAccount& account,
                                          const std::optional<std::string>& password);
    std::expected<void, std::string> remove(std::string_view username);
    std::expected<void, std::string> delete_credentials();

    struct CredentialsInfo {
        bool has_saved = false;
        std::optional<std::string> username;
    };
    // The doctor's active account, when the doctor's list names it and its password is stored.
    std::expected<CredentialsInfo, std::string> credentials_info();
    // The active user name when both it and its password are stored. Never the password.
    std::expected<std::optional<std::string>, std::string> credentials_for_engine();

  private:
    struct RebuiltIndex {
        PasswordIndex index;
        bool complete = true;  // every keychain read answered
    };
    RebuiltIndex rebuild_from_keychain();
    std::expected<void, std::string> write_replacing_unreadable(
        const LoadedAccounts& loaded, const std::vector<HbysAccount>& list);
    void write_index(const PasswordIndex& index, std::string_view failure_format);
    bool names(std::string_view username) const { return names_account(dir_, username); }

    fs::path dir_;
    std::string doctor_;
    SecretStore& secrets_;
};

}  // namespace hbys
}  // namespace nuvak
