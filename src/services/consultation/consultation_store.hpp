// The consultation store and the merge of a fetched list into it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/consultation/consultation_record.hpp"

namespace nuvak::consultation {

// How long the read mark of a vanished request is kept.
inline constexpr std::chrono::hours kReadMarkMemory{24};

// The store keeps the order in which records first arrived, so that readers (and the alarm
// state built from them) see a stable order. Each record stays where it was first stored until it
// leaves: a merge updates the known ones in place and moves only pointers to keep the order, so
// its cost is that of the map of records by id that it is.
class ConsultationStore {
    struct Entry {
        Entry(const Consultation& c, std::uint64_t named_in) : record(c), named_in(named_in) {}
        explicit Entry(Consultation&& c) : record(std::move(c)) {}
        Consultation record;
        // The merge that last named the record (merges are counted from 1).
        std::uint64_t named_in = 0;
    };
    struct Dereference {
        const Consultation& operator()(const Entry* e) const { return e->record; }
    };

  public:
    // The stored records in the order they first arrived, as a range of const Consultation&.
    using Records =
        std::ranges::transform_view<std::ranges::ref_view<const std::vector<Entry*>>, Dereference>;

    ConsultationStore() = default;
    // A copy's order would name the original's records.
    ConsultationStore(const ConsultationStore&) = delete;
    ConsultationStore& operator=(const ConsultationStore&) = delete;
    // A moved map keeps its records where they are, so the order stays valid.
    ConsultationStore(ConsultationStore&&) = default;
    ConsultationStore& operator=(ConsultationStore&&) = default;

    Records records() const { return Records(std::ranges::ref_view(order_), Dereference{}); }
    Consultation* find(std::string_view id);
    // Stores a record after the others; one whose id is stored already takes its place.
    void insert(Consultation c);
    // Empties the store, remembered read marks included.
    void clear();
    std::size_t size() const { return order_.size(); }
    std::size_t pending() const;

    // The doctor's read marks of pending requests that vanished from the HBYS's list, kept in
    // memory for a day: one empty answer after a glitch must not make every dismissed request
    // ring again when the list comes back.
    void remember_read_mark(std::string id, std::chrono::steady_clock::time_point vanished_at);
    // Whether a request that is back had been read; its remembered mark is used up.
    bool recall_read_mark(std::string_view id);
    // Drops the marks remembered for longer than kReadMarkMemory.
    void forget_read_marks_before(std::chrono::steady_clock::time_point now);

    // Merges one fetched list at `now` and answers how many of the records it names are stored
    // as pending afterwards (a list that repeats an id counts it once, as the store holds it
    // once).
    std::size_t merge(const std::vector<Consultation>& fetched,
                      std::chrono::steady_clock::time_point now);

  private:
    // Looked up with a string_view without making a string of it. Not noexcept on purpose: the
    // standard library then keeps each id's hash beside it, as it does for its own string hash,
    // instead of hashing stored ids again on every growth of the map and every step along a
    // bucket.
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const {
            return std::hash<std::string_view>{}(id);
        }
    };
    // The records by id; a map's values stay where they are through its growth.
    std::unordered_map<std::string, Entry, IdHash, std::equal_to<>> by_id_;
    std::vector<Entry*> order_;
    std::uint64_t merges_ = 0;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point, IdHash, std::equal_to<>>
        vanished_read_;
};

std::size_t count_pending(const std::vector<Consultation>& list);

}  // namespace nuvak::consultation
