/*
 * Turns sidecar automation lifecycle events into per-doctor usage rows and keeps them in a queue
 * file until a client fetches and acknowledges them. Runs seen starting are held in an in-flight
 * map under in_flight_mutex_, and a terminal event moves the run's record into a finished UsageRun
 * on the queue under queue_mutex_. Each queue change bumps queue_version_ and is written to disk
 * either at once or, once write_in_background has supplied an executor, by one coalesced posted
 * task. usage_pending hands rows out per user and turn, and usage_ack removes the rows it is
 * allowed to remove.
 */
#include "services/usage/usage.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/app_handle.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "services/engine/run_phase.hpp"
#include "services/engine/sidecar.hpp"
#include "util/fs.hpp"
#include "util/json_member.hpp"
#include "util/record_fields.hpp"
#include "util/time.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib::services::usage";

using util::text_member;

// Returns the value 0 to 15 of one hex digit in either case, or -1 for any other character so
// callers can reject the whole text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rows

namespace {

// One table drives both writing and reading, so the JSON keys used on disk and the members they
// fill cannot drift apart.
constexpr auto kUsageRunFields = std::tuple{
    util::field("runId", &UsageRun::run_id),
    util::field("automationId", &UsageRun::automation_id),
    util::field("automationVersion", &UsageRun::automation_version),
    util::field("appVersion", &UsageRun::app_version),
    util::field("platform", &UsageRun::platform),
    util::field("installId", &UsageRun::install_id),
    util::field("patientCount", &UsageRun::patient_count),
    util::field("durationMs", &UsageRun::duration_ms),
    util::field("outcome", &UsageRun::outcome),
    util::field("startedAt", &UsageRun::started_at),
    util::field("finishedAt", &UsageRun::finished_at),
};

// userId is nullable, so a queued row may carry no user; usage_pending drops such rows before
// answering.
constexpr auto kQueuedRunFields = std::tuple{
    util::nullable("userId", &QueuedRun::user_id),
    util::field("run", &QueuedRun::run),
};

}  // namespace

ordered_json UsageRun::to_json() const {
    ordered_json j;
    util::write_fields(j, *this, kUsageRunFields);
    return j;
}

std::expected<UsageRun, std::string> UsageRun::from_json(const json& value) {
    util::ObjectReader r(value, "struct UsageRun");
    UsageRun u;
    util::read_fields(r, u, kUsageRunFields);
    if (!r.ok()) return std::unexpected(r.error());
    return u;
}

ordered_json QueuedRun::to_json() const {
    ordered_json j;
    util::write_fields(j, *this, kQueuedRunFields);
    return j;
}

std::expected<QueuedRun, std::string> QueuedRun::from_json(const json& value) {
    util::ObjectReader r(value, "struct QueuedRun");
    QueuedRun q;
    util::read_fields(r, q, kQueuedRunFields);
    if (!r.ok()) return std::unexpected(r.error());
    return q;
}

// ---------------------------------------------------------------------------------------------
// Helpers

namespace usage {

// Accepts 1 to 80 characters of lowercase letters, digits, '.', '_' and '-', with a letter or
// digit first. For example "intake.v2" passes, while "-x", "Intake" and an empty id fail.
bool is_usage_id(std::string_view id) {
    if (id.empty() || id.size() > 80) return false;
    auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); };
    if (!alnum(id[0])) return false;
    return std::all_of(id.begin(), id.end(),
                       [&](char c) { return alnum(c) || c == '.' || c == '_' || c == '-'; });
}

