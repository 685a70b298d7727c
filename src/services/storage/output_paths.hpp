// Where automation runs leave their output folders, and the path test that guards opening
// anything in them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nuvak::outputs {

inline constexpr std::string_view kNoHome = "Home dizini bulunamadı.";
inline constexpr std::string_view kBadPathText = "Geçersiz çıktı yolu";
inline constexpr std::string_view kMissingPathText = "Dosya veya klasör bulunamadı";

// NUVAK_OUTPUT_ROOT when it is set to usable text, else <documents>/Nuvak/Çıktılar.
std::expected<std::filesystem::path, std::string> output_root();

// <home>/Belgeler when it exists, else <home>/Documents when it exists, else <home>.
std::expected<std::filesystem::path, std::string> documents_dir();

struct OutputRoot {
    std::filesystem::path dir;
    bool legacy = false;
};
// The primary root, then <documents>/Nuvak/dev-outputs (legacy) unless NUVAK_OUTPUT_ROOT is
// usable; empty without a home.
std::vector<OutputRoot> allowed_output_roots();

// Whether the path (canonicalised; a missing one fails) lies in one of the output roots.
bool is_under_output_root(const std::filesystem::path& path);

}  // namespace nuvak::outputs
