// Update packages for tests: trees packed as .tar.gz with libarchive (any member name, so broken
// packages can be made too), signed with the real minisign tool.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_home.hpp"
#include "util/base64.hpp"

namespace nuvak::testing {

struct PackageMember {
    std::string name;     // as stored, e.g. "nuvak-0.8.4/bin/nuvak"
    std::string content;  // file content, or the target of a link
    mode_t mode = 0644;
    enum class Type { File, Dir, Symlink } type = Type::File;
};

inline std::string base64_of(const std::string& bytes) {
    return util::base64_encode(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The bytes of a .tar.gz holding the members in order.
inline std::string tar_gz(const std::vector<PackageMember>& members) {
    std::vector<char> buffer(16 * 1024 * 1024);
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const auto& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        switch (m.type) {
            case PackageMember::Type::File:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
                break;
            case PackageMember::Type::Dir:
                archive_entry_set_filetype(e, AE_IFDIR);
                break;
            case PackageMember::Type::Symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_symlink(e, m.content.c_str());
                break;
        }
        archive_entry_set_perm(e, m.type == PackageMember::Type::Dir ? 0755 : m.mode);
        archive_write_header(a, e);
        if (m.type == PackageMember::Type::File)
            archive_write_data(a, m.content.data(), m.content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

// A program tree of the given version: bin/nuvak prints the version.
inline std::vector<PackageMember> program_tree(const std::string& top, const std::string& version) {
    return {
        {top + "/", "", 0755, PackageMember::Type::Dir},
        {top + "/bin/", "", 0755, PackageMember::Type::Dir},
        {top + "/bin/nuvak", "#!/bin/sh\necho " + version + "\n", 0755},
        {top + "/lib/nuvak/resources/engine.txt", "engine " + version + "\n", 0644},
    };
}

// A minisign key pair made by the real tool, without a password.
class MinisignKey {
  public:
    explicit MinisignKey(const std::filesystem::path& dir)
        : pub_(dir / "k.pub"), sec_(dir / "k.key") {
        std::filesystem::create_directories(dir);
        run("minisign -G -W -p '" + pub_.string() + "' -s '" + sec_.string() + "'");
    }

    // Base64 of the public-key file, as the updater is configured with it.
    std::string public_key_base64() const { return base64_of(read_bytes(pub_)); }

    // The signature file of `file` ("ED", prehashed, by default; "Ed" with legacy) with the given
    // trusted comment.
    std::string sign(const std::filesystem::path& file, bool legacy = false,
                     const std::string& trusted_comment = "nuvak update") const {
        auto sig = file.string() + ".minisig";
        run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + sec_.string() +
            "' -m '" + file.string() + "' -x '" + sig + "' -t '" + trusted_comment + "'");
        return read_bytes(sig);
    }

    // A release's signature: its trusted comment names the file and the package's version.
    std::string sign_release(const std::filesystem::path& file, const std::string& version) const {
        return sign(
            file, false,
            "timestamp:1765792800 file:" + file.filename().string() + " version:" + version);
    }

  private:
    static void run(const std::string& command) {
        if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }
    std::filesystem::path pub_, sec_;
};

// Every entry below `root`: relative path -> kind, mode and content (or link target).
inline std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string rel = std::filesystem::relative(it->path(), root).string();
        std::string value = std::to_string(st.st_mode) + ":";
        if (S_ISREG(st.st_mode)) value += read_bytes(it->path());
        if (S_ISLNK(st.st_mode)) value += std::filesystem::read_symlink(it->path()).string();
        out[rel] = value;
    }
    return out;
}

}  // namespace nuvak::testing
