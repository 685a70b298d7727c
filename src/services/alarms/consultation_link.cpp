#include "services/alarms/consultation_link.hpp"

#include "services/consultation/consultation_service.hpp"

namespace nuvak {

namespace {

class StoreView final : public ConsultationAccess {
  public:
    explicit StoreView(std::shared_ptr<ConsultationService> service)
        : service_(std::move(service)) {}

    std::vector<AlarmConsultation> copy_consultations() override {
        auto store = consultation::lock_recovering(service_->store);
        std::vector<AlarmConsultation> out;
        out.reserve(store->size());
        for (const auto& c : store->records())
            out.push_back({c.id, c.receivedAt, c.department,
                           c.priority == consultation::Priority::Urgent,
                           c.status == consultation::Status::Pending, c.notificationRead});
        return out;
    }

    void mark_read(const std::vector<std::string>& ids) override {
        auto store = consultation::lock_recovering(service_->store);
        for (const auto& id : ids)
            if (auto* c = store->find(id)) c->notificationRead = true;
    }

  private:
    std::shared_ptr<ConsultationService> service_;
};

}  // namespace

std::shared_ptr<ConsultationAccess> consultation_access(
    std::shared_ptr<ConsultationService> service) {
    if (!service) return nullptr;
    return std::make_shared<StoreView>(std::move(service));
}

}  // namespace nuvak
