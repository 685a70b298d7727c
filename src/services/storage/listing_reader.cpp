#include "services/storage/listing_reader.hpp"

#include <algorithm>
#include <unordered_set>

namespace nuvak::storage::listing {

namespace {

// The strict reader's refusals over the parser's events, building no document: nesting is counted
// on a stack of open containers and each object's keys are checked for repeats. The `Listener`
// sees every event with the depth it happens at: 0 for the document itself, 1 for the members or
// items of the outermost container, and so on; a container is opened and closed at its own depth.
template <class Listener>
class StrictEvents {
  public:
    explicit StrictEvents(Listener& listener) : listener_(listener) {}

    bool null() {
        listener_.on_null(depth_);
        return true;
    }
    bool boolean(bool /*v*/) {
        listener_.on_other(depth_);
        return true;
    }
    bool number_integer(json::number_integer_t v) {
        listener_.on_integer(depth_, v);
        return true;
    }
    bool number_unsigned(json::number_unsigned_t v) {
        listener_.on_unsigned(depth_, v);
        return true;
    }
    bool number_float(json::number_float_t /*v*/, const std::string& /*text*/) {
        listener_.on_other(depth_);
        return true;
    }
    bool string(std::string& v) {
        listener_.on_string(depth_, v);
        return true;
    }
    bool binary(json::binary_t& /*v*/) {
        listener_.on_other(depth_);
        return true;
    }

    bool start_object(std::size_t /*size*/) { return open(true); }
    bool start_array(std::size_t /*size*/) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        Frame& f = frames_[depth_ - 1];
        if (f.keys.size() < kScanLimit) {
            if (std::find(f.keys.begin(), f.keys.end(), k) != f.keys.end()) return false;
        } else {
            if (f.many.empty()) f.many.insert(f.keys.begin(), f.keys.end());
            if (!f.many.insert(k).second) return false;
        }
        f.keys.push_back(k);
        listener_.on_key(depth_, k);
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const Exception& /*e*/) {
        return false;
    }

  private:
    // Repeats are looked for by a short scan while an object is small and through a set once it is
    // not, as the strict reader does.
    static constexpr std::size_t kScanLimit = 16;

    struct Frame {
        std::vector<std::string> keys;
        std::unordered_set<std::string> many;
    };

    bool open(bool object) {
        if (depth_ >= util::kMaxJsonDepth) return false;
        listener_.on_open(depth_, object);
        // Frames are kept for the next container at the same depth, their room with them.
        if (depth_ == frames_.size()) frames_.emplace_back();
        frames_[depth_].keys.clear();
        frames_[depth_].many.clear();
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        listener_.on_close(depth_);
        return true;
    }

    Listener& listener_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
};

// Runs `listener` over `text`; false when the strict reader would refuse the text.
template <class Listener>
bool read_strictly(std::string_view text, Listener& listener) {
    // The parser skips a byte order mark and stops at a NUL byte; the strict reader refuses both.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return false;
    StrictEvents<Listener> events(listener);
    return json::sax_parse(text.begin(), text.end(), &events, json::input_format_t::json,
                           /*strict=*/true, /*ignore_comments=*/false);
}

// The meta of run.json: the outermost map's `meta` member, and the listed members of that meta.
class RunMetaListener {
  public:
    RunMeta meta;

    void on_null(std::size_t /*depth*/) {}
    void on_other(std::size_t depth) { meta.present = meta.present || is_meta(depth); }
    void on_integer(std::size_t depth, std::int64_t v) {
        on_other(depth);
        if (member(depth) == Field::PatientCount && v >= 0)
            meta.patient_count = static_cast<std::uint64_t>(v);
    }
    void on_unsigned(std::size_t depth, std::uint64_t v) {
        on_other(depth);
        if (member(depth) == Field::PatientCount) meta.patient_count = v;
    }
    void on_string(std::size_t depth, std::string& v) {
        on_other(depth);
        switch (member(depth)) {
            case Field::AutomationId:
                meta.automation_id = std::move(v);
                break;
            case Field::Category:
                meta.category = std::move(v);
                break;
            case Field::StartedAt:
                meta.started_at = std::move(v);
                break;
            case Field::FinishedAt:
                meta.finished_at = std::move(v);
                break;
            default:
                break;
        }
    }
    void on_open(std::size_t depth, bool object) {
        if (depth == 0) root_is_map_ = object;
        if (!is_meta(depth)) return;
        meta.present = true;
        meta.object = in_meta_ = object;
    }
    void on_close(std::size_t depth) {
        if (depth == 1) in_meta_ = false;
    }
    void on_key(std::size_t depth, const std::string& k) {
        if (depth == 1) meta_key_ = k == "meta";
        if (depth != 2 || !in_meta_) return;
        field_ = k == "automationId"  ? Field::AutomationId
                 : k == "category"    ? Field::Category
                 : k == "startedAt"   ? Field::StartedAt
                 : k == "finishedAt"  ? Field::FinishedAt
                 : k == "hastaSayisi" ? Field::PatientCount
                                      : Field::None;
    }