// Accepts a 36-character dashed UUID, the same inside braces (38 characters) or after "urn:uuid:"
// (45 characters), or 32 bare hex digits given directly. Any of these comes back in lowercase
// 8-4-4-4-12 form, for example "{ABCDEF01-2345-6789-ABCD-EF0123456789}" becomes
// "abcdef01-2345-6789-abcd-ef0123456789".
std::optional<std::string> normalize_uuid(std::string_view text) {
    std::string_view body = text;
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        body = text.substr(1, 36);
    else if (text.size() == 45 && text.starts_with("urn:uuid:"))
        body = text.substr(9);
    std::string hex;
    if (body.size() == 36) {
        for (size_t i = 0; i < body.size(); ++i) {
            bool dash_pos = i == 8 || i == 13 || i == 18 || i == 23;
            // A dash must stand at exactly positions 8, 13, 18 and 23 and nowhere else, so a
            // misplaced or missing dash rejects the text.
            if (dash_pos != (body[i] == '-')) return std::nullopt;
            if (!dash_pos) hex += body[i];
        }
    } else if (body.size() == 32 && body.data() == text.data()) {
        hex = body;
    } else {
        return std::nullopt;
    }
    std::string out;
    for (size_t i = 0; i < hex.size(); ++i) {
        int v = hex_value(hex[i]);
        if (v < 0) return std::nullopt;
        // Dashes go back in before hex digits 8, 12, 16 and 20, which rebuilds the 8-4-4-4-12
        // grouping from the 32 digits.
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        out += "0123456789abcdef"[v];
    }
    return out;
}

// Writes millisecond precision with a trailing Z, the form parse_rfc3339 reads back when
// usage_pending checks a row's age.
std::string format_time(UtcTime t) {
    return util::rfc3339_millis_z(std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
}

std::optional<UtcTime> parse_rfc3339(std::string_view s) {
    // The shared reader also takes a blank for the "T"; rows never carry one.
    if (s.size() > 10 && s[10] == ' ') return std::nullopt;
    auto t = util::parse_rfc3339(s);
    if (!t) return std::nullopt;
    return std::chrono::time_point_cast<UtcTime::duration>(*t);
}

// A single bad row fails the whole queue, which makes load_usage_queue set the file aside and
// start empty.
std::expected<std::vector<QueuedRun>, std::string> parse_queue(std::string_view text) {
    auto doc = util::parse_strict(text);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_array()) return std::unexpected(util::invalid_type(*doc, "a sequence"));
    std::vector<QueuedRun> rows;
    rows.reserve(doc->size());
    for (const auto& row : *doc) {
        auto q = QueuedRun::from_json(row);
        if (!q) return std::unexpected(q.error());
        rows.push_back(std::move(*q));
    }
    return rows;
}

std::string serialize_queue(const std::vector<QueuedRun>& rows) {
    ordered_json array = ordered_json::array();
    for (const auto& q : rows) array.push_back(q.to_json());
    return array.dump();
}

}  // namespace usage

// ---------------------------------------------------------------------------------------------
// Tracker

UsageTracker::UsageTracker(std::filesystem::path queue_path, std::string app_version,
                           std::string platform, install_id::Secret install_secret,
                           std::vector<QueuedRun> rows)
    : path_(std::move(queue_path)),
      app_version_(std::move(app_version)),
      platform_(std::move(platform)),
      secret_(install_secret),
      queue_(std::move(rows)) {}

// Runs already in ended_ are ignored, so a late start event cannot bring a finished run back. The
// start time comes only from the first registration, and an empty automation id is kept as
// unknown.
void UsageTracker::register_run_start(std::string_view run_id, UtcTime start,
                                      std::optional<std::string> reported_id,
                                      std::string_view automation_id,
                                      std::optional<std::string> user_id) {
    std::optional<std::string> automation;
    if (!automation_id.empty()) automation = std::string(automation_id);
    std::lock_guard l(in_flight_mutex_);
    if (ended_.contains(run_id)) return;
    auto it = in_flight_.find(run_id);
    if (it == in_flight_.end()) {
        in_flight_.emplace(
            std::string(run_id),
            InFlightRun{std::move(reported_id), std::move(automation), std::move(user_id), start});
        return;
    }
    // Later calls only fill gaps; what is known is never overwritten.
    auto& rec = it->second;
    if (!rec.reported_id) rec.reported_id = std::move(reported_id);
    if (!rec.automation_id) rec.automation_id = std::move(automation);
    if (!rec.user_id) rec.user_id = std::move(user_id);
}

void UsageTracker::register_run_request(std::string_view run_id, UtcTime start,
                                        std::optional<std::string> reported_id,
                                        std::string_view automation_id,
                                        std::optional<std::string> user_id) {
    // register_run_start takes and releases the lock itself, so the flag is set under a second
    // lock. It is set only if the run is still in flight.
    register_run_start(run_id, start, std::move(reported_id), automation_id, std::move(user_id));
    std::lock_guard l(in_flight_mutex_);
    if (auto it = in_flight_.find(run_id); it != in_flight_.end()) it->second.requested = true;
}

