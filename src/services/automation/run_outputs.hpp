// Where automation runs leave their output folders.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace nuvak::outputs {

inline constexpr std::string_view kNoHome = "Home dizini bulunamadı.";

// NUVAK_OUTPUT_ROOT when it is set to usable text, else <documents>/Nuvak/Çıktılar.
std::expected<std::filesystem::path, std::string> output_root();

// <home>/Belgeler when it exists, else <home>/Documents when it exists, else <home>.
std::expected<std::filesystem::path, std::string> documents_dir();

}  // namespace nuvak::outputs
