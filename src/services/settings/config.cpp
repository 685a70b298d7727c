/*
 * Reads, validates, writes and holds the settings record kept in config.json. read_nuvak_config
 * reads the required sections general, hbys, alarm and email, then the optional cloud and
 * automations, and keeps only the first error; to_ordered writes the record back in a fixed key
 * order. At start-up a missing file becomes the defaults, and an unreadable or invalid one becomes
 * the defaults plus a pending set-aside. ConfigState then serves snapshots and section reads and
 * applies section updates under its mutex: each update re-reads the whole record, checks opaque
 * sizes and saves, and the flagged file is copied aside before its first overwrite.
 */
#include "services/settings/config.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

#include "core/log.hpp"
#include "platform/paths.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib::services::config";
constexpr std::string_view kSetAsideWarn = "[config] ayar dosyası okunamadı, kenara alındı: {}";
constexpr std::string_view kSetAsideFailedWarn =
    "[config] ayar dosyası okunamadı ve kenara alınamadı ({}), kaydedilmedi";

template <class T>
using Result = std::expected<T, std::string>;

// A field that may be absent: its default then, but a present value must be valid (null too).
template <class T>
T or_default(util::ObjectReader& r, const json& object, std::string_view key, T fallback) {
    // Once r has failed, the fallback comes back without reading, so the reader's first error
    // stands.
    if (!r.ok() || object.find(key) == object.end()) return fallback;
    return r.required<T>(key);
}

// A list of opaque JSON values; absent means empty.
std::vector<json> json_list_or_empty(util::ObjectReader& r, const json& object,
                                     std::string_view key) {
    // Absent gives an empty array; a present value that is no array fails as "a sequence";
    // elements are kept as opaque JSON.
    json list = or_default<json>(r, object, key, json::array());
    if (!r.ok()) return {};
    if (!list.is_array()) {
        r.fail(util::invalid_type(list, "a sequence"));
        return {};
    }
    return list.get<std::vector<json>>();
}

template <class T>
Result<T> finish(const util::ObjectReader& r, T value) {
    // Fields are filled even after a failure; finish then drops the value and returns the reader's
    // error.
    if (!r.ok()) return std::unexpected(r.error());
    return value;
}

Result<GeneralConfig> read_general(const json& v) {
    util::ObjectReader r(v);
    GeneralConfig g;
    g.language = r.required<std::string>("language");
    g.start_minimized = r.required<bool>("startMinimized");
    g.close_to_tray = r.required<bool>("closeToTray");
    return finish(r, std::move(g));
}

Result<HbysConfig> read_hbys(const json& v) {
    util::ObjectReader r(v);
    HbysConfig h;
    h.url = r.required<std::string>("url");
    return finish(r, std::move(h));
}

Result<AlarmConfig> read_alarm(const json& v) {
    util::ObjectReader r(v);
    AlarmConfig a;
    a.notifications = json_list_or_empty(r, v, "notifications");
    a.scheduled_notifications = json_list_or_empty(r, v, "scheduled_notifications");
    a.alarm_duration_seconds = r.required<std::uint32_t>("alarm_duration_seconds");
    a.snooze_duration_minutes = r.required<std::uint32_t>("snooze_duration_minutes");
    a.reminder_minutes = r.required<std::uint32_t>("reminder_minutes");
    a.alarm_sound = r.required<std::string>("alarm_sound");
    a.alarm_volume = r.required<std::uint32_t>("alarm_volume");
    a.email_on_arrival = r.required<bool>("email_on_arrival");
    a.polling_interval_seconds = r.required<std::uint32_t>("polling_interval_seconds");
    return finish(r, std::move(a));
}

Result<EmailConfig> read_email(const json& v) {
    util::ObjectReader r(v);
    EmailConfig e;
    e.smtp_host = r.required<std::string>("smtp_host");
    std::uint32_t port = r.required<std::uint32_t>("smtp_port");
    // Read as u32 and range-checked, so 70000 fails with "expected u16" instead of truncating; the
    // cast below still runs, but finish discards its result.
    if (r.ok() && port > 0xFFFF)
        r.fail(fmt::format("invalid value: integer `{}`, expected u16", port));
    e.smtp_port = static_cast<std::uint16_t>(port);
    e.username = r.required<std::string>("username");
    e.password = r.required<std::string>("password");
    e.recipient = r.required<std::string>("recipient");
    return finish(r, std::move(e));
}

