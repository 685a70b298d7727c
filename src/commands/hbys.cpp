// HBYS accounts (profiles, saved passwords, the active account) and the HBYS session commands:
// thin wrappers over the account store of the doctor the call was made for and the session
// operations.
#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/doctor.hpp"
#include "core/state.hpp"
#include "platform/keychain.hpp"
#include "services/hbys/hbys_accounts.hpp"
#include "services/hbys/hbys_session.hpp"
#include "services/hbys/legacy_entries.hpp"
#include "services/settings/config.hpp"
#include "services/storage/storage_paths.hpp"

namespace nuvak {

namespace {

using hbys::HbysAccount;
using hbys::HbysAccountStore;
using hbys::SilentLoginPayload;

inline constexpr Arg<HbysAccount> kAccount{"account"};
inline constexpr Arg<std::optional<std::string>> kPassword{"password"};
inline constexpr Arg<std::string> kUsername{"username"};
inline constexpr Arg<std::string> kAccountId{"accountId"};
inline constexpr Arg<std::optional<SilentLoginPayload>> kSilentLogin{"silentLogin"};
inline constexpr Arg<std::string> kUrl{"url"};
inline constexpr Arg<std::optional<std::string>> kSuccessSelector{"successSelector"};

// The signed-in doctor's own accounts and keychain entries; none with nobody signed in, who has
// no accounts and no saved passwords. The application always has a keychain. On the keychain
// lane: the passwords of earlier versions are moved to their doctors first, if that move still
// waits for the window's first paint.
std::expected<std::optional<HbysAccountStore>, std::string> account_store(StateContext& ctx) {
    hbys::move_held_legacy_entries_first();
    auto& secrets = ctx.state().secret_store;
    if (!secrets)
        return std::unexpected(std::string(hbys::text::kKeychainPrefix) +
                               KeychainError::other("keychain yok").display());
    if (!ctx.doctor.user) return std::nullopt;
    return HbysAccountStore(storage::user_dir(*ctx.doctor.user), *ctx.doctor.user, *secrets);
}

// The store a change of accounts writes to: the accounts file is the signed-in doctor's, and with
// nobody signed in it would land in the data root that the next doctor inherits.
std::expected<HbysAccountStore, std::string> writable_account_store(StateContext& ctx) {
    if (auto doctor = storage::require_user(ctx.doctor.user); !doctor)
        return std::unexpected(doctor.error());
    auto store = account_store(ctx);
    if (!store) return std::unexpected(store.error());
    if (!*store) return std::unexpected(std::string(doctor::kNoDoctor));
    return std::move(**store);
}

CommandResult done(std::expected<void, std::string> r) {
    if (!r) return command_error(r.error());
    return json(nullptr);
}

CommandResult hbys_accounts_list(StateContext& ctx, Args&) {
    auto store = account_store(ctx);
    // Listing never fails: no keychain, no saved passwords; nobody signed in, no accounts.
    if (!store || !*store) return json::array();
    return (*store)->list();
}

CommandResult hbys_accounts_save(StateContext& ctx, Args& a) {
    auto store = writable_account_store(ctx);
    if (!store) return command_error(store.error());
    return done(store->save(a[kAccount], a[kPassword]));
}

CommandResult hbys_accounts_remove(StateContext& ctx, Args& a) {
    auto store = writable_account_store(ctx);
    if (!store) return command_error(store.error());
    return done(store->remove(a[kUsername]));
}

CommandResult hbys_delete_credentials(StateContext& ctx, Args&) {
    auto store = writable_account_store(ctx);
    if (!store) return command_error(store.error());
    return done(store->delete_credentials());
}

CommandResult hbys_get_credentials_info(StateContext& ctx, Args&) {
    auto store = account_store(ctx);
    if (!store) return command_error(store.error());
    if (!*store) return json{{"hasSaved", false}, {"username", nullptr}};
    auto info = (*store)->credentials_info();
    if (!info) return command_error(info.error());
    return json{{"hasSaved", info->has_saved},
                {"username", info->username ? json(*info->username) : json(nullptr)}};
}

CommandResult hbys_credentials_for_engine(StateContext& ctx, Args&) {
    auto store = account_store(ctx);
    if (!store) return command_error(store.error());
    if (!*store) return json(nullptr);
    auto name = (*store)->credentials_for_engine();
    if (!name) return command_error(name.error());
    return *name ? json(**name) : json(nullptr);
}

std::string configured_hbys_url(StateContext& ctx) {
    return hbys_address(ctx.state().config);
}

// What a session command reaches, bound to the doctor the call was made for.
hbys::SessionDeps session_deps(const StateContext& ctx) {
    return hbys::SessionDeps{ctx.state().sidecar, ctx.state().secret_store, &ctx.handle().runtime(),
                             ctx.state().hbys_sessions, ctx.doctor};
}

CommandResult yes_or_error(std::expected<bool, std::string> r) {
    if (!r) return command_error(std::move(r.error()));
    return json(*r);
}

// WORKAROUND(gcc12-coroutine): named values, no temporaries.
Task<CommandResult> auth_attach(StateContext ctx, Args a) {
    auto deps = session_deps(ctx);
    auto account_id = a.take(kAccountId);
    auto url = configured_hbys_url(ctx);
    auto login = a.take(kSilentLogin);
    auto result = co_await hbys::attach(std::move(deps), std::move(account_id), std::move(url),
                                        std::move(login));
    co_return result.to_json();
}

Task<CommandResult> auth_attach_target(StateContext ctx, Args a) {
    auto deps = session_deps(ctx);
    auto account_id = a.take(kAccountId);
    auto url = a.take(kUrl);
    auto selector = a.take(kSuccessSelector);
    auto result = co_await hbys::attach_target(std::move(deps), std::move(account_id),
                                               std::move(url), std::move(selector));
    co_return result.to_json();
}

Task<CommandResult> auth_authorize(StateContext ctx, Args a) {
    auto deps = session_deps(ctx);
    auto account_id = a.take(kAccountId);
    co_return yes_or_error(co_await hbys::authorize(std::move(deps), std::move(account_id)));
}

Task<CommandResult> auth_check_session(StateContext ctx, Args a) {
    auto deps = session_deps(ctx);
    auto account_id = a.take(kAccountId);
    co_return yes_or_error(co_await hbys::check_session(std::move(deps), std::move(account_id)));
}

Task<CommandResult> auth_logout(StateContext ctx, Args a) {
    auto deps = session_deps(ctx);
    auto account_id = a.take(kAccountId);
    co_await hbys::logout(std::move(deps), std::move(account_id));
    co_return json(nullptr);
}

}  // namespace

void register_hbys_commands(CommandRegistry& r) {
    const auto yes = TakesState::yes;
    // Saved passwords live in the keychain: these wait on it on the keychain lane.
    r.add_on(Lane::keychain, "hbys_accounts_list", {}, hbys_accounts_list, yes);
    r.add_on(Lane::keychain, "hbys_accounts_remove", {kUsername}, hbys_accounts_remove, yes);
    r.add_on(Lane::keychain, "hbys_accounts_save", {kAccount, kPassword}, hbys_accounts_save, yes);
    r.add_on(Lane::keychain, "hbys_credentials_for_engine", {}, hbys_credentials_for_engine, yes);
    r.add_on(Lane::keychain, "hbys_delete_credentials", {}, hbys_delete_credentials, yes);
    r.add_on(Lane::keychain, "hbys_get_credentials_info", {}, hbys_get_credentials_info, yes);

    r.add_async("auth_attach", {kAccountId, kSilentLogin}, auth_attach, yes);
    r.add_async("auth_attach_target", {kAccountId, kUrl, kSuccessSelector}, auth_attach_target,
                yes);
    r.add_async("auth_authorize", {kAccountId}, auth_authorize, yes);
    r.add_async("auth_check_session", {kAccountId}, auth_check_session, yes);
    r.add_async("auth_logout", {kAccountId}, auth_logout, yes);
}

}  // namespace nuvak