void UsageTracker::end_run_request(std::string_view run_id) {
    std::lock_guard l(in_flight_mutex_);
    if (auto it = in_flight_.find(run_id); it != in_flight_.end()) it->second.requested = false;
}

// The caller must hold in_flight_mutex_. Removes and returns the first requested record, in run-id
// order, whose automation id matches. This lets a run announced under another id inherit the user
// and start of a request made for the same automation. An empty id never matches.
std::optional<InFlightRun> UsageTracker::take_requested_locked(std::string_view automation_id) {
    if (automation_id.empty()) return std::nullopt;
    for (auto it = in_flight_.begin(); it != in_flight_.end(); ++it) {
        if (!it->second.requested || it->second.automation_id != automation_id) continue;
        InFlightRun rec = std::move(it->second);
        in_flight_.erase(it);
        rec.requested = false;
        return rec;
    }
    return std::nullopt;
}

void UsageTracker::forget_pending_run(std::string_view run_id) {
    std::lock_guard l(in_flight_mutex_);
    if (auto it = in_flight_.find(run_id); it != in_flight_.end()) in_flight_.erase(it);
}

std::optional<UsageRun> UsageTracker::build_usage_run(
    const json& payload, std::optional<UtcTime> start, UtcTime finish, std::string_view user_id,
    const std::optional<std::string>& reported_id) const {
    // Returns nothing unless the payload is an object with a terminal phase, a runId that
    // normalizes as a UUID, and a text automationId.
    if (!payload.is_object()) return std::nullopt;
    auto phase = text_member(payload, "phase");
    if (!phase || !is_terminal_phase(*phase)) return std::nullopt;
    auto raw_id = text_member(payload, "runId");
    if (!raw_id) return std::nullopt;
    auto run_id = usage::normalize_uuid(*raw_id);
    if (!run_id) return std::nullopt;
    if (!text_member(payload, "automationId")) return std::nullopt;

    UsageRun run;
    run.run_id = std::move(*run_id);
    // A reported id that fails is_usage_id is replaced by kLocalAutomationId rather than sent as
    // it is.
    run.automation_id = reported_id && usage::is_usage_id(*reported_id)
                            ? *reported_id
                            : std::string(usage::kLocalAutomationId);
    run.app_version = app_version_;
    run.platform = platform_;
    // Deriving the id from the install secret and the user gives each user of one install a
    // separate stable id.
    run.install_id = install_id::derive_install_uuid(secret_, "usage:" + std::string(user_id));
    // The patient count is taken only for completed runs. Negative or non-integer values leave the
    // default, and large ones are capped at kMaxPatientCount.
    if (*phase == "completed") {
        static const json::json_pointer kPatients("/runResult/data/patientCount");
        if (payload.contains(kPatients)) {
            const auto& n = payload.at(kPatients);
            if (n.is_number_unsigned())
                run.patient_count = std::min(n.get<std::uint64_t>(), usage::kMaxPatientCount);
            else if (n.is_number_integer() && n.get<std::int64_t>() >= 0)
                run.patient_count = std::min<std::uint64_t>(
                    static_cast<std::uint64_t>(n.get<std::int64_t>()), usage::kMaxPatientCount);
        }
    }
    // A missing start, or one later than the finish, counts as the finish, so the duration is 0. A
    // start at 10:00:00.000 and finish at 10:00:02.500 give 2500 ms, capped at kMaxDurationMs.
    UtcTime started = start && *start <= finish ? *start : finish;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(finish - started).count();
    run.duration_ms = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)), usage::kMaxDurationMs);
    run.outcome = *phase;
    run.started_at = usage::format_time(started);
    run.finished_at = usage::format_time(finish);
    return run;
}

// The caller must hold queue_mutex_. This is a linear scan that keeps one row per run id.
bool UsageTracker::queued_locked(std::string_view run_id) const {
    return std::any_of(queue_.begin(), queue_.end(),
                       [&](const QueuedRun& q) { return q.run.run_id == run_id; });
}