Result<CloudConfig> read_cloud(const json& v) {
    util::ObjectReader r(v);
    CloudConfig c;
    c.api_url = r.required<std::string>("apiUrl");
    // An absent refreshIntervalSec gives 86400 seconds, one day.
    c.refresh_interval_sec = or_default<std::uint64_t>(r, v, "refreshIntervalSec", 86400);
    c.known_emails = or_default<std::vector<std::string>>(r, v, "knownEmails", {});
    return finish(r, std::move(c));
}

template <class T>
bool take_section(Result<T> read, T& into, std::string& error) {
    if (!read) {
        error = std::move(read.error());
        return false;
    }
    into = std::move(*read);
    return true;
}

// The record in its written order. As a json value (config_to_value) the same content comes out
// with sorted keys; opaque objects are sorted in both, since json keeps its members sorted.
ordered_json cloud_ordered(const CloudConfig& c) {
    return ordered_json{{"apiUrl", c.api_url},
                        {"refreshIntervalSec", c.refresh_interval_sec},
                        {"knownEmails", c.known_emails}};
}

ordered_json opaque_list(const std::vector<json>& items) {
    ordered_json out = ordered_json::array();
    for (const auto& item : items) out.push_back(ordered_json(item));
    return out;
}

ordered_json to_ordered(const NuvakConfig& c) {
    ordered_json out = ordered_json::object();
    out["general"] = ordered_json{{"language", c.general.language},
                                  {"startMinimized", c.general.start_minimized},
                                  {"closeToTray", c.general.close_to_tray}};
    out["hbys"] = ordered_json{{"url", c.hbys.url}};
    out["alarm"] =
        ordered_json{{"notifications", opaque_list(c.alarm.notifications)},
                     {"scheduled_notifications", opaque_list(c.alarm.scheduled_notifications)},
                     {"alarm_duration_seconds", c.alarm.alarm_duration_seconds},
                     {"snooze_duration_minutes", c.alarm.snooze_duration_minutes},
                     {"reminder_minutes", c.alarm.reminder_minutes},
                     {"alarm_sound", c.alarm.alarm_sound},
                     {"alarm_volume", c.alarm.alarm_volume},
                     {"email_on_arrival", c.alarm.email_on_arrival},
                     {"polling_interval_seconds", c.alarm.polling_interval_seconds}};
    out["email"] = ordered_json{{"smtp_host", c.email.smtp_host},
                                {"smtp_port", c.email.smtp_port},
                                {"username", c.email.username},
                                {"password", c.email.password},
                                {"recipient", c.email.recipient}};
    out["cloud"] = cloud_ordered(c.cloud);
    // The automations object is converted whole; json keeps its keys sorted, so they come out
    // sorted.
    out["automations"] = ordered_json(c.automations);
    return out;
}

std::uint64_t unix_seconds() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    // A clock set before 1970 gives 0 rather than wrapping to a huge unsigned value.
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

NuvakConfig default_config() {
    return NuvakConfig{};
}

CloudConfig default_cloud_config() {
    return CloudConfig{};
}

