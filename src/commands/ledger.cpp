// Wallet ledger commands: thin wrappers over the ledger services. The database
// work of each call runs on the blocking pool (it holds the connection's mutex
// and touches the disk); failures answer the LedgerError display text.
#include <functional>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "core/window_rights.hpp"
#include "services/ledger/ledger_chain.hpp"
#include "services/ledger/ledger_entries.hpp"

namespace nuvak {

namespace {

// Command bodies carry the command's name; the services they call are named
// like them too.
namespace cmd {

inline constexpr Arg<std::vector<LedgerEntry>> kEntries{"entries"};
inline constexpr Arg<LedgerEntry> kEntry{"entry"};
inline constexpr Arg<std::string> kUserId{"userId"};
inline constexpr Arg<std::optional<std::string>> kMaybeUserId{"userId"};

using Work = std::function<std::expected<ordered_json, LedgerError>(LedgerDb&)>;

// The mirror holds every doctor's entries of this computer: a call reaches only the entries of the
// doctor bound at its arrival, and with nobody bound it touches nothing.
std::expected<std::string, std::string> bound_doctor(const CommandContext& ctx,
                                                     const std::optional<std::string>& named) {
    if (!ctx.doctor.user) return std::unexpected(std::string(ledger_text::kNoDoctor));
    if (named && *named != *ctx.doctor.user)
        return std::unexpected(std::string(WindowRights::kOtherDoctor));
    return *ctx.doctor.user;
}

// Runs the database work off the task threads and answers its value or its error's text. On the
// storage lane: after the device key's late start-up step, which may move the ledger to its file.
Task<CommandResult> on_ledger(StateContext ctx, Work work) {
    std::shared_ptr<LedgerDb> db = ctx.state().ledger;
    if (!db) throw std::logic_error("ledger not opened");
    auto run = [db = std::move(db), work = std::move(work)] {
        auto op = db->operation();
        return work(*db);
    };
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    auto result = co_await ctx.handle().runtime().on_lane(Lane::storage, std::move(run));
    if (!result) co_return command_error(result.error().display());
    co_return std::move(*result);
}

// The value of a service result as the answer's JSON.
template <class T, class F>
std::expected<ordered_json, LedgerError> answer(LedgerResult<T> r, F to_json) {
    if (!r) return std::unexpected(std::move(r.error()));
    if constexpr (std::is_void_v<T>)
        return to_json();
    else
        return to_json(*r);
}

Task<CommandResult> ledger_append(StateContext ctx, Args a) {
    auto doctor = bound_doctor(ctx, std::nullopt);
    if (!doctor) co_return command_error(doctor.error());
    auto entries = a.take(kEntries);
    // One entry of another doctor refuses the whole call: nothing is stored.
    for (const auto& e : entries)
        if (e.user_id != *doctor) co_return command_error(std::string(WindowRights::kOtherDoctor));
    if (entries.empty()) co_return json(0);  // nothing to store: the database is not touched
    Work work = [entries = std::move(entries)](LedgerDb& db) {
        return answer(nuvak::append_ledger_entries(db, entries),
                      [](std::uint64_t n) { return json(n); });
    };
    co_return co_await on_ledger(ctx, std::move(work));
}

Task<CommandResult> ledger_update_status(StateContext ctx, Args a) {
    auto entry = a.take(kEntry);
    auto doctor = bound_doctor(ctx, entry.user_id);
    if (!doctor) co_return command_error(doctor.error());
    // The service matches the id and the doctor both: an id of another doctor's entry changes
    // nothing.
    Work work = [entry = std::move(entry)](LedgerDb& db) {
        return answer(nuvak::update_ledger_status(db, entry), [] { return json(nullptr); });
    };
    co_return co_await on_ledger(ctx, std::move(work));
}

// The storage lane reads the entries and is free again; their answer (25 MB for a mirror of 100,000
// entries) is built on the blocking pool, where it holds no lane and no other window's call.
Task<CommandResult> ledger_list(StateContext ctx, Args a) {
    auto doctor = bound_doctor(ctx, a.take(kMaybeUserId));
    if (!doctor) co_return command_error(doctor.error());
    std::shared_ptr<LedgerDb> db = ctx.state().ledger;
    if (!db) throw std::logic_error("ledger not opened");
    auto read = [db = std::move(db), user = std::optional<std::string>(std::move(*doctor))] {
        auto op = db->operation();
        return nuvak::list_ledger_entries(*db, user);
    };
    auto& runtime = ctx.handle().runtime();
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    auto entries = co_await runtime.on_lane(Lane::storage, std::move(read));
    if (!entries) co_return command_error(entries.error().display());
    auto build = [entries = std::move(*entries)] {
        ordered_json out = ordered_json::array();
        for (const auto& e : entries) out.push_back(e.to_json());
        return out;
    };
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    auto out = co_await runtime.blocking(std::move(build));
    co_return std::move(out);
}

Task<CommandResult> ledger_reset(StateContext ctx, Args a) {
    auto doctor = bound_doctor(ctx, a.take(kMaybeUserId));
    if (!doctor) co_return command_error(doctor.error());
    Work work = [user = std::move(*doctor)](LedgerDb& db) {
        return answer(nuvak::reset_ledger(db, user),
                      [](const std::optional<std::filesystem::path>& archive) {
                          return archive ? json(archive->string()) : json(nullptr);
                      });
    };
    co_return co_await on_ledger(ctx, std::move(work));
}

Task<CommandResult> ledger_balance(StateContext ctx, Args a) {
    auto doctor = bound_doctor(ctx, a.take(kUserId));
    if (!doctor) co_return command_error(doctor.error());
    Work work = [user = std::move(*doctor)](LedgerDb& db) {
        return answer(nuvak::ledger_balance(db, user),
                      [](std::int64_t minor) { return json(minor); });
    };
    co_return co_await on_ledger(ctx, std::move(work));
}

Task<CommandResult> ledger_last_synced_at(StateContext ctx, Args a) {
    auto doctor = bound_doctor(ctx, a.take(kMaybeUserId));
    if (!doctor) co_return command_error(doctor.error());
    Work work = [user = std::move(*doctor)](LedgerDb& db) {
        return answer(
            nuvak::ledger_last_synced_at(db, user),
            [](const std::optional<std::string>& at) { return at ? json(*at) : json(nullptr); });
    };
    co_return co_await on_ledger(ctx, std::move(work));
}

Task<CommandResult> ledger_verify(StateContext ctx, Args a) {
    auto doctor = bound_doctor(ctx, a.take(kMaybeUserId));
    if (!doctor) co_return command_error(doctor.error());
    Work work = [user = std::move(*doctor)](LedgerDb& db) {
        return answer(nuvak::verify_ledger_chain(db, user),
                      [](const LedgerVerification& v) { return v.to_json(); });
    };
    co_return co_await on_ledger(ctx, std::move(work));
}

}  // namespace cmd

}  // namespace

void register_ledger_commands(CommandRegistry& r) {
    r.add_async("ledger_append", {cmd::kEntries}, cmd::ledger_append, TakesState::yes);
    r.add_async("ledger_balance", {cmd::kUserId}, cmd::ledger_balance, TakesState::yes);
    r.add_async("ledger_last_synced_at", {cmd::kMaybeUserId}, cmd::ledger_last_synced_at,
                TakesState::yes);
    r.add_async("ledger_list", {cmd::kMaybeUserId}, cmd::ledger_list, TakesState::yes);
    r.add_async("ledger_reset", {cmd::kMaybeUserId}, cmd::ledger_reset, TakesState::yes);
    r.add_async("ledger_update_status", {cmd::kEntry}, cmd::ledger_update_status, TakesState::yes);
    r.add_async("ledger_verify", {cmd::kMaybeUserId}, cmd::ledger_verify, TakesState::yes);
}

}  // namespace nuvak
