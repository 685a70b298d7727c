// A private application folder and log folder per test, with an in-memory keychain installed in
// the key service's slot.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/log.hpp"
#include "platform/keychain.hpp"
#include "services/keys/master_key.hpp"
#include "support/temp_dir.hpp"

namespace nuvak::testing {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, std::string_view data) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
}

class KeyEnv : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir_.path() / "state").c_str(), 1);
        // Each test runs in its own process, so the log file lands in this test's folder.
        log::install_logger();
        fake_ = std::make_shared<platform::FakeSecretStore>();
        crypto::init_keyring(fake_);
    }
    void TearDown() override { fake_->release(); }

    std::filesystem::path creds() const { return crypto::credentials_dir(); }
    std::string log_text() const {
        return read_file(dir_.path() / "state" / "nuvak" / "logs" / "nuvak.log");
    }

    TempDir dir_;
    std::shared_ptr<platform::FakeSecretStore> fake_;
};

}  // namespace nuvak::testing
