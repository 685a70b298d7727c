// Texts as the real window draws them, read from its pixels: nuvak-window-driver (the application
// with its pages in the GTK shell) walks tests/shell/drivers/glyphs.js, which shows each state and
// has the window shot as it draws itself. What the doctor would see wrong is measured in the
// shot, not read from the page's text: the marks of a placeholder's capitals ("Ö", "Ü", "Ğ", "İ")
// in the sign-in form's own field class, and the report window's folded lists written down their 32
// px rails. The shots are kept as artifacts (artifacts/window-glyphs-*.png).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/invoke_process.hpp"
#include "support/private_keyring.hpp"
#include "support/report_run.hpp"
#include "support/scratch_dir.hpp"
#include "util/json.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ScratchDir;

const fs::path kDriverScript = fs::path(NUVAK_SOURCE_DIR) / "tests/shell/drivers/glyphs.js";
constexpr const char* kUser = testing::kReportUser;
constexpr const char* kRun = testing::kReportRun;

// A shot as the driver writes it in PPM (P6, 8 bits per channel).
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    static std::optional<Image> read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int max = 0;
        Image image;
        if (!(in >> magic >> image.width >> image.height >> max) || magic != "P6" || max != 255)
            return std::nullopt;
        in.get();  // the one white space before the samples
        image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
        if (!in.read(reinterpret_cast<char*>(image.rgb.data()),
                     static_cast<std::streamsize>(image.rgb.size())))
            return std::nullopt;
        return image;
    }

    const std::uint8_t* at(int x, int y) const {
        return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    }
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// A place the page noted in CSS pixels, in the shot's pixels.
Rect rect_of(const json& j, int scale) {
    return {j["x"].get<int>() * scale, j["y"].get<int>() * scale, j["w"].get<int>() * scale,
            j["h"].get<int>() * scale};
}

// The box of every pixel in `area` that differs from the colour at `bg` (the ink); none when the
// area holds nothing but its background.
std::optional<Rect> ink(const Image& image, Rect area, std::pair<int, int> bg) {
    const std::uint8_t* ground = image.at(bg.first, bg.second);
    int left = area.x + area.w, top = area.y + area.h, right = -1, bottom = -1;
    for (int y = area.y; y < area.y + area.h; ++y)
        for (int x = area.x; x < area.x + area.w; ++x) {
            const std::uint8_t* p = image.at(x, y);
            int diff = 0;
            for (int c = 0; c < 3; ++c) diff += std::abs(int(p[c]) - int(ground[c]));
            if (diff <= 24) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right < 0) return std::nullopt;
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

std::string text_of(const Rect& r) {
    return std::to_string(r.w) + "×" + std::to_string(r.h) + " at " + std::to_string(r.x) + "," +
           std::to_string(r.y);
}

// The walk, once for every test of the suite: the application until the script's last note, its
// shots and notes kept, then a polite end. Every wait is bounded well inside ctest's 300 s, so a
// state that is never reached fails with what was noted so far.
class WindowGlyphs : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        testing::PrivateKeyring keyring;
        if (!keyring.skip_reason().empty()) {
            skip_ = keyring.skip_reason();
            return;
        }
        dir_ = new ScratchDir;
        const ScratchDir& dir = *dir_;
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "out");
        testing::lay_report_run(dir / "home");

        auto env = testing::report_driver_env(keyring.env(), kDriverScript, dir / "out");
        ChildProcess app(
            {NUVAK_WINDOW_DRIVER_PATH, {}, dir / "home", env, {}, dir / "app.stderr", true});

        // Until the script's last note ({done} or {failed}) or the program's end; its output is
        // read meanwhile, so that it never waits on a full pipe.
        const auto notes_file = dir / "out/notes.jsonl";
        const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        for (;;) {
            (void)app.read_line(std::chrono::milliseconds(200));
            bool done = false;
            for (const auto& line : ScratchDir::read_lines(notes_file)) {
                auto parsed = util::parse_strict(line);
                if (!parsed) continue;
                const json& n = (*parsed)["note"];
                if (n.contains("shot")) places_[n["shot"].get<std::string>()] = n;
                if (n.contains("failed")) failure_ = n.dump();
                if (n.contains("done")) done = true;
            }
            if (done || !failure_.empty()) break;
            if (auto ended = app.wait_exit(std::chrono::milliseconds(0))) {
                failure_ = "the program ended during the walk with status " +
                           std::to_string(*ended) + ":\n" + ScratchDir::read(notes_file);
                break;
            }
            if (std::chrono::steady_clock::now() > guard) {
                failure_ =
                    "the walk did not end within 3 minutes:\n" + ScratchDir::read(notes_file);
                break;
            }
        }
        const auto artifacts = fs::current_path() / "artifacts";
        fs::create_directories(artifacts);
        for (const auto& [name, unused] : places_) {
            std::error_code ec;
            fs::copy_file(dir / "out" / (name + ".png"),
                          artifacts / ("window-glyphs-" + name + ".png"),
                          fs::copy_options::overwrite_existing, ec);
        }
        app.signal(SIGTERM);
        const auto status = app.wait_exit(std::chrono::minutes(1));
        if (failure_.empty() && status != 0)
            failure_ = "the program ended with status " + std::to_string(status.value_or(-1)) +
                       " at SIGTERM";
        stderr_ = app.stderr_text();
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no DISPLAY: run through scripts/test.sh (Xvfb)";
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        ASSERT_EQ(failure_, "") << stderr_;
        EXPECT_EQ(stderr_.find("runtime error"), std::string::npos) << stderr_;
        EXPECT_EQ(stderr_.find("AddressSanitizer"), std::string::npos) << stderr_;
    }

    // The shot of a state and where the note placed `what` in it, in the shot's pixels.
    std::pair<Image, Rect> shot(const std::string& name, const std::string& what) {
        const auto it = places_.find(name);
        if (it == places_.end()) {
            ADD_FAILURE() << "no shot " << name;
            return {};
        }
        auto image = Image::read(*dir_ / "out" / (name + ".ppm"));
        if (!image) {
            ADD_FAILURE() << "unreadable shot " << name;
            return {};
        }
        return {std::move(*image),
                rect_of(it->second["places"][what], it->second["scale"].get<int>())};
    }

    static inline ScratchDir* dir_ = nullptr;
    static inline std::string skip_;
    static inline std::string failure_;
    static inline std::string stderr_;
    static inline std::map<std::string, json> places_;
};

