// Usage rows of finished automation runs: the runs in flight, the queue that waits for upload,
// and its file usage-queue.json (compact JSON, oldest first, replaced atomically).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.hpp"
#include "services/automation/run_meter.hpp"
#include "services/settings/install_id.hpp"
#include "util/json.hpp"

namespace nuvak {

class AppHandle;
class SidecarService;

using UtcTime = std::chrono::system_clock::time_point;

// One metered run, as uploaded.
struct UsageRun {
    std::string run_id;
    std::string automation_id;
    std::optional<std::string> automation_version;
    std::string app_version;
    std::string platform;
    std::string install_id;
    std::uint64_t patient_count = 0;
    std::uint64_t duration_ms = 0;
    std::string outcome;
    std::string started_at;
    std::string finished_at;

    ordered_json to_json() const;
    static std::expected<UsageRun, std::string> from_json(const json& value);
};

// One queue row.
struct QueuedRun {
    std::optional<std::string> user_id;
    UsageRun run;

    ordered_json to_json() const;
    static std::expected<QueuedRun, std::string> from_json(const json& value);
};

struct InFlightRun {
    std::optional<std::string> reported_id;
    std::optional<std::string> automation_id;
    std::optional<std::string> user_id;
    UtcTime start;
    // Registered by this program's own run request, whose answer has not come and under whose id
    // no engine event has come either: the engine may be running it under an id of its own.
    bool requested = false;
};

namespace usage {

inline constexpr std::size_t kQueueLimit = 5000;
inline constexpr std::size_t kPendingAnswerLimit = 100;
inline constexpr std::int64_t kMaxAgeSeconds = 2592000;
inline constexpr std::uint64_t kMaxPatientCount = 100000;
inline constexpr std::uint64_t kMaxDurationMs = 604800000;
inline constexpr std::string_view kLocalAutomationId = "yerel";
// How many ended runs are remembered so that a late registration cannot bring one back.
inline constexpr std::size_t kRecentlyEndedLimit = 256;

// The usage id rule: 1 to 80 bytes of [0-9a-z._-], the first a digit or letter.
bool is_usage_id(std::string_view id);
// 32 hex digits, hyphenated, {hyphenated} or urn:uuid:hyphenated, either case -> lower hyphenated.
std::optional<std::string> normalize_uuid(std::string_view text);
// RFC 3339 UTC with exactly three (truncated) fraction digits and "Z".
std::string format_time(UtcTime t);
// Strict RFC 3339 (date, "T", time, optional fraction, "Z" or an offset).
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// The queue file's text: one JSON array of rows, white space around it allowed.
std::expected<std::vector<QueuedRun>, std::string> parse_queue(std::string_view text);
std::string serialize_queue(const std::vector<QueuedRun>& rows);

}  // namespace usage

// Lock rule: the runs in flight and the queue each have their own mutex, held only to read or
// change that member and never both at once (a lifecycle takes its record from the one, lets
// go, then adds its row to the other). The queue file is written under the queue's mutex unless
// a background writer is set; then the write mutex is taken first and the queue's mutex only
// while the queue is turned into text, so a caller adding a row never waits for the disk.
class UsageTracker : public std::enable_shared_from_this<UsageTracker>, public RunMeter {
  public:
    UsageTracker(std::filesystem::path queue_path, std::string app_version, std::string platform,
                 install_id::Secret install_secret, std::vector<QueuedRun> rows);

    // Ignored for a run whose terminal event was seen recently: the engine may answer a run's
    // request after that event, and a record made then would be reported again as failed.
    void register_run_start(std::string_view run_id, UtcTime start,
                            std::optional<std::string> reported_id, std::string_view automation_id,
                            std::optional<std::string> user_id) override;
    // As register_run_start, for the run this program has just asked the engine for. Until the
    // request is answered or an event names the run, an engine event under an id not known here,
    // for the same automation, is this run under the engine's own id (the engine takes one run
    // at a time): the record moves to that id, so the row keeps the automation id to report.
    void register_run_request(std::string_view run_id, UtcTime start,
                              std::optional<std::string> reported_id,
                              std::string_view automation_id,
                              std::optional<std::string> user_id) override;
    // The run's request was answered: later events under other ids are not this run.
    void end_run_request(std::string_view run_id) override;
    void forget_pending_run(std::string_view run_id) override;
    // Whether a row was added. The caller emits "usage:queued" afterwards. `current_user` is the
    // doctor of a run this program did not ask for whose first event this is; a terminal event of
    // a run with no record has no known doctor (it may have begun before a change of doctor) and
    // adds no row.
    bool record_lifecycle(const json& payload, UtcTime now,
                          const std::optional<std::string>& current_user);
    // The number of "failed" rows added for the runs still in flight.
    std::size_t fail_runs_in_flight(UtcTime now);

