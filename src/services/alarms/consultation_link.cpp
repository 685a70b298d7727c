/*
 * Adapts the consultation service to the alarms' ConsultationAccess view. StoreView copies each
 * stored record into an AlarmConsultation inside the service's read_records callback and forwards
 * read marks; consultation_access wraps a service, or answers null when there is none.
 */
#include "services/alarms/consultation_link.hpp"

#include "services/consultation/consultation_service.hpp"

namespace nuvak {

namespace {

class StoreView final : public ConsultationAccess {
  public:
    explicit StoreView(std::shared_ptr<ConsultationService> service)
        : service_(std::move(service)) {}

    std::vector<AlarmConsultation> copy_consultations() override {
        std::vector<AlarmConsultation> out;
        service_->read_records([&out](const consultation::ConsultationStore::Records& records) {
            out.reserve(records.size());
            // Only Urgent counts as urgent and only Pending as pending; every other priority or
            // status maps to false.
            for (const auto& c : records)
                out.push_back({c.id, c.receivedAt, c.department,
                               c.priority == consultation::Priority::Urgent,
                               c.status == consultation::Status::Pending, c.notificationRead});
        });
        return out;
    }

    void mark_read(const std::vector<std::string>& ids) override { service_->mark_read(ids); }

  private:
    std::shared_ptr<ConsultationService> service_;
};

}  // namespace

std::shared_ptr<ConsultationAccess> consultation_access(
    std::shared_ptr<ConsultationService> service) {
    // The null answer is what AlarmService treats as having no store.
    if (!service) return nullptr;
    return std::make_shared<StoreView>(std::move(service));
}

}  // namespace nuvak
