#include "app/key_startup.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>

#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "services/keys/keyring.hpp"
#include "services/keys/master_key.hpp"
#include "services/ledger/ledger_db.hpp"
#include "services/settings/config.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace nuvak::startup {

namespace fs = std::filesystem;
using namespace key_startup_text;

namespace {
constexpr std::string_view kLogRoot = "nuvak_lib";
constexpr std::string_view kLogConfig = "nuvak_lib::services::config";
}  // namespace

std::shared_ptr<SecretStore> install_secret_store(std::shared_ptr<SecretStore> store) {
    crypto::init_keyring(store);
    return store;
}

void migrate_legacy_hbys_accounts(SecretStore& store, const fs::path& config_path) {
    std::error_code ec;
    (void)fs::status(config_path, ec);
    if (ec) return;
    std::ifstream in(config_path, std::ios::binary);
    if (!in) return;
    std::stringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return;
    json root = json::parse(buf.str(), nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded() || !root.is_object()) return;
    auto hbys = root.find("hbys");
    if (hbys == root.end() || !hbys->is_object()) return;

    if (auto accounts = hbys->find("accounts"); accounts != hbys->end() && accounts->is_array()) {
        for (const auto& account : *accounts) {
            if (!account.is_object()) continue;
            auto id = account.find("id");
            if (id == account.end() || !id->is_string()) continue;
            (void)store.delete_password(kHbysService, id->get_ref<const std::string&>());
        }
    }
    const bool removed_accounts = hbys->erase("accounts") > 0;
    const bool removed_active = hbys->erase("activeAccountId") > 0;
    if (!removed_accounts && !removed_active) return;
    // json keeps members sorted by key at every level, as the file is written.
    (void)util::write_file_atomic(config_path, util::dump_safe(root, 2));
}

SmtpMigration migrate_smtp_password(SecretStore& store, const std::string& username,
                                    const std::string& password,
                                    const std::function<void()>& clear_and_save) {
    if (password.empty() || username.empty()) return SmtpMigration::NothingToDo;
    auto r = store.set_password(kEmailService, username, password);
    if (!r) {
        log::error(kLogConfig, "[migration] email password keychain'e taşınamadı: {}",
                   r.error().display());
        return SmtpMigration::Failed;
    }
    clear_and_save();
    log::info(kLogConfig, "[migration] email SMTP password keychain'e taşındı: {}", username);
    return SmtpMigration::Moved;
}

CanaryCheck check_default_canary() {
    crypto::ensure_credentials_dir();
    const fs::path path = crypto::canary_path(std::nullopt);
    std::error_code ec;
    const bool present = fs::exists(fs::status(path, ec)) && !ec;

    std::expected<void, crypto::CryptoError> result;
    if (present) {
        auto v = crypto::verify_canary(std::nullopt);
        if (!v) result = std::unexpected(v.error());
    } else {
        auto key = crypto::get_master_key(std::nullopt);
        if (!key)
            result = std::unexpected(key.error());
        else
            result = crypto::write_canary(path, *key);
    }

    if (result) {
        log::info(kLogRoot, "{}", kCanaryOk);
        return CanaryCheck::Ok;
    }
    if (result.error().kind == crypto::CryptoError::Kind::CanaryMismatch) {
        log::warn(kLogRoot, "{}", kCanaryMismatchWarn);
        return CanaryCheck::Mismatch;
    }
    log::warn(kLogRoot, "[crypto] canary check err (devam): {}", result.error().display());
    return CanaryCheck::Error;
}

bool device_key_in_files() {
    const auto paths = crypto::key_file_paths(std::nullopt);
    return crypto::read_key_file(paths.primary).has_value() ||
           crypto::read_key_file(paths.backup).has_value();
}

namespace {

std::atomic<bool> g_device_key_stopped{false};

struct DeviceKeySteps {
    AppHandle* app;
    std::shared_ptr<LedgerDb> ledger;
    std::shared_ptr<KeychainInflight> inflight;
};

void post_device_key_try(std::shared_ptr<const DeviceKeySteps> steps);

// Runs on the keychain lane.
void device_key_try(const std::shared_ptr<const DeviceKeySteps>& steps) {
    const std::string entry =
        std::string(crypto::kMasterService) + "/" + crypto::keychain_account(std::nullopt);
    const auto check = check_default_canary();
    if (check == CanaryCheck::Mismatch) {
        g_device_key_stopped = true;
        std::fputs(canary_mismatch_explanation().c_str(), stderr);
        steps->app->exit(2);
        return;
    }
    if (check == CanaryCheck::Error) {
        if (steps->inflight && steps->inflight->quitting()) return;
        // Still in flight: the keychain has not answered (or another call holds the entry).
        if (steps->inflight && steps->inflight->contains(entry)) {
            steps->inflight->when_free(entry, [steps] { post_device_key_try(steps); });
            return;
        }
        // It does not answer at all: tried again once it does.
        if (steps->inflight && steps->inflight->silent()) {
            steps->inflight->when_answering([steps] { post_device_key_try(steps); });
            return;
        }
        // Its answer was a refusal: the ledger stays in memory for this session.
        log::error(kLogRoot, "{}", ledger_text::kUnavailable);
        return;
    }
    auto& ledger = steps->ledger;
    if (!ledger) return;
    {
        auto op = ledger->operation();
        if (!ledger->in_memory()) return;
    }
    auto path = ledger_db_path();
    auto key = crypto::default_master_key();
    if (!path || !key) {
        log::error(kLogRoot, "{}", ledger_text::kUnavailable);
        return;
    }
    if (auto moved = ledger->move_to_file(path->string(), *key); !moved) {
        log::error(kLogRoot, "[ledger] open failed: {}; in-memory fallback",
                   moved.error().display());
        return;
    }
    log::info(kLogRoot, "{}", ledger_text::kMovedToFile);
}

void post_device_key_try(std::shared_ptr<const DeviceKeySteps> steps) {
    auto& lane = steps->app->runtime().lane(Lane::keychain);
    asio::post(lane, [steps = std::move(steps)] {
        try {
            device_key_try(steps);
        } catch (const std::exception& e) {
            log::error(kLogRoot, "[crypto] cihaz anahtarı adımı beklenmedik hatayla bitti: {}",
                       e.what());
        }
    });
}

}  // namespace

