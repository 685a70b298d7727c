// One alarm evaluation over a long night's store: 10,000 pending requests and 20 rules that all
// fire and are already running. With the overlay a running alarm keeps its trigger time as it
// is; without it every id of the new list is looked up among the ones the alarm held, so the two
// cases should stay within a few times of each other.
#include <benchmark/benchmark.h>

#include "services/alarms/alarm_service.hpp"

namespace {

using namespace nuvak;

class FixedStore final : public ConsultationAccess {
  public:
    explicit FixedStore(std::vector<AlarmConsultation> records) : records_(std::move(records)) {}
    std::vector<AlarmConsultation> copy_consultations() override { return records_; }
    void mark_read(const std::vector<std::string>&) override {}

  private:
    std::vector<AlarmConsultation> records_;
};

void BM_EvaluateRunningAlarms(benchmark::State& st) {
    const bool overlay = st.range(0) != 0;
    const util::SysTime now{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}};
    std::vector<AlarmConsultation> records;
    for (int i = 0; i < 10'000; ++i)
        records.push_back({"K-" + std::to_string(i), now - std::chrono::hours(1), "Acil",
                           i % 7 == 0, true, false});
    AlarmRules rules;
    for (int i = 0; i < 20; ++i) {
        Rule r;
        r.id = "r" + std::to_string(i);
        r.name = r.id;
        r.show_overlay = overlay;
        r.conditions = {Condition{ConditionType::MaxWait, ConditionOp::Gte, 30.0}};
        rules.rules.push_back(std::move(r));
    }
    AlarmService svc(std::make_shared<FixedStore>(std::move(records)), std::move(rules),
                     AlarmClock{[now] { return now; }, [](util::SysTime) { return 9 * 60; }});
    evaluate_alarms(svc);  // the alarms are running from here on
    for (auto _ : st) benchmark::DoNotOptimize(evaluate_alarms(svc));
}

BENCHMARK(BM_EvaluateRunningAlarms)
    ->ArgName("overlay")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
