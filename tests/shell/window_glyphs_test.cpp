// Texts as the real window draws them, read from its pixels: nuvak-window-driver (the application
// with its pages in the GTK shell) walks tests/shell/drivers/glyphs.js, which shows each state and
// has the window shot as it draws itself. What the doctor would see wrong is measured in the
// shot, not read from the page's text: the marks of a placeholder's capitals ("Ö", "Ü", "Ğ", "İ")
// in the sign-in form's own field class, and the report window's folded lists written down their 32
// px rails. The shots are kept as artifacts (artifacts/window-glyphs-*.png).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/report_run.hpp"
#include "support/window_walk.hpp"
#include "util/json.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;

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
        walk_ = new testing::WindowWalk;
        if (!walk_->skip_reason().empty()) return;
        testing::lay_report_run(walk_->home());
        walk_->start(kDriverScript, testing::report_params());
        auto walked = walk_->wait(testing::WindowWalk::finished, std::chrono::minutes(3));
        failure_ = walked.failure;
        for (const auto& n : walked.notes)
            if (n.contains("shot")) places_[n["shot"].get<std::string>()] = n;
        for (const auto& [name, unused] : places_)
            walk_->keep_artifact(name + ".png", "window-glyphs-" + name + ".png");
        const auto stopped = walk_->stop(std::chrono::minutes(1));
        if (failure_.empty()) failure_ = stopped;
        stderr_ = walk_->stderr_text();
    }
    static void TearDownTestSuite() {
        delete walk_;
        walk_ = nullptr;
    }

    void SetUp() override {
        if (!walk_->skip_reason().empty()) GTEST_SKIP() << walk_->skip_reason();
        ASSERT_EQ(failure_, "") << stderr_;
        testing::expect_no_sanitizer_report(stderr_);
    }

    // The shot of a state and where the note placed `what` in it, in the shot's pixels.
    std::pair<Image, Rect> shot(const std::string& name, const std::string& what) {
        const auto it = places_.find(name);
        if (it == places_.end()) {
            ADD_FAILURE() << "no shot " << name;
            return {};
        }
        auto image = Image::read(walk_->out() / (name + ".ppm"));
        if (!image) {
            ADD_FAILURE() << "unreadable shot " << name;
            return {};
        }
        return {std::move(*image),
                rect_of(it->second["places"][what], it->second["scale"].get<int>())};
    }

    static inline testing::WindowWalk* walk_ = nullptr;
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
