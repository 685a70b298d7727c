// Wallet entries for ledger tests and benchmarks: plain entries, and chains whose hashes link the
// way the cloud links them.
#pragma once

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "services/ledger/ledger_chain.hpp"
#include "services/ledger/ledger_entries.hpp"

namespace nuvak::testing {

// A fixed key for sealing in tests.
inline crypto::SecretBytes ledger_test_key(std::uint8_t fill = 7) {
    return crypto::SecretBytes(crypto::Bytes(crypto::kKeyLen, fill));
}

inline LedgerEntry ledger_entry(std::string id, std::string user = "u1",
                                std::int64_t amount = 10000) {
    LedgerEntry e;
    e.id = std::move(id);
    e.user_id = std::move(user);
    e.kind = "topup";
    e.amount_minor = amount;
    e.balance_after_minor = amount;
    e.status = "confirmed";
    e.source = "iban";
    e.prev_hash = std::string(kChainStart);
    e.hash = "h-" + e.id;
    e.signature = "sig-" + e.id;
    e.created_at = "2024-01-31T08:05:09.042Z";
    return e;
}

// The members of an entry that its hash covers.
inline ChainContent chain_content(const LedgerEntry& e) {
    ChainContent c;
    c.id = e.id;
    c.user_id = e.user_id;
    c.kind = e.kind;
    c.amount_minor = e.amount_minor;
    c.source = e.source;
    c.prev_hash = e.prev_hash;
    c.created_at = e.created_at;
    c.action_id = e.action_id;
    c.admin_user_id = e.admin_user_id;
    c.app_id = e.app_id;
    c.attachment_ids = e.attachment_ids;
    c.expires_at = e.expires_at;
    c.iban_reference = e.iban_reference;
    c.idempotency_key = e.idempotency_key;
    c.note = e.note;
    c.pricing_version = e.pricing_version;
    c.refund_of_entry_id = e.refund_of_entry_id;
    c.reverses_entry_id = e.reverses_entry_id;
    return c;
}

// Sets prev_hash and hash of each entry so that every user's entries form a chain of their own,
// continuing from `last` (hash of each user's newest earlier entry; empty = chain start).
inline void link_chain(std::vector<LedgerEntry>& entries,
                       std::map<std::string, std::string>* last = nullptr) {
    std::map<std::string, std::string> local;
    auto& prev = last ? *last : local;
    for (auto& e : entries) {
        auto it = prev.find(e.user_id);
        e.prev_hash = it == prev.end() ? std::string(kChainStart) : it->second;
        e.hash = entry_hash(chain_content(e));
        prev[e.user_id] = e.hash;
    }
}

// `n` linked entries of one user with ids "<prefix>1".."<prefix>n", every optional member of the
// chain content filled in on every second entry.
inline std::vector<LedgerEntry> ledger_chain(int n, const std::string& user = "u1",
                                             const std::string& prefix = "e", int first = 1) {
    std::vector<LedgerEntry> out;
    for (int i = first; i < first + n; ++i) {
        auto e = ledger_entry(fmt::format("{}{}", prefix, i), user, 1000 * i - 150);
        e.created_at = fmt::format("2024-02-01T10:{:02}:{:02}.000Z", (i / 60) % 60, i % 60);
        if (i % 2 == 0) {
            e.note = fmt::format("Ödeme {} açıklaması\nikinci satır", i);
            e.iban_reference = fmt::format("TR{:024}", i);
            e.attachment_ids = std::vector<std::string>{"a-" + std::to_string(i), "b"};
            e.action_id = "act";
            e.admin_user_id = "admin";
            e.app_id = "app";
            e.expires_at = "2025-01-01T00:00:00.000Z";
            e.idempotency_key = "idem-" + std::to_string(i);
            e.pricing_version = 3;
            e.refund_of_entry_id = "r";
            e.reverses_entry_id = "v";
        }
        out.push_back(std::move(e));
    }
    link_chain(out);
    return out;
}

}  // namespace nuvak::testing
