// The cloud session store's commands: thin wrappers over CloudSessionStore.
#include "app/dispatcher.hpp"
#include "commands/commands.hpp"
#include "services/cloud_session.hpp"

namespace nuvak {

namespace cs = cloud_session;

namespace {

cs::CloudSessionStore store() { return cs::CloudSessionStore(cs::current_env()); }

CommandResult text_result(std::expected<void, std::string> r) {
    if (!r) return command_error(r.error());
    return json(nullptr);
}

}  // namespace

void register_cloud_commands(CommandRegistry& r) {
    r.add_record<cs::CachedProfile>("CachedProfile");
    r.add_record<cs::StoredAuthTokens>("StoredAuthTokens");

    r.add_sync("client_identity", {{"userId", "text?"}}, [](CommandContext&, Args& a) {
        return CommandResult(json(store().client_identity(a.get<std::optional<std::string>>("userId"))));
    });
    r.add_sync("cloud_add_known_email", {{"email", "text"}}, [](CommandContext&, Args& a) {
        return text_result(store().add_known_email(a.get<std::string>("email")));
    }, /*takes_state=*/true);
    r.add_sync("cloud_clear_last_user", {}, [](CommandContext&, Args&) {
        store().clear_last_user();
        return CommandResult(json(nullptr));
    }, /*takes_state=*/true);
    r.add_sync("cloud_clear_profile", {{"userId", "text"}}, [](CommandContext&, Args& a) {
        store().clear_profile(a.get<std::string>("userId"));
        return CommandResult(json(nullptr));
    }, /*takes_state=*/true);
    r.add_sync("cloud_clear_tokens", {{"userId", "text"}}, [](CommandContext&, Args& a) {
        return text_result(store().clear_tokens(a.get<std::string>("userId")));
    }, /*takes_state=*/true);
    r.add_sync("cloud_get_api_url", {}, [](CommandContext&, Args&) {
        return CommandResult(json(store().api_url()));
    }, /*takes_state=*/true);
    r.add_sync("cloud_get_known_emails", {}, [](CommandContext&, Args&) {
        return CommandResult(json(store().known_emails()));
    }, /*takes_state=*/true);
    r.add_sync("cloud_get_last_user", {}, [](CommandContext&, Args&) {
        auto user = store().last_user();
        return CommandResult(user ? json(*user) : json(nullptr));
    }, /*takes_state=*/true);
    r.add_sync("cloud_load_profile", {{"userId", "text"}}, [](CommandContext&, Args& a) {
        auto profile = store().load_profile(a.get<std::string>("userId"));
        return CommandResult(profile ? json(profile->to_json()) : json(nullptr));
    }, /*takes_state=*/true);
    r.add_sync("cloud_load_tokens", {{"userId", "text"}}, [](CommandContext&, Args& a) -> CommandResult {
        auto tokens = store().load_tokens(a.get<std::string>("userId"));
        if (!tokens) return std::unexpected(tokens.error().to_json());
        return *tokens ? json((*tokens)->to_json()) : json(nullptr);
    }, /*takes_state=*/true);
    r.add_sync("cloud_remember_last_user", {{"userId", "text"}}, [](CommandContext&, Args& a) {
        store().remember_last_user(a.get<std::string>("userId"));
        return CommandResult(json(nullptr));
    }, /*takes_state=*/true);
    r.add_sync("cloud_remove_known_email", {{"email", "text"}}, [](CommandContext&, Args& a) {
        return text_result(store().remove_known_email(a.get<std::string>("email")));
    }, /*takes_state=*/true);
    r.add_sync("cloud_save_profile", {{"userId", "text"}, {"profile", "CachedProfile"}},
               [](CommandContext&, Args& a) {
                   store().save_profile(a.get<std::string>("userId"), a.get<cs::CachedProfile>("profile"));
                   return CommandResult(json(nullptr));
               }, /*takes_state=*/true);
    r.add_sync("cloud_save_tokens", {{"userId", "text"}, {"tokens", "StoredAuthTokens"}},
               [](CommandContext&, Args& a) -> CommandResult {
                   auto saved = store().save_tokens(a.get<std::string>("userId"),
                                                    a.get<cs::StoredAuthTokens>("tokens"));
                   if (!saved) return std::unexpected(saved.error().to_json());
                   return json(nullptr);
               }, /*takes_state=*/true);
    r.add_sync("cloud_set_api_url", {{"url", "text"}}, [](CommandContext&, Args& a) {
        return text_result(store().set_api_url(a.get<std::string>("url")));
    }, /*takes_state=*/true);
}

}  // namespace nuvak
