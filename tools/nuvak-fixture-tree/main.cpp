// Test-only: lays a storage tree for another process to read, file by file, plain or sealed under
// the key of the folder's owner or of another user. Used by the web interface's end-to-end tests,
// which then serve the tree with nuvak-headless in the same home.
//
//   nuvak-fixture-tree <home>  < manifest.json
//
// The manifest is {"files": [{"user": "u1" | null, "path": "runs/r1/run.json", "content": "…",
// "seal": "owner" | "plain" | {"keyOf": "u2" | null}}]}. Paths are relative to the user's folder
// (the data root itself for no user) and may not leave it. The data root and the key files are
// those of <home> as the application resolves them (XDG data folder <home>/data); the tree is kept
// when the program ends. Prints the number of files written.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "support/storage_tree.hpp"

namespace {

namespace fs = std::filesystem;
using nuvak::testing::StorageTree;

StorageTree::User user_of(const nlohmann::json& v) {
    if (v.is_null()) return std::nullopt;
    return v.get<std::string>();
}

// Relative, without "..": a manifest cannot write outside the user's folder.
fs::path checked_relative(const std::string& text) {
    fs::path p = fs::path(text).lexically_normal();
    if (text.empty() || p.is_absolute() || p.empty() || *p.begin() == "..")
        throw std::runtime_error("path leaves the user's folder: " + text);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: nuvak-fixture-tree <home> < manifest.json\n");
        return 2;
    }
    try {
        const fs::path home = fs::absolute(argv[1]);
        const fs::path xdg_data = home / "data";
        StorageTree tree(StorageTree::Kept{xdg_data / "nuvak" / "data", xdg_data});
        const std::string input(std::istreambuf_iterator<char>(std::cin), {});
        const auto manifest = nlohmann::json::parse(input);
        int written = 0;
        for (const auto& f : manifest.at("files")) {
            const auto user = user_of(f.value("user", nlohmann::json()));
            const fs::path rel = checked_relative(f.at("path").get<std::string>());
            const auto& content = f.at("content").get_ref<const std::string&>();
            const auto& seal = f.value("seal", nlohmann::json("owner"));
            if (seal == "plain")
                tree.plain(user, rel, content);
            else if (seal == "owner")
                tree.sealed(user, rel, content);
            else
                tree.sealed(user, rel, content, user_of(seal.at("keyOf")));
            ++written;
        }
        std::printf("%d\n", written);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nuvak-fixture-tree: %s\n", e.what());
        return 1;
    }
}
