// The doctor's per-patient note: one sealed notes.md per patient, with the one-time merge of the
// legacy per-topic notes folder.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "services/storage/storage_paths.hpp"

namespace nuvak::notes {

// Rejection texts; "{}" is the failed step's error text (and the note's path where named).
namespace note_text {
inline constexpr std::string_view kReadFailed = "Not okunamadı: {}";
inline constexpr std::string_view kKeyForRead = "Not şifre anahtarı alınamadı: {}";
inline constexpr std::string_view kOpenFailed = "Not çözülemedi ({}): {}";
inline constexpr std::string_view kNotUtf8 = "Not UTF-8 değil: {}";
inline constexpr std::string_view kMkdirFailed = "Klasör oluşturulamadı: {}";
inline constexpr std::string_view kKeyForWrite =
    "Not şifre anahtarı alınamadı (kayıt yapılmadı): {}";
inline constexpr std::string_view kSealFailed = "Not şifrelenemedi: {}";
inline constexpr std::string_view kWriteFailed = "Not yazılamadı: {}";
inline constexpr std::string_view kRemoveFailed = "Not silinemedi: {}";
}  // namespace note_text

// The note of `user`'s patient: its text, or none when the patient has no note; the error is the
// rejection text.
std::expected<std::optional<std::string>, std::string> note_read(const storage::UserId& user,
                                                                 std::string_view patient_id);

// Seals the text unchanged under `user`'s key into their tree; white space only deletes the note.
std::expected<void, std::string> note_write(const storage::UserId& user,
                                            std::string_view patient_id, std::string_view text);

// How many patient folders (or doctors without one) one job of the sweep below looks at.
inline constexpr std::size_t kNoteSweepStep = 256;

// Removes, in every doctor's patient folders, the temporary files of note saves that a kill or a
// power loss interrupted ("notes.tmp.<stamp>"): a save of the same note would, but a patient's
// note may never be saved again. Only saves begun before this process started are removed, so it
// runs beside the doctor's own saves, off the start: a doctor at a time, kNoteSweepStep folders
// per job on `executor`, each job posting the next. Nothing waits for it; a program that ends
// stops it between two jobs.
void start_note_save_sweep(asio::any_io_executor executor);

}  // namespace nuvak::notes