std::optional<std::string> UsageTracker::queue_text_locked() const {
    try {
        return usage::serialize_queue(queue_);
    } catch (const json::exception& e) {
        // Turns a serialization failure into nullopt with a log line, so no partial text is ever
        // written.
        log::error(kLog, "[usage] kuyruk serileştirilemedi: {}", e.what());
        return std::nullopt;
    }
}

void UsageTracker::write_queue_text(const std::string& text) {
    // A failed write is only logged. The in-memory queue stays as it is, and the next persist
    // tries again.
    if (auto w = util::write_file_atomic(path_, text); !w)
        log::error(kLog, "[usage] kuyruk yazılamadı: {}", util::os_error_text(w.error()));
}

// The caller must hold queue_mutex_. Without a writer the file is written at once while the lock
// is held. With one, only the version is bumped and the work is left to a posted task.
void UsageTracker::persist_locked() {
    ++queue_version_;
    if (!writer_) {
        if (auto text = queue_text_locked()) write_queue_text(*text);
        return;
    }
    if (write_due_) return;  // the write already posted takes this change too
    write_due_ = true;
    // The task holds only a weak reference, so a queued write never keeps the tracker alive. This
    // needs the tracker to be owned by a shared_ptr.
    asio::post(*writer_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->write_latest();
    });
}

void UsageTracker::write_latest() {
    // write_mutex_ keeps a flush and a posted task from writing at the same time. The text is
    // captured under queue_mutex_, but the disk write happens after it is released.
    std::lock_guard w(write_mutex_);
    std::optional<std::string> text;
    std::uint64_t version = 0;
    {
        std::lock_guard l(queue_mutex_);
        // Clearing the flag before capturing the text means any change made after this point posts
        // a new task instead of being lost.
        write_due_ = false;
        // When there is no writer, every change was already written in persist_locked, so nothing
        // is left to do here.
        if (!writer_ || queue_version_ == written_version_) return;
        version = queue_version_;
        text = queue_text_locked();
    }
    if (text) write_queue_text(*text);
    written_version_ = version;
}

void UsageTracker::write_in_background(asio::any_io_executor executor) {
    std::lock_guard l(queue_mutex_);
    writer_ = std::move(executor);
}

// Writes any unwritten version on the calling thread, so the file can be brought up to date
// without waiting for the executor.
void UsageTracker::flush() {
    write_latest();
}

bool UsageTracker::record_lifecycle(const json& payload, UtcTime now,
                                    const std::optional<std::string>& current_user) {
    auto run_id = text_member(payload, "runId");
    if (!run_id) return false;
    auto phase = text_member(payload, "phase").value_or("");
    auto automation = text_member(payload, "automationId").value_or("");
    // For a non-terminal event a known run just stops being requested, which keeps it from being
    // claimed by another run id. An unknown run first tries to adopt a matching requested record.
    if (!is_terminal_phase(phase)) {
        {
            std::lock_guard l(in_flight_mutex_);
            if (auto it = in_flight_.find(*run_id); it != in_flight_.end()) {
                it->second.requested = false;
            } else if (!ended_.contains(*run_id)) {
                if (auto requested = take_requested_locked(automation)) {
                    in_flight_.emplace(*run_id, std::move(*requested));
                    return false;
                }
            }
        }
        // Registration happens after the lock is released because register_run_start locks again.
        // An already ended run is ignored there.
        register_run_start(*run_id, now, std::nullopt, automation, current_user);
        return false;
    }

    std::optional<InFlightRun> record;
    {
        std::lock_guard l(in_flight_mutex_);
        if (auto it = in_flight_.find(*run_id); it != in_flight_.end()) {
            record = std::move(it->second);
            in_flight_.erase(it);
        } else if (!ended_.contains(*run_id)) {
            record = take_requested_locked(automation);
        }
        // ended_ is a bounded FIFO of kRecentlyEndedLimit ids. A repeated terminal event for one
        // of them finds no record, adopts none, and is not counted twice.
        if (ended_.insert(*run_id).second) {
            ended_order_.push_back(*run_id);
            if (ended_order_.size() > usage::kRecentlyEndedLimit) {
                ended_.erase(ended_order_.front());
                ended_order_.pop_front();
            }
        }
    }
    std::string user;
    std::optional<UtcTime> start;
    std::optional<std::string> reported;
    // Without a record, or without a user in it, nothing is queued. Attributing the run to the
    // current user could credit the wrong doctor.
    if (!record) {
        // Whoever is signed in now may not be the doctor the run began for.
        log::warn(kLog, "[usage] başlangıcı görülmemiş 1 koşunun hekimi bilinmiyor; ölçülmedi");
        return false;
    } else if (!record->user_id) {
        log::warn(kLog, "[usage] kullanıcısız başlamış 1 koşu ölçülmedi");
        return false;
    } else {
        user = *record->user_id;
        start = record->start;
        reported = record->reported_id;
    }
    auto run = build_usage_run(payload, start, now, user, reported);
    if (!run) return false;

    std::lock_guard l(queue_mutex_);
    // The dedupe by run id and the trim of the oldest rows beyond kQueueLimit both happen under
    // queue_mutex_, before the change is persisted. A true result tells the caller a row was
    // added.
    if (queued_locked(run->run_id)) return false;
    queue_.push_back(QueuedRun{user, std::move(*run)});
    if (queue_.size() > usage::kQueueLimit) {
        auto excess = queue_.size() - usage::kQueueLimit;
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(excess));
        log::warn(kLog, "[usage] kuyruk sınırı aşıldı, en eski {} satır atıldı", excess);
    }
    persist_locked();
    return true;
}

