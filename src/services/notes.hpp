// The doctor's per-patient note: one sealed notes.md per patient, with the one-time merge of the
// legacy per-topic notes folder.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nuvak::notes {

// The note's text, or none when the patient has no note; the error is the rejection text.
std::expected<std::optional<std::string>, std::string> note_read(std::string_view patient_id);

// Seals and stores the text unchanged; white space only deletes the note.
std::expected<void, std::string> note_write(std::string_view patient_id, std::string_view text);

}  // namespace nuvak::notes
