// The cloud session store's commands: thin wrappers over CloudSessionStore, which is built anew
// for each call over the connections of the calling application.
#include "commands/cloud.hpp"

#include "commands/commands.hpp"

namespace nuvak {

namespace cs = cloud_session;

namespace {

inline constexpr Arg<std::string> kUserId{"userId"};
inline constexpr Arg<std::optional<std::string>> kMaybeUserId{"userId"};
inline constexpr Arg<std::string> kEmail{"email"};
inline constexpr Arg<std::string> kUrl{"url"};
inline constexpr Arg<cs::CachedProfile> kProfile{"profile"};
inline constexpr Arg<cs::StoredAuthTokens> kTokens{"tokens"};

CommandResult text_result(std::expected<void, std::string> r) {
    if (!r) return command_error(r.error());
    return json(nullptr);
}

CommandResult null_result() {
    return json(nullptr);
}

}  // namespace

void register_cloud_commands(CommandRegistry& r, CloudEnvFactory make_env,
                             InstallSecretSource install_secret) {
    // Each call gets a store over its own application's connections. Tokens and profiles are
    // sealed with the device key or still in the keychain of earlier versions: their commands
    // wait on it on the keychain lane; the settings ones stay on the command lane.
    using Body = std::function<CommandResult(cs::CloudSessionStore&, Args&)>;
    auto add = [&r, make_env](std::optional<Lane> lane, std::string name, std::vector<ArgSpec> args,
                              Body body) {
        auto run = [make_env, body = std::move(body)](StateContext& ctx, Args& a) {
            cs::CloudSessionStore store(make_env(ctx.state()));
            return body(store, a);
        };
        r.add_on(lane, std::move(name), std::move(args), std::move(run), TakesState::yes);
    };

    r.add_sync("client_identity", {kMaybeUserId},
               [install_secret = std::move(install_secret)](CommandContext&, Args& a) {
                   return CommandResult(json(cs::client_identity(install_secret, a[kMaybeUserId])));
               });
    add(std::nullopt, "cloud_add_known_email", {kEmail}, [](cs::CloudSessionStore& s, Args& a) {
        return text_result(s.add_known_email(a[kEmail]));
    });
    // The last user's commands write and read a plain file (see CloudSessionStore): on the
    // command lane, so the sign-in screen's first question never waits behind the keychain's
    // work of the start.
    add(std::nullopt, "cloud_clear_last_user", {}, [](cs::CloudSessionStore& s, Args&) {
        s.clear_last_user();
        return null_result();
    });
    add(Lane::keychain, "cloud_clear_profile", {kUserId},
        [](cs::CloudSessionStore& s, Args& a) -> CommandResult {
            auto cleared = s.clear_profile(a[kUserId]);
            if (!cleared) return std::unexpected(cleared.error().to_json());
            return json(nullptr);
        });
    add(Lane::keychain, "cloud_clear_tokens", {kUserId},
        [](cs::CloudSessionStore& s, Args& a) { return text_result(s.clear_tokens(a[kUserId])); });
    add(std::nullopt, "cloud_get_api_url", {},
        [](cs::CloudSessionStore& s, Args&) { return CommandResult(json(s.api_url())); });
    add(std::nullopt, "cloud_get_known_emails", {},
        [](cs::CloudSessionStore& s, Args&) { return CommandResult(json(s.known_emails())); });
    // Answered from the file at once; only the import of an earlier version's keychain entry
    // (once per installation) waits on the keychain lane.
    r.add_async(
        "cloud_get_last_user", {},
        [make_env](StateContext ctx, Args) -> Task<CommandResult> {
            auto answer = [](const std::optional<std::string>& user) {
                return CommandResult(user ? json(*user) : json(nullptr));
            };
            auto store = std::make_shared<cs::CloudSessionStore>(make_env(ctx.state()));
            auto on_file = store->last_user_on_file();
            if (!on_file.needs_keychain) co_return answer(on_file.user);
            // WORKAROUND(gcc12-coroutine): named values, no temporaries.
            auto import =
                ctx.runtime().on_lane(Lane::keychain, [store] { return store->last_user(); });
            auto user = co_await std::move(import);
            co_return answer(user);
        },
        TakesState::yes);
    add(Lane::keychain, "cloud_load_profile", {kUserId},
        [](cs::CloudSessionStore& s, Args& a) -> CommandResult {
            auto profile = s.load_profile(a[kUserId]);
            if (!profile) return std::unexpected(profile.error().to_json());
            return *profile ? ordered_json((*profile)->to_json()) : ordered_json(nullptr);
        });
    add(Lane::keychain, "cloud_load_tokens", {kUserId},
        [](cs::CloudSessionStore& s, Args& a) -> CommandResult {
            auto tokens = s.load_tokens(a[kUserId]);
            if (!tokens) return std::unexpected(tokens.error().to_json());
            return *tokens ? ordered_json((*tokens)->to_json()) : ordered_json(nullptr);
        });
    add(std::nullopt, "cloud_remember_last_user", {kUserId}, [](cs::CloudSessionStore& s, Args& a) {
        s.remember_last_user(a[kUserId]);
        return null_result();
    });
    add(std::nullopt, "cloud_remove_known_email", {kEmail}, [](cs::CloudSessionStore& s, Args& a) {
        return text_result(s.remove_known_email(a[kEmail]));
    });
    add(Lane::keychain, "cloud_save_profile", {kUserId, kProfile},
        [](cs::CloudSessionStore& s, Args& a) -> CommandResult {
            auto saved = s.save_profile(a[kUserId], a[kProfile]);
            if (!saved) return std::unexpected(saved.error().to_json());
            return json(nullptr);
        });
    add(Lane::keychain, "cloud_save_tokens", {kUserId, kTokens},
        [](cs::CloudSessionStore& s, Args& a) -> CommandResult {
            auto saved = s.save_tokens(a[kUserId], a[kTokens]);
            if (!saved) return std::unexpected(saved.error().to_json());
            return json(nullptr);
        });
    add(std::nullopt, "cloud_set_api_url", {kUrl},
        [](cs::CloudSessionStore& s, Args& a) { return text_result(s.set_api_url(a[kUrl])); });
}

void register_cloud_commands(CommandRegistry& r) {
    register_cloud_commands(r, cs::app_env, [] { return install_id::install_secret(); });
}

}  // namespace nuvak