    // At most 100 rows of the user, oldest first; drops rows without a user and stale rows. The
    // rows answered are remembered as handed to that user's upload in `turn` (the doctor's turn
    // the call was made in).
    json usage_pending(std::string_view user_id, std::uint64_t turn, UtcTime now);
    // Drops the named rows of `user_id` (the doctor the call was made for, none: nobody), and the
    // named rows handed to their own doctor's upload in another turn than `turn`: that upload
    // began before a change of doctor and is answered only now. A row of another doctor that no
    // upload of theirs holds stays.
    std::uint64_t usage_ack(const std::optional<std::string>& user_id, std::uint64_t turn,
                            const std::vector<std::string>& run_ids);

    std::optional<UsageRun> build_usage_run(const json& payload, std::optional<UtcTime> start,
                                            UtcTime finish, std::string_view user_id,
                                            const std::optional<std::string>& reported_id) const;

    // From here on the queue file is written by a task posted to `executor` (one at a time,
    // the newest queue winning) instead of by the caller: the engine's stdout reader that
    // records a run never waits for the disk. The tracker must be owned by a shared_ptr.
    void write_in_background(asio::any_io_executor executor);
    // Writes the queue now when a background write is still due (at exit).
    void flush();

    const std::filesystem::path& queue_path() const { return path_; }
    std::vector<QueuedRun> queue_snapshot();
    std::map<std::string, InFlightRun, std::less<>> in_flight_snapshot();

  private:
    void persist_locked();
    std::optional<std::string> queue_text_locked() const;
    void write_queue_text(const std::string& text);
    void write_latest();
    bool queued_locked(std::string_view run_id) const;
    // Removes and answers the requested run of that automation that no event has named yet.
    std::optional<InFlightRun> take_requested_locked(std::string_view automation_id);

    const std::filesystem::path path_;
    const std::string app_version_;
    const std::string platform_;
    const install_id::Secret secret_;
    std::mutex queue_mutex_;
    std::vector<QueuedRun> queue_;
    // Under queue_mutex_: the rows answered to an upload, by run id: for whom, in which turn.
    struct Handed {
        std::string user_id;
        std::uint64_t turn = 0;
    };
    std::map<std::string, Handed, std::less<>> handed_;
    std::mutex in_flight_mutex_;
    std::map<std::string, InFlightRun, std::less<>> in_flight_;
    // Run ids whose terminal event was seen, oldest first, at most kRecentlyEndedLimit; under
    // in_flight_mutex_.
    std::deque<std::string> ended_order_;
    std::set<std::string, std::less<>> ended_;
    // Under queue_mutex_: the background writer, whether a write of it is posted, and how many
    // changes the queue has seen.
    std::optional<asio::any_io_executor> writer_;
    bool write_due_ = false;
    std::uint64_t queue_version_ = 0;
    std::mutex write_mutex_;
    std::uint64_t written_version_ = 0;  // under write_mutex_
};

// Whose an engine run is that no request of this program started: asked when its lifecycle is
// seen (a run this program asked for is its doctor's, recorded when it was asked).
using UnaskedRunOwner = std::function<std::optional<std::string>()>;

// Subscribes the tracker to the engine's run lifecycles: a terminal "automation.lifecycle" adds a
// row, the end of an engine's output turns its runs still in flight into "failed" rows; each
// added row is announced with "usage:queued". Registered at setup.
void observe_run_usage(SidecarService& sidecar, std::shared_ptr<UsageTracker> usage, AppHandle& app,
                       UnaskedRunOwner unasked_owner);

// The start-up step: reads the queue file (missing or unreadable: empty, silently); a file that
// does not parse is set aside as "<name>.bozuk-<unix seconds>" and the queue starts empty.
std::shared_ptr<UsageTracker> load_usage_queue(const std::filesystem::path& queue_path,
                                               std::string app_version, std::string platform,
                                               const install_id::Secret& install_secret,
                                               UtcTime now = std::chrono::system_clock::now());

}  // namespace nuvak
