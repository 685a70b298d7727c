#include "services/consultation/consultation_store.hpp"

#include <algorithm>

namespace nuvak::consultation {

Consultation* ConsultationStore::find(std::string_view id) {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &records_[it->second];
}

void ConsultationStore::insert(Consultation c) {
    auto it = index_.emplace(c.id, records_.size()).first;
    places_.push_back(&it->second);
    records_.push_back(std::move(c));
}

std::optional<std::size_t> ConsultationStore::position(std::string_view id) const {
    auto it = index_.find(id);
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

void ConsultationStore::retain(const std::function<bool(const Consultation&)>& keep) {
    retain_positions([&](std::size_t i) { return keep(records_[i]); });
}

void ConsultationStore::retain_positions(const std::function<bool(std::size_t)>& keep) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (!keep(i)) {
            if (auto it = index_.find(std::string_view(records_[i].id)); it != index_.end())
                index_.erase(it);
            continue;
        }
        if (out != i) {
            records_[out] = std::move(records_[i]);
            places_[out] = places_[i];
            *places_[out] = out;
        }
        ++out;
    }
    records_.resize(out);
    places_.resize(out);
}

void ConsultationStore::clear() {
    records_.clear();
    index_.clear();
    places_.clear();
    vanished_read_.clear();
}

void ConsultationStore::remember_read_mark(std::string id,
                                           std::chrono::steady_clock::time_point vanished_at) {
    vanished_read_.insert_or_assign(std::move(id), vanished_at);
}

bool ConsultationStore::recall_read_mark(std::string_view id) {
    auto it = vanished_read_.find(id);
    if (it == vanished_read_.end()) return false;
    vanished_read_.erase(it);
    return true;
}

void ConsultationStore::forget_read_marks_before(std::chrono::steady_clock::time_point now) {
    std::erase_if(vanished_read_,
                  [&](const auto& entry) { return now - entry.second >= kReadMarkMemory; });
}

namespace {

// The fetch's fields over a stored record; the doctor's marks stay, as does a request reason the
// fetch leaves empty.
void take_fetched_fields(Consultation& known, const Consultation& f) {
    known.receivedAt = f.receivedAt;
    known.department = f.department;
    known.patientRef = f.patientRef;
    known.priority = f.priority;
    known.status = f.status;
    known.requestingDept = f.requestingDept;
    known.requestingBranch = f.requestingBranch;
    known.patientAge = f.patientAge;
    known.triage = f.triage;
    if (!f.istemSebebi.empty()) known.istemSebebi = f.istemSebebi;
}

}  // namespace

std::size_t ConsultationStore::merge(const std::vector<Consultation>& fetched,
                                     std::chrono::steady_clock::time_point now) {
    forget_read_marks_before(now);
    // The known records take the fetch's fields where they stand; the new ones wait until the
    // sweep has closed the gaps of the vanished, so that each record moves at most once (and the
    // room the vanished leave takes the new ones, mostly without a growth of the store).
    std::vector<char> in_fetch(size(), 0);
    std::vector<const Consultation*> fresh;
    for (const auto& f : fetched) {
        if (auto pos = position(f.id)) {
            in_fetch[*pos] = 1;
            take_fetched_fields(at(*pos), f);
        } else {
            fresh.push_back(&f);
        }
    }
    std::size_t pending = 0;
    for (std::size_t i = 0; i < records_.size(); ++i)
        pending += in_fetch[i] && records_[i].status == Status::Pending;
    // Only pending requests vanish with the HBYS's list; answered ones stay until cleared.
    retain_positions([&](std::size_t i) {
        if (in_fetch[i] || records_[i].status != Status::Pending) return true;
        if (records_[i].notificationRead) remember_read_mark(records_[i].id, now);
        return false;
    });
    if (fresh.empty()) return pending;
    const std::size_t first_new = records_.size();
    const std::size_t needed = first_new + fresh.size();
    if (needed > records_.capacity()) {
        const std::size_t room = std::max(needed, 2 * records_.capacity());
        records_.reserve(room);
        places_.reserve(room);
    }
    index_.reserve(needed);
    for (const Consultation* f : fresh) {
        // A list that names a new id twice stores it once, the later naming's fields over it.
        auto [it, added] = index_.try_emplace(f->id, records_.size());
        if (!added) {
            take_fetched_fields(records_[it->second], *f);
            continue;
        }
        places_.push_back(&it->second);
        records_.push_back(*f);
        // A request that vanished and came back keeps the read mark it had.
        if (recall_read_mark(f->id)) records_.back().notificationRead = true;
    }
    for (std::size_t i = first_new; i < records_.size(); ++i)
        pending += records_[i].status == Status::Pending;
    return pending;
}

std::size_t count_pending(const std::vector<Consultation>& list) {
    std::size_t n = 0;
    for (const auto& c : list) n += c.status == Status::Pending;
    return n;
}

}  // namespace nuvak::consultation
