/*
 * Sorts window labels into kinds by glob pattern and answers whether a label's kind lists a
 * command or an event. It also builds save dialogs from the policy's purposes and checks what they
 * answer. `kind_of` is the single lookup the `allows_*` checks go through. A page's `dialog.save`
 * arguments become a `SaveDialog` through `save_dialog`. The shell shows that dialog from
 * `options`, and the doctor's chosen path is then settled by `answer_path`.
 */
#include "core/window_table.hpp"

#include <algorithm>
#include <filesystem>

#include "util/fs.hpp"

namespace nuvak {

// Matches in linear passes, backtracking to the last '*'. For "a*c" against "abc": 'a' matches,
// the star takes mark=1, 'c' fails on 'b', so the label resumes at 2 and 'c' matches, giving true.
bool label_matches(std::string_view pattern, std::string_view label) {
    // Iterative glob with backtracking to the last "*".
    std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // The star swallows one more label character, and the pattern restarts just after it.
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

WindowTable::WindowTable(std::vector<WindowKind> kinds, EnginePassThrough engine,
                         WindowPolicy policy)
    : kinds_(std::move(kinds)), engine_(std::move(engine)), policy_(std::move(policy)) {}

WindowTable WindowTable::with_kinds(std::vector<WindowKind> kinds) const {
    return WindowTable(std::move(kinds), engine_, policy_);
}

// The first matching kind wins, so the order of kinds decides between overlapping patterns.
const WindowKind* WindowTable::kind_of(std::string_view label) const {
    for (const auto& kind : kinds_)
        for (const auto& pattern : kind.label_patterns)
            if (label_matches(pattern, label)) return &kind;
    return nullptr;
}

namespace {
bool listed(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& n : names)
        if (n == name) return true;
    return false;
}
}  // namespace

bool WindowTable::allows_command(std::string_view label, std::string_view name) const {
    const WindowKind* kind = kind_of(label);
    // A label of no kind is refused everything, even commands an `everything` kind would take.
    return kind && (kind->everything || listed(kind->commands, name));
}

bool WindowTable::allows_event(std::string_view label, EventUse use, std::string_view event) const {
    const WindowKind* kind = kind_of(label);
    if (!kind) return false;
    return kind->everything || listed(use == EventUse::listen ? kind->listens : kind->emits, event);
}

namespace {

// `path` with "." and the purpose's first extension added unless it ends in one of them (ASCII
// case ignored).
std::string with_purpose_extension(const std::string& path, const SavePurpose& purpose) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (const auto& extension : purpose.extensions) {
        const std::string suffix = "." + extension;
        // The path must be longer than the suffix. A bare ".pdf" is not taken as already ending in
        // the extension.
        if (path.size() <= suffix.size()) continue;
        if (std::equal(suffix.begin(), suffix.end(), path.end() - static_cast<long>(suffix.size()),
                       [&](char a, char b) { return lower(a) == lower(b); }))
            return path;
    }
    // A purpose with no extensions leaves the path as it is.
    if (purpose.extensions.empty()) return path;
    return path + "." + purpose.extensions.front();
}

}  // namespace

std::expected<SaveDialog, std::string> WindowTable::save_dialog(const ordered_json& args) const {
    auto text = [&](const char* key) -> std::expected<std::optional<std::string>, std::string> {
        if (!args.is_object() || !args.contains(key) || args[key].is_null())
            return std::optional<std::string>();
        if (!args[key].is_string()) return std::unexpected(std::string("`") + key + "` is no text");
        return std::optional<std::string>(args[key].get<std::string>());
    };
    auto purpose = text("purpose");
    if (!purpose) return std::unexpected(purpose.error());
    SaveDialog dialog;
    // No `break`, so when two purposes share a name the last one listed is used. A missing purpose
    // matches none.
    for (const auto& p : policy_.save_purposes)
        if (*purpose && p.name == **purpose) dialog.purpose = &p;
    if (!dialog.purpose) return std::unexpected(std::string("no save dialog for this purpose"));
    auto title = text("title");
    if (!title) return std::unexpected(title.error());
    dialog.title = title->value_or("");
    // A proposed name is a name: never a folder, a way up or a path elsewhere.
    auto name = text("defaultPath");
    if (!name) return std::unexpected(name.error());
    // An empty proposed name is allowed and skips the component check.
    if (*name && !(*name)->empty() && !util::is_plain_component(**name))
        return std::unexpected(std::string("`defaultPath` is a file name only"));
    if (*name && (*name)->starts_with('.'))
        return std::unexpected(std::string("`defaultPath` names a hidden file"));
    dialog.name = name->value_or("");
    if (!dialog.name.empty()) dialog.name = with_purpose_extension(dialog.name, *dialog.purpose);
    return dialog;
}

std::expected<std::string, std::string> SaveDialog::answer_path(const std::string& chosen) const {
    // The hidden-name check looks only at what follows the last '/'.
    const auto slash = chosen.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(chosen)
                                      : std::string_view(chosen).substr(slash + 1);
    if (name.starts_with('.')) return std::unexpected(std::string(kSaveHiddenName));
    // A dialog with no purpose answers the chosen path unchanged.
    if (!purpose) return chosen;
    std::string path = with_purpose_extension(chosen, *purpose);
    std::error_code ec;
    // This refuses only when an extension was added, since the dialog confirmed the name as typed.
    // `symlink_status` counts a dangling link as present.
    if (path != chosen && std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return std::unexpected(std::string(kSaveNameTaken));
    return path;
}

ordered_json SaveDialog::options(const std::string& folder) const {
    ordered_json o = ordered_json::object();
    if (!title.empty()) o["title"] = title;
    // With no proposed name the dialog opens on the folder itself.
    o["defaultPath"] = name.empty() ? folder : folder + "/" + name;
    if (purpose)
        o["filters"] = ordered_json::array(
            {ordered_json{{"name", purpose->file_type}, {"extensions", purpose->extensions}}});
    return o;
}

}  // namespace nuvak
