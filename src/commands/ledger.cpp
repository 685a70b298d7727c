// Wallet ledger commands: thin wrappers over the ledger services. The database work of each call
// runs on the blocking pool (it holds the connection's mutex and touches the disk); failures
// answer the LedgerError display text.
#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "commands/commands.hpp"
#include "services/cloud/ledger_chain.hpp"
#include "services/cloud/ledger_entries.hpp"

namespace nuvak {

namespace {

// Command bodies carry the command's name; the services they call are named like them too.
namespace cmd {

// Runs `work` (answering LedgerResult<T>) off the task threads and maps it to the answer.
template <class F, class ToJson>
Task<CommandResult> on_ledger(CommandContext ctx, F work, ToJson to_json) {
    std::shared_ptr<LedgerDb> db = ctx.state().ledger;
    if (!db) throw std::logic_error("ledger not opened");
    auto result = co_await ctx.handle().runtime().blocking(
        [db, work = std::move(work)]() mutable { return work(*db); });
    if (!result) co_return command_error(result.error().display());
    if constexpr (std::is_void_v<typename decltype(result)::value_type>)
        co_return to_json();
    else
        co_return to_json(*result);
}

Task<CommandResult> ledger_append(CommandContext ctx, Args a) {
    auto entries = a.take<std::vector<LedgerEntry>>("entries");
    if (entries.empty()) co_return json(0);  // nothing to store: the database is not touched
    co_return co_await on_ledger(
        ctx,
        [entries = std::move(entries)](LedgerDb& db) {
            return nuvak::append_ledger_entries(db, entries);
        },
        [](std::uint64_t n) { return json(n); });
}

Task<CommandResult> ledger_update_status(CommandContext ctx, Args a) {
    auto entry = a.take<LedgerEntry>("entry");
    co_return co_await on_ledger(
        ctx,
        [entry = std::move(entry)](LedgerDb& db) { return nuvak::update_ledger_status(db, entry); },
        [] { return json(nullptr); });
}

Task<CommandResult> ledger_list(CommandContext ctx, Args a) {
    auto user = a.take<std::optional<std::string>>("userId");
    co_return co_await on_ledger(
        ctx,
        [user = std::move(user)](LedgerDb& db) { return nuvak::list_ledger_entries(db, user); },
        [](const std::vector<LedgerEntry>& entries) {
            json out = json::array();
            for (const auto& e : entries) out.push_back(json(e.to_json()));
            return out;
        });
}

Task<CommandResult> ledger_reset(CommandContext ctx, Args) {
    co_return co_await on_ledger(
        ctx, [](LedgerDb& db) { return nuvak::reset_ledger(db); },
        [](const std::optional<std::filesystem::path>& archive) {
            return archive ? json(archive->string()) : json(nullptr);
        });
}

Task<CommandResult> ledger_balance(CommandContext ctx, Args a) {
    auto user = a.take<std::string>("userId");
    co_return co_await on_ledger(
        ctx, [user = std::move(user)](LedgerDb& db) { return nuvak::ledger_balance(db, user); },
        [](std::int64_t minor) { return json(minor); });
}

Task<CommandResult> ledger_last_synced_at(CommandContext ctx, Args a) {
    auto user = a.take<std::optional<std::string>>("userId");
    co_return co_await on_ledger(
        ctx,
        [user = std::move(user)](LedgerDb& db) { return nuvak::ledger_last_synced_at(db, user); },
        [](const std::optional<std::string>& at) { return at ? json(*at) : json(nullptr); });
}

Task<CommandResult> ledger_verify(CommandContext ctx, Args a) {
    auto user = a.take<std::optional<std::string>>("userId");
    co_return co_await on_ledger(
        ctx,
        [user = std::move(user)](LedgerDb& db) { return nuvak::verify_ledger_chain(db, user); },
        [](const LedgerVerification& v) { return json(v.to_json()); });
}

}  // namespace cmd

}  // namespace

void register_ledger_commands(CommandRegistry& r) {
    r.add_record<LedgerEntry>(std::string(LedgerEntry::kRecordName));
    r.add_async("ledger_append", {{"entries", "list<LedgerEntry>"}}, cmd::ledger_append, true);
    r.add_async("ledger_balance", {{"userId", "text"}}, cmd::ledger_balance, true);
    r.add_async("ledger_last_synced_at", {{"userId", "text?"}}, cmd::ledger_last_synced_at, true);
    r.add_async("ledger_list", {{"userId", "text?"}}, cmd::ledger_list, true);
    r.add_async("ledger_reset", {}, cmd::ledger_reset, true);
    r.add_async("ledger_update_status", {{"entry", "LedgerEntry"}}, cmd::ledger_update_status,
                true);
    r.add_async("ledger_verify", {{"userId", "text?"}}, cmd::ledger_verify, true);
}

}  // namespace nuvak