std::map<std::string, InFlightRun, std::less<>> UsageTracker::in_flight_snapshot() {
    std::lock_guard l(in_flight_mutex_);
    return in_flight_;
}

// Every in-flight record is swapped out at once, so the map is empty afterwards even for runs that
// get skipped. Those without a user or automation id cannot be built and are dropped.
std::size_t UsageTracker::fail_runs_in_flight(UtcTime now) {
    std::map<std::string, InFlightRun, std::less<>> records;
    {
        std::lock_guard l(in_flight_mutex_);
        records.swap(in_flight_);
    }
    std::lock_guard l(queue_mutex_);
    std::size_t added = 0;
    for (auto& [run_id, rec] : records) {
        if (!rec.user_id || !rec.automation_id) continue;
        // A synthetic "failed" payload sends these runs through the same checks and fields as a
        // real terminal event.
        json payload = {
            {"runId", run_id}, {"automationId", *rec.automation_id}, {"phase", "failed"}};
        auto run = build_usage_run(payload, rec.start, now, *rec.user_id, rec.reported_id);
        if (!run || queued_locked(run->run_id)) continue;
        queue_.push_back(QueuedRun{rec.user_id, std::move(*run)});
        ++added;
    }
    // Returns 0 without persisting or logging when nothing was added. Otherwise it returns how
    // many rows were queued.
    if (added == 0) return 0;
    if (queue_.size() > usage::kQueueLimit)
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(
                                                          queue_.size() - usage::kQueueLimit));
    persist_locked();
    log::warn(kLog, "[usage] sidecar kapandı, yarım kalan {} koşu failed olarak yazıldı", added);
    return added;
}

// Before answering, rows without a user and rows whose finish time is unreadable or older than
// kMaxAgeSeconds are purged. The file is rewritten only if something was dropped.
json UsageTracker::usage_pending(std::string_view user_id, std::uint64_t turn, UtcTime now) {
    const auto cutoff = now - std::chrono::seconds(usage::kMaxAgeSeconds);
    std::lock_guard l(queue_mutex_);
    auto without_user = std::erase_if(queue_, [](const QueuedRun& q) { return !q.user_id; });
    if (without_user)
        log::warn(kLog, "[usage] kullanıcısız {} satır gönderilmeden atıldı", without_user);
    auto stale = std::erase_if(queue_, [&](const QueuedRun& q) {
        auto t = usage::parse_rfc3339(q.run.finished_at);
        return !t || *t < cutoff;
    });
    if (stale) log::info(kLog, "[usage] {} eski satır gönderilmeden atıldı", stale);
    if (without_user || stale) persist_locked();

    // Returns up to kPendingAnswerLimit of this user's rows, in queue order. Each row handed out
    // is recorded with this turn, so a later ack can be checked against it.
    json answer = json::array();
    for (const auto& q : queue_) {
        if (answer.size() == usage::kPendingAnswerLimit) break;
        if (q.user_id && *q.user_id == user_id) {
            answer.push_back(json(q.run.to_json()));
            handed_.insert_or_assign(q.run.run_id, Handed{std::string(user_id), turn});
        }
    }
    return answer;
}

