// A data root in a fresh temporary folder, laid out file by file the way the engine and earlier
// versions leave it: plain or sealed files directly in the data root (the single-user layout of
// earlier versions) and in the folders of several users.
//
//   testing::StorageTree t;                       // NUVAK_DATA_DIR and XDG_DATA_HOME point into it
//   t.plain(std::nullopt, "patients/p1/meta.json", R"({"ad":"A"})");   // legacy, plain
//   t.sealed("u1", "runs/r1/run.json", R"({"meta":{}})");             // under u1's key
//   t.sealed("u1", "patients/p1/notes.md", "x", "u2");               // u1's tree, u2's key
//   t.use("u1");                                                      // the current storage user
//
// A tree can also be laid into an existing application folder and kept after the builder ends
// (StorageTree::Kept), for a program that prepares a data tree for another process to read.
//
// Keys come from the key service itself (an in-memory keychain installed in its slot, key files in
// the private application folder), so files are sealed exactly as the program seals them. Free of
// the test framework, so benchmarks build their trees with it too.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keychain.hpp"
#include "services/keys/crypto.hpp"
#include "services/keys/master_key.hpp"
#include "services/storage/storage_paths.hpp"

namespace nuvak::testing {

class StorageTree {
  public:
    using User = std::optional<std::string>;

    StorageTree() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nuvak-tree-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        base_ = tmpl;
        root_ = base_ / "data";
        std::filesystem::create_directories(root_);
        set_env("NUVAK_DATA_DIR", root_.string());
        set_env("XDG_DATA_HOME", (base_ / "app").string());
        store_ = std::make_shared<platform::FakeSecretStore>();
        crypto::init_keyring(store_);
        storage::set_current_user_id(std::nullopt);
    }
    ~StorageTree() {
        storage::set_current_user_id(std::nullopt);
        for (const auto& [name, value] : saved_env_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        if (keep_) return;
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }
    // The data root and application folder of another process's home: files are laid there, keys
    // land in that application folder's key files (which the other process reads first), and
    // nothing is removed when the builder ends.
    struct Kept {
        std::filesystem::path data_root;
        std::filesystem::path xdg_data_home;
    };
    explicit StorageTree(const Kept& at) : keep_(true) {
        base_ = at.data_root.parent_path();
        root_ = at.data_root;
        std::filesystem::create_directories(root_);
        set_env("NUVAK_DATA_DIR", root_.string());
        set_env("XDG_DATA_HOME", at.xdg_data_home.string());
        store_ = std::make_shared<platform::FakeSecretStore>();
        crypto::init_keyring(store_);
        storage::set_current_user_id(std::nullopt);
    }
    StorageTree(const StorageTree&) = delete;
    StorageTree& operator=(const StorageTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // A folder beside the data root, for things that must lie outside it.
    std::filesystem::path outside() const { return base_ / "outside"; }
    platform::FakeSecretStore& keychain() { return *store_; }

    // The user's folder: the data root itself for no user (the earlier layout).
    std::filesystem::path dir_of(const User& user) const {
        return user ? root_ / "users" / *user : root_;
    }

    // Makes `user` the current storage user.
    void use(const User& user) const { storage::set_current_user_id(user); }

    std::filesystem::path plain(const User& user, const std::filesystem::path& rel,
                                std::string_view content) const {
        return put(dir_of(user) / rel, content);
    }

    // Sealed under the key of `key_owner` (by default the owner of the folder).
    std::filesystem::path sealed(const User& user, const std::filesystem::path& rel,
                                 std::string_view content) {
        return sealed(user, rel, content, user);
    }
    std::filesystem::path sealed(const User& user, const std::filesystem::path& rel,
                                 std::string_view content, const User& key_owner) {
        return put(dir_of(user) / rel, seal(key_owner, content));
    }

    std::filesystem::path folder(const User& user, const std::filesystem::path& rel) const {
        auto p = dir_of(user) / rel;
        std::filesystem::create_directories(p);
        return p;
    }

    // The master key of a user (made on first use, as sign-in does) or of no user.
    const crypto::SecretBytes& key(const User& user) {
        auto it = keys_.find(user);
        if (it != keys_.end()) return it->second;
        auto k = user ? crypto::provision_master_key(user) : crypto::master_key_for(user);
        if (!k) throw std::runtime_error("no master key for the fixture: " + k.error().display());
        return keys_.emplace(user, std::move(*k)).first->second;
    }

    std::string seal(const User& key_owner, std::string_view plain) {
        auto blob = crypto::encrypt_engine_blob(
            key(key_owner).span(),
            {reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()});
        if (!blob) throw std::runtime_error("sealing failed: " + blob.error().display());
        return std::string(blob->begin(), blob->end());
    }

    // The opened content of a sealed file under the key of `key_owner`, or none.
    std::optional<std::string> open(const std::filesystem::path& file, const User& key_owner) {
        std::string bytes = read(file);
        auto opened = crypto::decrypt_engine_blob(
            key(key_owner).span(),
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        if (!opened) return std::nullopt;
        return std::string(opened->begin(), opened->end());
    }

    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static bool is_sealed(const std::filesystem::path& p) {
        std::string bytes = read(p);
        return !bytes.empty() && static_cast<unsigned char>(bytes[0]) == crypto::kEngineBlobVersion;
    }

    // Every regular file below `dir`, relative to it, sorted.
    static std::vector<std::string> files_below(const std::filesystem::path& dir) {
        std::vector<std::string> out;
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
             it.increment(ec))
            if (it->is_regular_file() && !it->is_symlink())
                out.push_back(std::filesystem::relative(it->path(), dir).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Any file by its full path (parents made).
    static std::filesystem::path put(const std::filesystem::path& p, std::string_view content) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        return p;
    }

  private:
    void set_env(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    bool keep_ = false;
    std::filesystem::path base_, root_;
    std::shared_ptr<platform::FakeSecretStore> store_;
    std::map<User, crypto::SecretBytes> keys_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace nuvak::testing
