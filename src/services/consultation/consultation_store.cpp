#include "services/consultation/consultation_store.hpp"

#include <utility>

namespace nuvak::consultation {

Consultation* ConsultationStore::find(std::string_view id) {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &it->second.record;
}

void ConsultationStore::insert(Consultation c) {
    auto [it, added] = by_id_.try_emplace(c.id, std::move(c));
    if (added)
        order_.push_back(&it->second);
    else
        it->second.record = std::move(c);
}

void ConsultationStore::clear() {
    order_.clear();
    by_id_.clear();
    vanished_read_.clear();
}

std::size_t ConsultationStore::pending() const {
    std::size_t n = 0;
    for (const Entry* e : order_) n += e->record.status == Status::Pending;
    return n;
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
    const std::uint64_t merge = ++merges_;
    // One look-up per fetched record: a known one takes the fetch's fields where it stands, a new
    // one is stored after the others, in the fetch's order (a list that names a new id twice
    // stores it once, the later naming's fields over it).
    for (const auto& f : fetched) {
        auto [it, added] = by_id_.try_emplace(f.id, f, merge);
        Entry& e = it->second;
        if (added) {
            order_.push_back(&e);
            // A request that vanished and came back keeps the read mark it had.
            if (recall_read_mark(f.id)) e.record.notificationRead = true;
        } else {
            take_fetched_fields(e.record, f);
            e.named_in = merge;
        }
    }
    // Only pending requests vanish with the HBYS's list; answered ones stay until cleared. The
    // order closes over the gaps they leave: only pointers move.
    std::size_t pending = 0;
    std::size_t out = 0;
    for (Entry* e : order_) {
        const bool named = e->named_in == merge;
        if (named || e->record.status != Status::Pending) {
            pending += named && e->record.status == Status::Pending;
            order_[out++] = e;
            continue;
        }
        auto gone = by_id_.extract(e->record.id);
        if (gone.mapped().record.notificationRead) remember_read_mark(std::move(gone.key()), now);
    }
    order_.resize(out);
    return pending;
}

std::size_t count_pending(const std::vector<Consultation>& list) {
    std::size_t n = 0;
    for (const auto& c : list) n += c.status == Status::Pending;
    return n;
}

}  // namespace nuvak::consultation
