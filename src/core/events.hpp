// Every event name the native side emits or grants, in one table: emitters and the window table
// use these constants, and the web's own table (web/src/shell/events.ts) is checked against this
// file, so a name cannot drift on one side only.
//
// Names hold only letters, digits and "-", "/", ":", "_" (see is_valid_event_name).
#pragma once

#include <array>
#include <string_view>

namespace nuvak::event {

// ---- the consultation watch ----
inline constexpr std::string_view kConsultationUpdated = "consultation:updated";
inline constexpr std::string_view kConsultationPolled = "consultation:polled";
inline constexpr std::string_view kConsultationPollDeferred = "consultation:poll_deferred";
inline constexpr std::string_view kConsultationPollError = "consultation:poll_error";

// ---- the HBYS session as the watch sees it, and the re-login watchdog ----
inline constexpr std::string_view kSessionAuthLost = "session:auth_lost";
inline constexpr std::string_view kSessionConnectionLost = "session:connection_lost";
inline constexpr std::string_view kSessionConnectionRestored = "session:connection_restored";
inline constexpr std::string_view kSessionReauthStarted = "session:reauth_started";
inline constexpr std::string_view kSessionReauthSuccess = "session:reauth_success";
inline constexpr std::string_view kSessionReauthCredentialError = "session:reauth_credential_error";
inline constexpr std::string_view kSessionReauthDoctorsUnavailable =
    "session:reauth_doctors_unavailable";
inline constexpr std::string_view kSessionReauthFailed = "session:reauth_failed";
inline constexpr std::string_view kSessionReauthExhausted = "session:reauth_exhausted";
// No automatic-login account is saved: nothing is tried.
inline constexpr std::string_view kSessionReauthNoAccount = "session:reauth_no_account";

// ---- alarms, usage, engine, updates ----
inline constexpr std::string_view kAlarmState = "alarm:state";
inline constexpr std::string_view kUsageQueued = "usage:queued";
inline constexpr std::string_view kSidecarRestarting = "sidecar:restarting";
inline constexpr std::string_view kUpdaterProgress = "updater://progress";

// ---- engine messages passed on as "sidecar:" + their type, that windows are granted ----
inline constexpr std::string_view kSidecarSessionStatus = "sidecar:session_status";
inline constexpr std::string_view kSidecarCaptureStatus = "sidecar:capture_status";

// ---- pages and the shell ----
inline constexpr std::string_view kCapturePreviewConfirmed = "capture:preview_confirmed";
inline constexpr std::string_view kCloseRequested = "nuvak://close-requested";
inline constexpr std::string_view kWindowDestroyed = "nuvak://window-destroyed";
inline constexpr std::string_view kWindowError = "nuvak://window-error";

inline constexpr std::array kAll = {
    kConsultationUpdated,
    kConsultationPolled,
    kConsultationPollDeferred,
    kConsultationPollError,
    kSessionAuthLost,
    kSessionConnectionLost,
    kSessionConnectionRestored,
    kSessionReauthStarted,
    kSessionReauthSuccess,
    kSessionReauthCredentialError,
    kSessionReauthDoctorsUnavailable,
    kSessionReauthFailed,
    kSessionReauthExhausted,
    kSessionReauthNoAccount,
    kAlarmState,
    kUsageQueued,
    kSidecarRestarting,
    kUpdaterProgress,
    kSidecarSessionStatus,
    kSidecarCaptureStatus,
    kCapturePreviewConfirmed,
    kCloseRequested,
    kWindowDestroyed,
    kWindowError,
};

}  // namespace nuvak::event
