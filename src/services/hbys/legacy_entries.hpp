// The saved HBYS passwords and the automatic-login mark of earlier versions, kept by hospital user
// name alone ("nuvak.hbys" / "<user name>", "_active_username"), moved to the doctors they belong
// to. Who saved a password is what each doctor's earlier hbys-password-index.json says: a password
// goes to the one doctor whose index says it is saved and whose list still names the account, and
// the mark goes with the password of the account it names. A password that several doctors' indexes
// claim, or whose one claimant no longer names the account, goes to nobody: naming a hospital user
// (a shared ward login, a name typed once) never gives its password. An entry no index names is
// never looked at.
//
// The move is planned once from the files and the plan is kept in the data root
// (kLegacyMoveFile) before the first keychain write; a move that is cut short (the program
// killed, the keychain gone) goes on from the plan at the next try, and the file then says it is
// done, so no later start asks the keychain anything for it. Every step can be repeated: an old
// entry goes only once its doctor's copy is in, and a copy never replaces an entry the doctor
// already has.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/keychain.hpp"

namespace nuvak {

class KeychainInflight;
class Runtime;

namespace hbys {

// In the data root: the plan of the move, then the mark that it is done.
inline constexpr std::string_view kLegacyMoveFile = "hbys-eski-sifre-tasima.json";

namespace legacy_text {
inline constexpr std::string_view kSeveralClaim =
    "[hbys] önceki sürümün kayıtlı bir HBYS şifresi hiçbir hekime verilmedi: {} hekimin kaydı onu "
    "kaydettiğini söylüyor, kimin olduğu belli değil; şifre yeniden girilmeli";
inline constexpr std::string_view kClaimantLeft =
    "[hbys] önceki sürümün kayıtlı bir HBYS şifresi hiçbir hekime verilmedi: onu kaydeden hekimin "
    "hesap listesinde o kullanıcı artık yok";
inline constexpr std::string_view kMarkToNobody =
    "[hbys] önceki sürümün otomatik giriş seçimi hiçbir hekime verilmedi: o hesabın şifresi tek "
    "bir "
    "hekime taşınmadı";
inline constexpr std::string_view kMoved =
    "[hbys] önceki sürümün kayıtlı HBYS şifreleri kaydeden hekimlere taşındı: {} kopya, {} eski "
    "kayıt silindi";
inline constexpr std::string_view kNotMoved =
    "[hbys] kayıtlı HBYS şifreleri hekimlerine taşınamadı: {}; keychain bir isteği yanıtlayınca "
    "yeniden denenecek";
}  // namespace legacy_text

struct LegacyMove {
    std::size_t copied = 0;    // entries written for a doctor
    std::size_t removed = 0;   // old entries gone
    bool done_before = false;  // an earlier start finished it: nothing was asked
};

// One pass over `data_root` (its "users" folder holds one folder per doctor). Stops at the first
// keychain failure or at a plan that cannot be kept in its file.
std::expected<LegacyMove, KeychainError> move_legacy_entries(
    SecretStore& secrets, const std::filesystem::path& data_root);

// The pass of a start, on the keychain lane. Each keychain call waits at most `wait_limit` (a
// keychain that answers its quick question and leaves the call waiting holds the lane no longer).
// A pass that fails is tried again only after the keychain has answered a call, else at the next
// start.
void start_legacy_entry_move(Runtime& runtime, std::shared_ptr<SecretStore> secrets,
                             std::filesystem::path data_root,
                             std::shared_ptr<KeychainInflight> inflight,
                             std::chrono::milliseconds wait_limit);

// The same pass held, so that the keychain answers the first screen first: it is posted by
// start_held_legacy_entry_move (once the window has painted), or run by the first keychain call of
// a hospital password (move_held_legacy_entries_first), whichever comes first. Either way a
// doctor's first read or write of a saved hospital password finds the moved entries. One pass is
// held per process; a later hold takes the place of one not yet run.
void hold_legacy_entry_move(Runtime& runtime, std::shared_ptr<SecretStore> secrets,
                            std::filesystem::path data_root,
                            std::shared_ptr<KeychainInflight> inflight,
                            std::chrono::milliseconds wait_limit);
void start_held_legacy_entry_move();
// On the keychain lane, before a saved hospital password is read or written: runs the held pass
// there first, if it has not run yet.
void move_held_legacy_entries_first();

}  // namespace hbys
}  // namespace nuvak
