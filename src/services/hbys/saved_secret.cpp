#include "services/hbys/saved_secret.hpp"

#include <utility>

#include "services/hbys/hbys_accounts.hpp"

namespace nuvak::hbys {

Task<std::expected<std::optional<std::string>, KeychainError>> read_saved_secret(
    Runtime& runtime, std::shared_ptr<SecretStore> secrets, std::string account) {
    using Answer = std::expected<std::optional<std::string>, KeychainError>;
    // WORKAROUND(gcc12-coroutine): the coroutine lambda holds only a shared pointer.
    auto read = std::make_shared<std::pair<std::shared_ptr<SecretStore>, std::string>>(
        std::move(secrets), std::move(account));
    auto body = [read]() -> Task<Answer> {
        co_return read->first->get_password(kService, read->second);
    };
    auto op = asio::co_spawn(runtime.keychain_lane(), std::move(body), asio::use_awaitable);
    co_return co_await std::move(op);
}

}  // namespace nuvak::hbys
