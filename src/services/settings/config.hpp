// The user's settings: the record `NuvakConfig`, its file config.json and the one copy in memory
// behind the settings lock.
//
// Reading rules, the same for the file and for a section update: unknown keys are dropped, a key
// given twice is an error, unsigned fields take only whole JSON numbers within their width, the
// opaque values (notifications, automations) take any JSON, and any error rejects the whole record.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace nuvak {

// Build settings: the default addresses of a fresh record.
inline constexpr std::string_view kDefaultHbysUrl = NUVAK_DEFAULT_HBYS_URL;
inline constexpr std::string_view kDefaultSmtpHost = "smtp.nuvak.app";
// A setting of the build (the cloud origin the compiled configuration also allows).
inline constexpr std::string_view kDefaultApiUrl = NUVAK_DEFAULT_API_URL;

// The answer of a settings command when the record was never loaded.
inline constexpr std::string_view kSettingsNotLoaded = "settings are not loaded";

// One opaque settings value (automations, a notification list) may take this much of the file.
inline constexpr std::size_t kOpaqueValueLimit = 1024 * 1024;
inline constexpr std::string_view kOpaqueTooLarge =
    "settings value `{}` is too large: over {} bytes when written";

struct GeneralConfig {
    std::string language = "tr";
    bool start_minimized = false;
    bool close_to_tray = true;
    bool operator==(const GeneralConfig&) const = default;
};

struct HbysConfig {
    std::string url = std::string(kDefaultHbysUrl);
    bool operator==(const HbysConfig&) const = default;
};

struct AlarmConfig {
    std::vector<json> notifications;
    std::vector<json> scheduled_notifications;
    std::uint32_t alarm_duration_seconds = 120;
    std::uint32_t snooze_duration_minutes = 10;
    std::uint32_t reminder_minutes = 30;
    std::string alarm_sound = "classic";
    std::uint32_t alarm_volume = 80;
    bool email_on_arrival = false;
    std::uint32_t polling_interval_seconds = 60;
    bool operator==(const AlarmConfig&) const = default;
};

struct EmailConfig {
    std::string smtp_host = std::string(kDefaultSmtpHost);
    std::uint16_t smtp_port = 587;
    std::string username;
    // Only ever non-empty when an older version kept the SMTP password in the file; start-up
    // moves it into the keychain.
    std::string password;
    std::string recipient;
    bool operator==(const EmailConfig&) const = default;
};

struct CloudConfig {
    std::string api_url = std::string(kDefaultApiUrl);
    std::uint64_t refresh_interval_sec = 86400;
    std::vector<std::string> known_emails;
    bool operator==(const CloudConfig&) const = default;
};

struct NuvakConfig {
    GeneralConfig general;
    HbysConfig hbys;
    AlarmConfig alarm;
    EmailConfig email;
    CloudConfig cloud;
    json automations = json::object();  // text keys, any JSON values
    bool operator==(const NuvakConfig&) const = default;
};

NuvakConfig default_config();
CloudConfig default_cloud_config();

// Reads a record from a JSON value under the reading rules. The error names the first problem
// ("missing field `closeToTray`", "invalid type: ...").
std::expected<NuvakConfig, std::string> read_nuvak_config(const json& value);

// Reads a record from file text: one JSON value, only JSON white space around it.
std::expected<NuvakConfig, std::string> parse_nuvak_config(std::string_view text);

// The file's written form: sections and fields in declared order, objects inside opaque values
// sorted by key, two-space indent, no line break after the final brace. Throws json::exception
// only for text that is not UTF-8 (the readers never let such text in).
std::string write_config_text(const NuvakConfig& config);

// The record as a JSON object of its six sections (members sorted by key at every level).
json config_to_value(const NuvakConfig& config);
json cloud_config_to_value(const CloudConfig& cloud);

// config.json in the application folder.
std::filesystem::path config_path();

struct LoadedConfig {
    NuvakConfig record;
    // The file exists but could not be read: it is set aside before the first save replaces it.
    bool unreadable = false;
};

// Never fails: a missing, unreadable or invalid file gives the default record, silently. Writes
// nothing.
LoadedConfig load_config(const std::filesystem::path& path = config_path());

// Writes the record atomically (mode 0600: the file may still carry a legacy SMTP password).
// Missing folders are made. The error is the operating system's text.
std::optional<std::string> save_config(const NuvakConfig& config,
                                       const std::filesystem::path& path = config_path());

// The settings member of AppState: the one record of the process behind the settings lock.
// Readers take a copy; writers replace one whole section, re-check the record and save it while
// still holding the lock.
struct ConfigState {
    ConfigState(std::filesystem::path file, LoadedConfig loaded);

    std::mutex mutex;
    NuvakConfig record;          // guarded by mutex
    std::filesystem::path path;  // config.json
    bool set_aside_pending;      // guarded by mutex; see LoadedConfig::unreadable
};

// Saves state.record to its file; the caller holds state.mutex. A file that could not be loaded
// at start is first renamed to "config.json.bozuk-<unix seconds>" (mode 0600, one Warn line), so a
// save never silently replaces settings the user may still want back.
std::optional<std::string> save_config_locked(ConfigState& state);

// An error naming the first opaque value whose written form passes kOpaqueValueLimit.
std::optional<std::string> check_opaque_sizes(const NuvakConfig& record);

// A full, independent copy of the record.
NuvakConfig config_snapshot(ConfigState& state) noexcept;

// The HBYS address every user of it asks: the settings' `url` without surrounding Unicode
// whitespace, trimmed here once so that the reachability check, the poll and the session all
// reach the same address. Empty without settings.
std::string hbys_address(const std::shared_ptr<ConfigState>& state);

// One top-level section as JSON (sorted keys), the SMTP password blanked in the copy; none for a
// key that names no section (exact, case-sensitive).
std::optional<json> read_config_value(ConfigState& state, std::string_view key) noexcept;

// Replaces the section `key` by `value`, re-reads the whole record, keeps it and saves it. The
// error is the reader's text (nothing changed) or the save's OS text (memory keeps the change).
// The stored SMTP password is never replaced from outside.
std::optional<std::string> update_config_section(ConfigState& state, std::string_view key,
                                                 json value) noexcept;

// Start-up: load config.json and put the record behind a new settings lock.
std::shared_ptr<ConfigState> load_config_at_startup();

}  // namespace nuvak
