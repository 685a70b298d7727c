// The consultation store and the merge of a fetched list into it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/consultation/consultation_record.hpp"

namespace nuvak::consultation {

// How long the read mark of a vanished request is kept.
inline constexpr std::chrono::hours kReadMarkMemory{24};

// The store keeps the order in which records first arrived, so that readers (and the alarm
// state built from them) see a stable order.
class ConsultationStore {
  public:
    ConsultationStore() = default;
    // A copy's places would name the original's index.
    ConsultationStore(const ConsultationStore&) = delete;
    ConsultationStore& operator=(const ConsultationStore&) = delete;
    ConsultationStore(ConsultationStore&&) = default;
    ConsultationStore& operator=(ConsultationStore&&) = default;

    const std::vector<Consultation>& records() const { return records_; }
    Consultation* find(std::string_view id);
    // The record's place in records(), if it is stored.
    std::optional<std::size_t> position(std::string_view id) const;
    Consultation& at(std::size_t position) { return records_[position]; }
    void insert(Consultation c);
    // Keeps the records for which `keep` is true, in order, compacting in place: the index moves
    // only the entries of records that changed place.
    void retain(const std::function<bool(const Consultation&)>& keep);
    // The same, asked by the place each record had before the call.
    void retain_positions(const std::function<bool(std::size_t)>& keep);
    // Empties the store, remembered read marks included.
    void clear();
    std::size_t size() const { return records_.size(); }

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
    // instead of hashing stored ids again on every growth of the index and every step along a
    // bucket.
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const {
            return std::hash<std::string_view>{}(id);
        }
    };
    std::vector<Consultation> records_;
    std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>> index_;
    // For each record, its place as the index holds it (a map's values stay where they are
    // through its growth): a record that moves updates its place without looking its id up.
    std::vector<std::size_t*> places_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point, IdHash, std::equal_to<>>
        vanished_read_;
};

std::size_t count_pending(const std::vector<Consultation>& list);

}  // namespace nuvak::consultation