// The ink at the start of a field's text (its first letter, "Ö" or "O"), inside the border and
// the focus ring; the field's colour is read in its left padding, at mid height.
std::optional<Rect> first_letter_ink(const Image& image, Rect field, int scale) {
    const Rect area{field.x + 11 * scale, field.y + 2 * scale, 15 * scale, field.h - 4 * scale};
    return ink(image, area, {field.x + 6 * scale, field.y + field.h / 2});
}

// A placeholder draws the mark above its capital (the dots of "Ö", "Ü", "İ", the breve of "Ğ")
// as typed text does, whatever font the machine gives the page's stack: its first letter's ink
// reaches as high as the typed one's, above the top of the bare capital (which shows that the
// rows read are the mark's rows).
TEST_F(WindowGlyphs, APlaceholderDrawsTheMarksOfItsCapitals) {
    const auto& [image, unused] = shot("placeholders", "Ö value");
    ASSERT_FALSE(image.rgb.empty());
    const int scale = places_["placeholders"]["scale"].get<int>();
    for (const char* letter : {"Ö", "Ü", "Ğ", "İ"}) {
        SCOPED_TRACE(letter);
        const std::string row = letter;
        const Rect value = shot("placeholders", row + " value").second;
        const Rect bare = shot("placeholders", row + " plain").second;
        const auto typed = first_letter_ink(image, value, scale);
        const auto plain = first_letter_ink(image, bare, scale);
        ASSERT_TRUE(typed && plain) << "a field without text";
        ASSERT_LE(typed->y - value.y, plain->y - bare.y - 2 * scale)
            << "typed " << row << " from " << typed->y - value.y << " px below its field's top,"
            << " the bare capital's placeholder from " << plain->y - bare.y;
        for (const char* name : {"placeholder", "disabled"}) {
            SCOPED_TRACE(name);
            const Rect field = shot("placeholders", row + " " + name).second;
            const auto marked = first_letter_ink(image, field, scale);
            ASSERT_TRUE(marked) << "a field without text " << text_of(field);
            EXPECT_LE(std::abs((marked->y - field.y) - (typed->y - value.y)), scale)
                << "placeholder " << row << " from " << marked->y - field.y
                << " px below its field's top, typed " << row << " from " << typed->y - value.y
                << ", the bare capital from " << plain->y - bare.y;
        }
    }
}

TEST_F(WindowGlyphs, TheReportsFoldedListsAreWrittenDownTheirRails) {
    auto [image, notes] = shot("rails", "notes");
    const Rect list = shot("rails", "list").second;
    ASSERT_FALSE(image.rgb.empty());
    struct Case {
        const char* name;
        Rect rail;
    };
    for (const auto& c : {Case{"notes", notes}, Case{"patients", list}}) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.rail.w, 24) << text_of(c.rail);
        ASSERT_LE(c.rail.x + c.rail.w, image.width);
        ASSERT_LE(c.rail.y + c.rail.h, image.height);
        // Inside the rail's border; its colour is read at its top, above the label.
        const Rect area{c.rail.x + 2, c.rail.y + 2, c.rail.w - 4, c.rail.h - 4};
        const auto text = ink(image, area, {c.rail.x + c.rail.w / 2, c.rail.y + 3});
        ASSERT_TRUE(text) << "an empty rail " << text_of(c.rail);
        // A label written down the rail: far taller than wide, with the rail's colour on both of
        // its sides (a label cut at the rail's edge reaches it).
        EXPECT_GE(text->h, 40) << "ink " << text_of(*text) << " in a rail " << text_of(c.rail);
        EXPECT_GE(text->h, 3 * text->w)
            << "ink " << text_of(*text) << " in a rail " << text_of(c.rail);
        EXPECT_GT(text->x, area.x) << "ink " << text_of(*text) << " in a rail " << text_of(c.rail);
        EXPECT_LT(text->x + text->w, area.x + area.w)
            << "ink " << text_of(*text) << " in a rail " << text_of(c.rail);
    }
}

}  // namespace
}  // namespace nuvak