Result<NuvakConfig> read_nuvak_config(const json& value) {
    // The top level must be an object; the error text names the record type.
    if (!value.is_object()) return std::unexpected(util::invalid_type(value, "struct NuvakConfig"));
    NuvakConfig c;
    std::string error;
    auto section = [&value](std::string_view key) -> Result<const json*> {
        auto it = value.find(key);
        if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", key));
        return &*it;
    };
    // Returns at once when an error is already set, so the order of the calls below decides which
    // error is reported: a missing general wins over an invalid email.
    auto required = [&](std::string_view key, auto reader, auto& into) {
        if (!error.empty()) return;
        auto v = section(key);
        if (!v) {
            error = v.error();
            return;
        }
        take_section(reader(**v), into, error);
    };
    required("general", read_general, c.general);
    required("hbys", read_hbys, c.hbys);
    required("alarm", read_alarm, c.alarm);
    required("email", read_email, c.email);
    if (error.empty()) {
        // An absent cloud section keeps the default CloudConfig.
        if (auto it = value.find("cloud"); it != value.end())
            take_section(read_cloud(*it), c.cloud, error);
    }
    if (error.empty()) {
        if (auto it = value.find("automations"); it != value.end()) {
            // Present automations must be an object; its content is stored opaque and unchecked.
            if (!it->is_object())
                error = util::invalid_type(*it, "a map");
            else
                c.automations = *it;
        }
    }
    if (!error.empty()) return std::unexpected(std::move(error));
    return c;
}

Result<NuvakConfig> parse_nuvak_config(std::string_view text) {
    auto value = util::parse_strict(text);
    if (!value) return std::unexpected(value.error());
    return read_nuvak_config(*value);
}

std::string write_config_text(const NuvakConfig& config) {
    // Two-space indent, non-ASCII left as is; the strict handler throws on invalid UTF-8 inside
    // strings, which save_config catches.
    return to_ordered(config).dump(2, ' ', false, json::error_handler_t::strict);
}

json config_to_value(const NuvakConfig& config) {
    // Going through ordered_json and then json gives the same content with sorted keys.
    return json(to_ordered(config));
}

json cloud_config_to_value(const CloudConfig& cloud) {
    return json(cloud_ordered(cloud));
}

std::filesystem::path config_path() {
    return platform::app_data_dir() / "config.json";
}

LoadedConfig load_config(const std::filesystem::path& path) {
    struct stat st {};
    // A file that cannot be stat'ed, usually missing, gives the defaults with nothing to set
    // aside.
    if (::stat(path.c_str(), &st) != 0) return {default_config(), false};
    auto text = util::read_file(path);
    // A file that exists but cannot be read or parsed gives the defaults flagged unreadable, so
    // the next save first moves the file aside instead of overwriting it.
    if (!text) return {default_config(), true};
    auto record = parse_nuvak_config(*text);
    if (!record) return {default_config(), true};
    return {std::move(*record), false};
}

std::optional<std::string> save_config(const NuvakConfig& config,
                                       const std::filesystem::path& path) {
    std::string text;
    try {
        text = write_config_text(config);
    } catch (const json::exception& e) {
        return std::string(e.what());
    }
    // Written atomically; the error is the OS error text, and none means saved.
    if (auto written = util::write_file_atomic(path, text); !written)
        return util::os_error_text(written.error());
    return std::nullopt;
}

ConfigState::ConfigState(std::filesystem::path file, LoadedConfig loaded)
    : record(std::move(loaded.record)),
      path(std::move(file)),
      set_aside_pending(loaded.unreadable) {}

std::optional<std::string> save_config_locked(ConfigState& state) {
    // The shown caller, update_config_section, holds state.mutex while this runs.
    if (state.set_aside_pending) {
        // The set-aside copy may hold the SMTP password and HBYS data: private, like the file.
        auto aside = util::set_aside(state.path, static_cast<long long>(unix_seconds()));
        if (aside) {
            log::warn(kLog, fmt::runtime(kSetAsideWarn), aside->filename().string());
            state.set_aside_pending = false;
        } else if (aside.error() == std::errc::no_such_file_or_directory) {
            state.set_aside_pending = false;  // removed meanwhile: nothing left to keep
        } else {
            // Refuse to overwrite what could not be kept; a later save tries again.
            std::string err = util::os_error_text(aside.error());
            log::warn(kLog, fmt::runtime(kSetAsideFailedWarn), err);
            return err;
        }
    }
    // Reached only once nothing is left to set aside.
    return save_config(state.record, state.path);
}

NuvakConfig config_snapshot(ConfigState& state) noexcept {
    // A copy is returned, so the caller reads it without holding the lock.
    std::lock_guard lock(state.mutex);
    return state.record;
}

