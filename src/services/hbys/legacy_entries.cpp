#include "services/hbys/legacy_entries.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "services/hbys/hbys_accounts.hpp"
#include "services/keys/crypto.hpp"
#include "services/keys/keyring.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace nuvak::hbys {

namespace {

namespace fs = std::filesystem;

// Each hospital user an earlier index says is saved, and the doctor who gets its password (none:
// nobody does).
using Plan = std::map<std::string, std::optional<std::string>, std::less<>>;

struct Claims {
    std::vector<std::string> savers;    // doctors whose index says the password is saved
    std::set<std::string> still_named;  // of them, those whose list still names the account
};

// The doctors' folders of `users_dir`, each with its id; a link is no doctor's folder of ours.
std::vector<std::pair<std::string, fs::path>> doctor_folders(const fs::path& users_dir) {
    std::vector<std::pair<std::string, fs::path>> out;
    std::error_code ec;
    fs::directory_iterator it(users_dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (!fs::is_directory(it->symlink_status(sec))) continue;
        std::string doctor = it->path().filename().string();
        if (!util::validate_id(doctor) || util::utf8_error_offset(doctor)) continue;
        out.emplace_back(std::move(doctor), it->path());
    }
    return out;
}

// Reads who saved what from the earlier indexes (files only: the keychain is not asked), says in
// the log which passwords go to nobody, and answers the plan.
Plan plan_from_indexes(SecretStore& secrets, const fs::path& users_dir) {
    std::map<std::string, Claims, std::less<>> claims;
    for (const auto& [doctor, dir] : doctor_folders(users_dir)) {
        auto index = HbysAccountStore(dir, doctor, secrets).read_password_index();
        if (!index) continue;
        std::set<std::string, std::less<>> named;
        for (const auto& a : load_accounts_in(dir).accounts) named.insert(a.username);
        for (const auto& [user, saved] : *index) {
            // A reserved name reads as a doctor's entry or the mark: nothing of earlier versions.
            if (!saved || is_reserved_username(user)) continue;
            auto& c = claims[user];
            c.savers.push_back(doctor);
            if (named.contains(user)) c.still_named.insert(doctor);
        }
    }
    Plan plan;
    for (const auto& [user, c] : claims) {
        if (c.savers.size() == 1 && c.still_named.size() == 1) {
            plan.emplace(user, c.savers.front());
            continue;
        }
        plan.emplace(user, std::nullopt);
        if (c.savers.size() > 1)
            log::warn(kLogTarget, fmt::runtime(legacy_text::kSeveralClaim), c.savers.size());
        else
            log::warn(kLogTarget, "{}", legacy_text::kClaimantLeft);
    }
    return plan;
}

// The doctors whose index claims a password the plan gives to nobody: their index says so no
// longer, so their lists do not show a password they do not have.
void drop_claims_of_nobodys(SecretStore& secrets, const fs::path& users_dir, const Plan& plan) {
    for (const auto& [doctor, dir] : doctor_folders(users_dir)) {
        HbysAccountStore store(dir, doctor, secrets);
        auto index = store.read_password_index();
        if (!index) continue;
        for (const auto& [user, to] : plan)
            if (!to && index->contains(user)) store.update_password_index(user, false);
    }
}

struct MoveFile {
    bool done = false;
    Plan plan;
};

std::expected<void, KeychainError> write_move_file(const fs::path& path, const MoveFile& file) {
    ordered_json o;
    o["done"] = file.done;
    if (!file.done) {
        ordered_json plan = ordered_json::object();
        for (const auto& [user, to] : file.plan)
            plan[user] = to ? ordered_json(*to) : ordered_json(nullptr);
        o["plan"] = std::move(plan);
    }
    if (auto w = util::write_file_atomic(path, o.dump()); !w)
        return std::unexpected(KeychainError::other(util::os_error_text(w.error())));
    return {};
}

// The file's plan or mark; none when there is no file yet. A file that cannot be read says done:
// a plan made again could read indexes the move has since changed.
std::optional<MoveFile> read_move_file(const fs::path& path) {
    auto text = util::read_file(path);
    if (!text) {
        if (text.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        return MoveFile{true, {}};
    }
    auto doc = util::parse_strict(*text);
    if (!doc || !doc->is_object() || !doc->contains("done") || !(*doc)["done"].is_boolean())
        return MoveFile{true, {}};
    MoveFile file;
    file.done = (*doc)["done"].get<bool>();
    if (file.done) return file;
    auto plan = doc->find("plan");
    if (plan == doc->end() || !plan->is_object()) return MoveFile{true, {}};
    for (const auto& [user, to] : plan->items()) {
        if (to.is_string())
            file.plan.emplace(user, to.get<std::string>());
        else
            file.plan.emplace(user, std::nullopt);
    }
    return file;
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
                                                             const fs::path& data_root) {
    const fs::path users_dir = data_root / "users";
    const fs::path file_path = data_root / kLegacyMoveFile;
    LegacyMove moved;
    auto file = read_move_file(file_path);
    if (file && file->done) {
        moved.done_before = true;
        return moved;
    }
    if (!file) {
        file = MoveFile{false, plan_from_indexes(secrets, users_dir)};
        // Nothing any index claims: nothing to ask the keychain, now or later.
        file->done = file->plan.empty();
        // Kept before the first keychain write: the plan holds whatever the indexes become.
        if (auto w = write_move_file(file_path, *file); !w) return std::unexpected(w.error());
        if (file->done) return moved;
    }
    // Files only, and again at each try: a try cut short before it is finished by the next.
    drop_claims_of_nobodys(secrets, users_dir, file->plan);

    for (const auto& [user, to] : file->plan) {
        if (!to) {
            // Nobody's: the old entry goes, and no later naming of the user can bring it back.
            if (auto r = secrets.delete_password(kService, user); !r)
                return std::unexpected(r.error());
            continue;
        }
        auto old = secrets.get_password(kService, user);
        if (!old) return std::unexpected(old.error());
        if (!*old) continue;
        std::string password = std::move(**old);
        auto copied = copy_unless_present(secrets, password_entry(*to, user), password);
        crypto::wipe_string(password);
        if (!copied) return std::unexpected(copied.error());
        if (*copied) ++moved.copied;
        // Only now: the doctor who saved it has it.
        if (auto r = secrets.delete_password(kService, user); !r) return std::unexpected(r.error());
        ++moved.removed;
    }

    auto mark = secrets.get_password(kService, kActiveAccount);
    if (!mark) return std::unexpected(mark.error());
    if (*mark) {
        auto planned = file->plan.find(**mark);
        if (planned != file->plan.end() && planned->second) {
            auto copied = copy_unless_present(secrets, active_entry(*planned->second), **mark);
            if (!copied) return std::unexpected(copied.error());
            if (*copied) ++moved.copied;
        } else {
            log::warn(kLogTarget, "{}", legacy_text::kMarkToNobody);
        }
        if (auto r = secrets.delete_password(kService, kActiveAccount); !r)
            return std::unexpected(r.error());
        ++moved.removed;
    }
    if (auto w = write_move_file(file_path, MoveFile{true, {}}); !w)
        return std::unexpected(w.error());
    return moved;
}

namespace {

struct Move {
    Runtime* runtime;
    std::shared_ptr<SecretStore> secrets;
    fs::path data_root;
    std::shared_ptr<KeychainInflight> inflight;
    std::chrono::milliseconds wait_limit;
};

void post_move(std::shared_ptr<const Move> move);

// One pass, on the keychain lane.
void run_move(const std::shared_ptr<const Move>& move) {
    std::expected<LegacyMove, KeychainError> done = std::unexpected(KeychainError::other(""));
    try {
        KeychainStore::WaitCap cap(move->wait_limit);
        done = move_legacy_entries(*move->secrets, move->data_root);
    } catch (const std::exception& e) {
        done = std::unexpected(KeychainError::other(e.what()));
    }
    if (done) {
        if (done->copied > 0 || done->removed > 0)
            log::info(kLogTarget, fmt::runtime(legacy_text::kMoved), done->copied, done->removed);
        return;
    }
    log::warn(kLogTarget, fmt::runtime(legacy_text::kNotMoved), done.error().display());
    // A keychain that answers only its quick question is not asked again: only a call it
    // really answered shows the move can get on.
    if (move->inflight) move->inflight->after_next_answer([move] { post_move(move); });
}

void post_move(std::shared_ptr<const Move> move) {
    auto& lane = move->runtime->lane(Lane::keychain);
    asio::post(lane, [move = std::move(move)] { run_move(move); });
}

// The pass held until the first paint or a hospital password's first keychain call.
struct Held {
    std::mutex mutex;
    std::shared_ptr<const Move> move;
};

Held& held() {
    static Held h;
    return h;
}

std::shared_ptr<const Move> take_held() {
    std::lock_guard l(held().mutex);
    return std::exchange(held().move, nullptr);
}

}  // namespace

void start_legacy_entry_move(Runtime& runtime, std::shared_ptr<SecretStore> secrets,
                             fs::path data_root, std::shared_ptr<KeychainInflight> inflight,
                             std::chrono::milliseconds wait_limit) {
    if (!secrets) return;
    post_move(std::make_shared<const Move>(
        Move{&runtime, std::move(secrets), std::move(data_root), std::move(inflight), wait_limit}));
}

void hold_legacy_entry_move(Runtime& runtime, std::shared_ptr<SecretStore> secrets,
                            fs::path data_root, std::shared_ptr<KeychainInflight> inflight,
                            std::chrono::milliseconds wait_limit) {
    if (!secrets) return;
    auto move = std::make_shared<const Move>(
        Move{&runtime, std::move(secrets), std::move(data_root), std::move(inflight), wait_limit});
    std::lock_guard l(held().mutex);
    held().move = std::move(move);
}

void start_held_legacy_entry_move() {
    Runtime* runtime = nullptr;
    {
        std::lock_guard l(held().mutex);
        if (!held().move) return;
        runtime = held().move->runtime;
    }
    // Taken on the lane, not here: a hospital password's call queued before this job runs the
    // pass first, and this job then finds nothing left.
    asio::post(runtime->lane(Lane::keychain), [] { move_held_legacy_entries_first(); });
}

void move_held_legacy_entries_first() {
    if (auto move = take_held()) run_move(move);
}

}  // namespace nuvak::hbys