void start_device_key_steps(AppHandle& app, std::shared_ptr<LedgerDb> ledger,
                            std::shared_ptr<KeychainInflight> inflight,
                            std::chrono::milliseconds answer_limit) {
    // The ledger's own commands sent at the start wait for the first try, so that they reach its
    // file when the keychain answers: a silent keychain holds them only until its silence is
    // found (the answer limit), one that answers its question but leaves the call waiting (a
    // permission window) only the answer limit after that, and the program's end never (the
    // first try then ends at once). A later try, once the keychain answers again, holds no
    // storage work.
    auto first_done = std::make_shared<std::promise<void>>();
    auto barrier = [done = first_done->get_future().share(), inflight, answer_limit,
                    begun = std::chrono::steady_clock::now()] {
        while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (!inflight) continue;
            if (inflight->quitting()) return;
            const auto heard = inflight->last_heard();
            if (heard && *heard >= begun &&
                std::chrono::steady_clock::now() - *heard >= answer_limit)
                return;
        }
    };
    asio::post(app.runtime().lane(Lane::storage), std::move(barrier));
    auto steps = std::make_shared<const DeviceKeySteps>(
        DeviceKeySteps{&app, std::move(ledger), std::move(inflight)});
    asio::post(app.runtime().lane(Lane::keychain), [steps, first_done] {
        try {
            device_key_try(steps);
        } catch (const std::exception& e) {
            log::error(kLogRoot, "[crypto] cihaz anahtarı adımı beklenmedik hatayla bitti: {}",
                       e.what());
        }
        first_done->set_value();
    });
}

namespace {

struct SmtpMove {
    AppHandle* app;
    std::shared_ptr<ConfigState> config;
    std::shared_ptr<SecretStore> store;
    std::shared_ptr<KeychainInflight> inflight;
};

void post_smtp_move(std::shared_ptr<const SmtpMove> move);

// Runs on the keychain lane. The settings lock is held to read and to clear, never across the
// keychain's call: the settings commands do not wait on the keychain.
void smtp_move_try(const std::shared_ptr<const SmtpMove>& move) {
    ConfigState& config = *move->config;
    std::string username, password;
    {
        std::lock_guard lock(config.mutex);
        username = config.record.email.username;
        password = config.record.email.password;
    }
    const auto moved = migrate_smtp_password(*move->store, username, password, [&] {
        std::lock_guard lock(config.mutex);
        // Changed while the keychain was asked: what the settings hold now is theirs.
        if (config.record.email.username != username || config.record.email.password != password)
            return;
        config.record.email.password.clear();
        (void)save_config_locked(config);
    });
    crypto::wipe_string(password);
    // A keychain that does not answer: moved once it does, else at the next start.
    if (moved == SmtpMigration::Failed && move->inflight && move->inflight->silent())
        move->inflight->when_answering([move] { post_smtp_move(move); });
}

void post_smtp_move(std::shared_ptr<const SmtpMove> move) {
    auto& lane = move->app->runtime().lane(Lane::keychain);
    asio::post(lane, [move = std::move(move)] {
        try {
            smtp_move_try(move);
        } catch (const std::exception& e) {
            log::error(kLogConfig, "[migration] email password taşınırken beklenmedik hata: {}",
                       e.what());
        }
    });
}

}  // namespace

void start_smtp_move(AppHandle& app, std::shared_ptr<ConfigState> config,
                     std::shared_ptr<SecretStore> store,
                     std::shared_ptr<KeychainInflight> inflight) {
    if (!config || !store) return;
    post_smtp_move(std::make_shared<const SmtpMove>(
        SmtpMove{&app, std::move(config), std::move(store), std::move(inflight)}));
}

bool device_key_stopped() {
    return g_device_key_stopped.load();
}

std::string canary_mismatch_explanation() {
    return fmt::format(
        "Nuvak başlatılmadı: cihazın master key'i verilerle uyuşmuyor (canary doğrulanamadı). "
        "Hasta verileri sağlam; hiçbir şey silinmedi veya değiştirilmedi. Sistemin keychain'indeki "
        "\"nuvak.master\" kaydını kontrol edin ya da anahtarı {} klasöründeki anahtar "
        "dosyalarından "
        "(.master-default.primary, .master-default.backup) geri yükleyin.",
        crypto::credentials_dir().string());
}

}  // namespace nuvak::startup