std::string hbys_address(const std::shared_ptr<ConfigState>& state) {
    if (!state) return {};
    // A null state gives an empty address; the URL is trimmed.
    return std::string(util::trim(config_snapshot(*state).hbys.url));
}

std::optional<json> read_config_value(ConfigState& state, std::string_view key) noexcept {
    std::lock_guard lock(state.mutex);
    json all;
    try {
        all = config_to_value(state.record);
    } catch (const json::exception&) {
        return std::nullopt;
    }
    auto it = all.find(key);
    // Keys are the top-level sections of the written record; any other key gives none.
    if (it == all.end()) return std::nullopt;
    json section = std::move(*it);
    // The stored SMTP password is never handed out: the section comes back with an empty one.
    if (key == "email" && section.is_object()) section["password"] = "";
    return section;
}

namespace {

// The bytes `v` takes in the written form (two-space indent) at nesting `level`, counted until
// `cap` is passed: the count stops early, so neither a huge nor a very deep value is ever dumped.
std::size_t written_size(const json& v, std::size_t level, std::size_t cap) {
    // Scalars and empty containers print on one line ("[]", "{}"), so their size is measured by
    // dumping; the replace handler keeps invalid UTF-8 from throwing.
    if (!v.is_structured() || v.empty())
        return v.dump(-1, ' ', false, json::error_handler_t::replace).size();
    // Traced for {"a":1} at level 1: 5 here, 6 for the member, 5 for the key with ": ", 1 for the
    // value, 17 in all.
    std::size_t n = 2 + 1 + 2 * level;  // brackets, line break before the closing one, its indent
    // The loop stops once n passes cap, and each child gets only the budget left, so the recursion
    // also stops early.
    for (auto it = v.begin(); it != v.end() && n <= cap; ++it) {
        n += 2 * (level + 1) + 2;  // indent, and ",\n" or "\n"
        if (v.is_object())
            n += json(it.key()).dump(-1, ' ', false, json::error_handler_t::replace).size() + 2;
        n += written_size(*it, level + 1, cap - std::min(cap, n));
    }
    return n;
}

}  // namespace

std::optional<std::string> check_opaque_sizes(const NuvakConfig& record) {
    struct Opaque {
        std::string_view name;
        json value;
    };
    // Copies of the three opaque values, checked in this order; the first one over the limit is
    // reported by name.
    const Opaque values[] = {
        {"automations", record.automations},
        {"notifications", json(record.alarm.notifications)},
        {"scheduled_notifications", json(record.alarm.scheduled_notifications)},
    };
    for (const auto& o : values)
        if (written_size(o.value, 1, kOpaqueValueLimit) > kOpaqueValueLimit)
            return fmt::format(fmt::runtime(kOpaqueTooLarge), o.name, kOpaqueValueLimit);
    return std::nullopt;
}

std::optional<std::string> update_config_section(ConfigState& state, std::string_view key,
                                                 json value) noexcept {
    std::lock_guard lock(state.mutex);
    json all;
    try {
        // The current record as json, sections keyed by name, so one section can be swapped.
        all = config_to_value(state.record);
    } catch (const json::exception& e) {
        return std::string(e.what());
    }
    // Only the start-up migration may touch a stored password; a caller's password is dropped.
    if (key == "email" && value.is_object()) value["password"] = state.record.email.password;
    // The section is replaced whole, not merged field by field.
    all[std::string(key)] = std::move(value);
    // The whole record is read again, so an invalid section value is rejected with the reader's
    // error and the state stays unchanged.
    auto record = read_nuvak_config(all);
    if (!record) return std::move(record.error());
    // The size limit is checked before committing, leaving the old record in place on rejection.
    if (auto too_large = check_opaque_sizes(*record)) return too_large;
    // The record is committed before saving, so a failed save returns its error while the new
    // record stays in memory.
    state.record = std::move(*record);
    return save_config_locked(state);
}

std::shared_ptr<ConfigState> load_config_at_startup() {
    auto path = config_path();
    // Never fails: any problem with the file falls back to the defaults.
    auto loaded = load_config(path);
    return std::make_shared<ConfigState>(std::move(path), std::move(loaded));
}

}  // namespace nuvak
