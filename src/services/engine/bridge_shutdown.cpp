/*
 * Keeps track, per asio execution context, of the engine's input writers, its pending-reply tables
 * and its line-reading threads, so that shutdown of that context can detach them in order.
 * Registrations arrive through the three watch overloads, and shutdown empties all lists under one
 * lock before working outside it: it stops the readers, has the inputs leave the runtime, then
 * abandons the pending replies that run on this context.
 */
#include "services/engine/bridge_shutdown.hpp"

#include <algorithm>

#include "services/engine/engine_reply.hpp"
#include "services/engine/engine_stdin.hpp"
#include "services/engine/line_thread.hpp"

namespace nuvak {

namespace {

// Adds `item` unless it is there already; forgets the ones that are gone.
template <class T>
void keep(std::vector<std::weak_ptr<T>>& items, std::weak_ptr<T> item) {
    std::erase_if(items, [](const std::weak_ptr<T>& w) { return w.expired(); });
    auto same = [&item](const std::weak_ptr<T>& w) {
        // Two weak pointers are the same registration when neither orders before the other, that
        // is, when they share one control block.
        return !w.owner_before(item) && !item.owner_before(w);
    };
    if (std::none_of(items.begin(), items.end(), same)) items.push_back(std::move(item));
}

}  // namespace

BridgeShutdown::BridgeShutdown(asio::execution_context& context) : service(context) {}

BridgeShutdown& BridgeShutdown::of(const asio::any_io_executor& ex) {
    // use_service creates the service on first use, so every executor of one context reaches the
    // same instance.
    return asio::use_service<BridgeShutdown>(asio::query(ex, asio::execution::context));
}

void BridgeShutdown::watch(std::weak_ptr<EngineStdin> input) {
    std::lock_guard l(mutex_);
    keep(inputs_, std::move(input));
}

void BridgeShutdown::watch(std::weak_ptr<PendingTable> table) {
    std::lock_guard l(mutex_);
    keep(tables_, std::move(table));
}

void BridgeShutdown::watch(std::shared_ptr<process::LineThread> reader) {
    std::vector<std::shared_ptr<process::LineThread>> finished;
    {
        std::lock_guard l(mutex_);
        for (auto it = readers_.begin(); it != readers_.end();) {
            if ((*it)->finished()) {
                // Finished readers are moved out of the list so that the list holds no reference
                // to them once the lock is released.
                finished.push_back(std::move(*it));
                it = readers_.erase(it);
            } else {
                ++it;
            }
        }
        readers_.push_back(std::move(reader));
    }
    // Joined outside the lock; their threads have done their work.
}

void BridgeShutdown::shutdown() {
    std::vector<std::weak_ptr<EngineStdin>> inputs;
    std::vector<std::weak_ptr<PendingTable>> tables;
    std::vector<std::shared_ptr<process::LineThread>> readers;
    {
        std::lock_guard l(mutex_);
        // Swapping empties the members under the lock, so watch calls made during shutdown start
        // fresh lists and the work below runs without the mutex held.
        inputs.swap(inputs_);
        tables.swap(tables_);
        readers.swap(readers_);
    }
    // Every reader is woken first and then waited for: none hands the runtime anything after
    // this, and the requests it would have answered are abandoned below.
    for (auto& reader : readers) reader->stop();
    readers.clear();
    for (auto& weak : inputs)
        if (auto input = weak.lock()) input->leave_runtime();
    for (auto& weak : tables) {
        auto table = weak.lock();
        if (!table) continue;
        std::vector<std::shared_ptr<PendingReply>> ended;
        {
            auto l = table->lock();
            for (auto it = l->begin(); it != l->end();) {
                // Only replies bound to this service's context are taken out; entries for other
                // contexts stay in the table.
                if (it->second.reply->runs_on(context())) {
                    ended.push_back(std::move(it->second.reply));
                    it = l->erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Abandoned after the table lock is released, so that nothing run by abandon() is done
        // while the table is locked.
        for (auto& reply : ended) reply->abandon();
    }
}

}  // namespace nuvak