std::uint64_t UsageTracker::usage_ack(const std::optional<std::string>& user_id, std::uint64_t turn,
                                      const std::vector<std::string>& run_ids) {
    std::lock_guard l(queue_mutex_);
    // A row is acknowledged when the caller names its own user, or when the row was handed to that
    // same user in a turn other than the given one. For example, a row handed in turn 3 is removed
    // by an ack with no user in turn 4, but not by one in turn 3.
    auto acknowledged = [&](const QueuedRun& q) {
        if (!q.user_id) return false;
        if (user_id && *q.user_id == *user_id) return true;
        auto h = handed_.find(q.run.run_id);
        return h != handed_.end() && h->second.user_id == *q.user_id && h->second.turn != turn;
    };
    auto removed = std::erase_if(queue_, [&](const QueuedRun& q) {
        return std::find(run_ids.begin(), run_ids.end(), q.run.run_id) != run_ids.end() &&
               acknowledged(q);
    });
    if (removed) {
        // Handed entries whose rows have left the queue are pruned, so handed_ never outgrows the
        // queue.
        std::erase_if(handed_, [&](const auto& h) { return !queued_locked(h.first); });
        persist_locked();
    }
    return removed;
}

std::vector<QueuedRun> UsageTracker::queue_snapshot() {
    std::lock_guard l(queue_mutex_);
    return queue_;
}

std::shared_ptr<UsageTracker> load_usage_queue(const std::filesystem::path& queue_path,
                                               std::string app_version, std::string platform,
                                               const install_id::Secret& install_secret,
                                               UtcTime now) {
    std::vector<QueuedRun> rows;
    // A file that cannot be read starts an empty queue. A file that does not parse is set aside
    // under a name built from the current epoch seconds, so the bad data is kept while the tracker
    // starts empty.
    if (auto text = util::read_file(queue_path)) {
        auto parsed = usage::parse_queue(*text);
        if (parsed) {
            rows = std::move(*parsed);
        } else {
            auto secs =
                std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
            auto aside = util::set_aside(queue_path, secs);
            if (aside)
                log::warn(kLog, "[usage] kuyruk dosyası bozuk ({}), kenara alındı, boş başlanıyor",
                          parsed.error());
            else
                log::warn(
                    kLog,
                    "[usage] kuyruk dosyası bozuk ({}) ve kenara alınamadı ({}), boş başlanıyor",
                    parsed.error(), util::os_error_text(aside.error()));
        }
    }
    // make_shared is needed because persist_locked relies on weak_from_this.
    return std::make_shared<UsageTracker>(queue_path, std::move(app_version), std::move(platform),
                                          install_secret, std::move(rows));
}

void observe_run_usage(SidecarService& sidecar, std::shared_ptr<UsageTracker> usage, AppHandle& app,
                       UnaskedRunOwner unasked_owner) {
    // Only a raw pointer is captured, so app must outlive every handler the sidecar may still
    // call.
    AppHandle* to = &app;
    sidecar.on_event(
        [usage, to, unasked_owner = std::move(unasked_owner)](const SidecarMessage& m) {
            // Only lifecycle messages with a text runId reach record_lifecycle. unasked_owner
            // supplies the user for runs first seen here.
            if (m.type != "automation.lifecycle" || !m.payload.is_object()) return;
            auto run_id = m.payload.find("runId");
            if (run_id == m.payload.end() || !run_id->is_string()) return;
            const auto owner = unasked_owner ? unasked_owner() : std::nullopt;
            if (usage->record_lifecycle(m.payload, std::chrono::system_clock::now(), owner))
                to->emit(event::kUsageQueued, nullptr);
        });
    // When the sidecar's output ends, runs left in flight are queued as failed, and listeners hear
    // about it only when at least one row was added.
    sidecar.on_output_end([usage, to] {
        if (usage->fail_runs_in_flight(std::chrono::system_clock::now()) > 0)
            to->emit(event::kUsageQueued, nullptr);
    });
}

}  // namespace nuvak