  private:
    enum class Field { None, AutomationId, Category, StartedAt, FinishedAt, PatientCount };

    // Whether a value at `depth` is the meta itself.
    bool is_meta(std::size_t depth) const { return depth == 1 && root_is_map_ && meta_key_; }
    // The listed member a value at `depth` is, if any: only direct members of the meta map.
    Field member(std::size_t depth) const { return depth == 2 && in_meta_ ? field_ : Field::None; }

    bool root_is_map_ = false;
    bool meta_key_ = false;  // the outermost map's member being read is `meta`
    bool in_meta_ = false;   // the meta map is open
    Field field_ = Field::None;
};

// The patient index: a map of ids to maps holding the listed members.
class PatientIndexListener {
  public:
    std::vector<PatientEntry> entries;

    void on_null(std::size_t /*depth*/) {}
    void on_other(std::size_t /*depth*/) {}
    void on_integer(std::size_t /*depth*/, std::int64_t /*v*/) {}
    void on_unsigned(std::size_t /*depth*/, std::uint64_t /*v*/) {}
    void on_string(std::size_t depth, std::string& v) {
        if (depth != 2 || !in_entry_ || !member_) return;
        *member_ = std::move(v);
    }
    void on_open(std::size_t depth, bool object) {
        if (depth == 0) root_is_map_ = object;
        if (depth == 1 && root_is_map_ && object) in_entry_ = true;
    }
    void on_close(std::size_t depth) {
        if (depth == 1) in_entry_ = false;
    }
    void on_key(std::size_t depth, const std::string& k) {
        if (depth == 1) {
            entries.push_back(PatientEntry{.id = k});
            member_ = nullptr;
        } else if (depth == 2 && in_entry_) {
            auto& e = entries.back();
            member_ = k == "ad"            ? &e.ad
                      : k == "lastVisit"   ? &e.last_visit
                      : k == "lastVisitTs" ? &e.last_visit_ts
                                           : nullptr;
        }
    }

  private:
    bool root_is_map_ = false;
    bool in_entry_ = false;
    std::optional<std::string>* member_ = nullptr;
};

}  // namespace

std::optional<RunMeta> read_run_json_meta(std::string_view text) {
    RunMetaListener listener;
    if (!read_strictly(text, listener)) return std::nullopt;
    return std::move(listener.meta);
}

RunMeta run_meta_of(const json& meta) {
    RunMeta out;
    out.present = !meta.is_null();
    out.object = meta.is_object();
    if (!out.object) return out;
    const auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = meta.find(key);
        if (it == meta.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    out.automation_id = text("automationId").value_or("");
    out.category = text("category");
    out.started_at = text("startedAt");
    out.finished_at = text("finishedAt");
    auto it = meta.find("hastaSayisi");
    if (it != meta.end() && it->is_number_unsigned())
        out.patient_count = it->get<std::uint64_t>();
    else if (it != meta.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
        out.patient_count = static_cast<std::uint64_t>(it->get<std::int64_t>());
    return out;
}

std::optional<std::vector<PatientEntry>> read_patient_index(std::string_view text) {
    PatientIndexListener listener;
    if (!read_strictly(text, listener)) return std::nullopt;
    // The parser's order is the text's; the listing walks the index in its ids' order (keys are
    // unique here: a repeated one refuses the text).
    std::sort(listener.entries.begin(), listener.entries.end(),
              [](const PatientEntry& a, const PatientEntry& b) { return a.id < b.id; });
    return std::move(listener.entries);
}

}  // namespace nuvak::storage::listing
