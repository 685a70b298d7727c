// The keychain on Linux: the Secret Service (gnome-keyring's login collection) through libsecret.
//
// Items carry our own schema with two string attributes, `service` and `account`. Only the *_sync
// calls are used: each runs its own main context, so a worker thread never depends on the main
// loop that may be blocked waiting for it.
#include "platform/keychain.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace nuvak::platform {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.nuvak.Password",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &s;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct TableFree {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ItemsFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct ValueFree {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using TablePtr = std::unique_ptr<GHashTable, TableFree>;
using ItemsPtr = std::unique_ptr<GList, ItemsFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;

constexpr std::string_view kAccessPrefix = "Couldn't access platform secure storage: ";
constexpr std::string_view kFailurePrefix = "Platform secure storage failure: ";

KeychainError access_error(std::string_view message) {
    return KeychainError::other(std::string(kAccessPrefix) + std::string(message));
}

// Errors that mean the keyring cannot be reached or opened (no daemon, no bus, no collection,
// locked, prompt dismissed) versus anything else the service reports.
bool is_access_error(const GError* e) {
    if (e->domain == SECRET_ERROR)
        return e->code == SECRET_ERROR_IS_LOCKED || e->code == SECRET_ERROR_NO_SUCH_OBJECT;
    if (e->domain == G_DBUS_ERROR) {
        switch (e->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_FILE_NOT_FOUND:
            case G_DBUS_ERROR_ACCESS_DENIED:
            case G_DBUS_ERROR_UNKNOWN_OBJECT:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FORK_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_NO_MEMORY:
                return true;
            default:
                return false;
        }
    }
    return e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED;
}

KeychainError from_gerror(GError* raw) {
    ErrorPtr e(raw);
    std::string message = e->message ? e->message : "error code " + std::to_string(e->code);
    if (is_access_error(e.get())) return access_error(message);
    return KeychainError::other(std::string(kFailurePrefix) + message);
}

TablePtr attributes(const std::string& service, const std::string& account) {
    return TablePtr(secret_attributes_build(schema(), "service", service.c_str(), "account",
                                            account.c_str(), nullptr));
}

// Every matching item, unlocked when the keyring allows it. A match that stays locked is an
// error: reading it as "no entry" would let a caller make a new key over one it cannot see.
std::expected<ItemsPtr, KeychainError> find_items(const std::string& service,
                                                  const std::string& account, bool load_secrets) {
    auto attrs = attributes(service, account);
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
    if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    GError* err = nullptr;
    ItemsPtr items(secret_service_search_sync(
        nullptr, schema(), attrs.get(), static_cast<SecretSearchFlags>(flags), nullptr, &err));
    if (err) return std::unexpected(from_gerror(err));
    for (GList* l = items.get(); l; l = l->next) {
        if (secret_item_get_locked(SECRET_ITEM(l->data)))
            return std::unexpected(access_error("the keyring holding the entry is locked"));
    }
    return items;
}

class SecretServiceStore final : public SecretStore {
  public:
    std::expected<void, KeychainError> set_password(std::string_view service,
                                                    std::string_view account,
                                                    std::string_view password) override {
        const std::string svc(service), acct(account);
        ValuePtr value(
            secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
        const std::string label = "nuvak: " + svc + " / " + acct;
        GError* err = nullptr;
        // Replaces an item with the same attributes in the default (login) collection.
        gboolean ok = secret_password_store_binary_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &err,
            "service", svc.c_str(), "account", acct.c_str(), nullptr);
        if (err) return std::unexpected(from_gerror(err));
        if (!ok) return std::unexpected(access_error("the keyring refused to store the entry"));
        return {};
    }

    std::expected<std::optional<std::string>, KeychainError> get_password(
        std::string_view service, std::string_view account) override {
        auto items = find_items(std::string(service), std::string(account), true);
        if (!items) return std::unexpected(items.error());
        if (!*items) return std::nullopt;
        ValuePtr value(secret_item_get_secret(SECRET_ITEM(items->get()->data)));
        if (!value) return std::unexpected(access_error("the entry's secret could not be loaded"));
        gsize len = 0;
        const gchar* data = secret_value_get(value.get(), &len);
        return std::string(data ? data : "", data ? len : 0);
    }

    std::expected<void, KeychainError> delete_password(std::string_view service,
                                                       std::string_view account) override {
        auto items = find_items(std::string(service), std::string(account), false);
        if (!items) return std::unexpected(items.error());
        for (GList* l = items->get(); l; l = l->next) {
            GError* err = nullptr;
            secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &err);
            if (err) return std::unexpected(from_gerror(err));
        }
        return {};
    }
};

}  // namespace

std::shared_ptr<SecretStore> make_system_secret_store() {
    return std::make_shared<SecretServiceStore>();
}

}  // namespace nuvak::platform
