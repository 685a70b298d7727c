// The keychain on Linux: the Secret Service (gnome-keyring's login collection) through libsecret.
//
// Items carry two string attributes, `service` and `account`, and are found by those alone: an
// entry made by another client (a hand repair with a command-line tool) is the same entry. Only
// the *_sync calls are used: each runs its own main context, so a worker thread never depends on
// the main loop that may be blocked waiting for it.
#include "platform/keychain.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <optional>

namespace nuvak::platform {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.nuvak.Password",
        SECRET_SCHEMA_DONT_MATCH_NAME,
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

// The service did not answer a call within its time: it hangs (a stopped daemon, a bus that
// never replies), which is no answer about any entry.
bool is_no_answer(const GError* e) {
    return (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_TIMED_OUT) ||
           (e->domain == G_DBUS_ERROR &&
            (e->code == G_DBUS_ERROR_NO_REPLY || e->code == G_DBUS_ERROR_TIMEOUT ||
             e->code == G_DBUS_ERROR_TIMED_OUT));
}

KeychainError from_gerror(GError* raw) {
    ErrorPtr e(raw);
    std::string message = e->message ? e->message : "error code " + std::to_string(e->code);
    if (is_no_answer(e.get())) {
        KeychainError k = access_error(message);
        k.timed_out = true;
        return k;
    }
    if (is_access_error(e.get())) return access_error(message);
    return KeychainError::other(std::string(kFailurePrefix) + message);
}

constexpr std::string_view kSecretsName = "org.freedesktop.secrets";
// Short: these are answered by the bus itself, never by a service that may be waiting on a user.
constexpr int kBusTimeoutMs = 900;

bool bus_says_true(GDBusConnection* bus, const char* method, const char* name) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
        nullptr, &err);
    if (err) g_error_free(err);
    if (!reply) return false;
    gboolean yes = FALSE;
    g_variant_get(reply, "(b)", &yes);
    g_variant_unref(reply);
    return yes;
}

bool activatable(GDBusConnection* bus, std::string_view name) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
        kBusTimeoutMs, nullptr, &err);
    if (err) g_error_free(err);
    if (!reply) return false;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    bool found = false;
    const gchar* n = nullptr;
    while (!found && g_variant_iter_next(names, "&s", &n)) found = name == n;
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return found;
}

// Asked before every call. With no session bus, or a bus on which nothing owns or can start the
// Secret Service, libsecret would wait out its own long time-outs (and the caller its whole
// deadline); that is answered at once. A service that is there but slow (an unlock prompt) is
// still waited for.
std::expected<void, KeychainError> service_reachable() {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        ErrorPtr e(err);
        return std::unexpected(access_error(e && e->message ? e->message : "no session bus"));
    }
    const std::string name(kSecretsName);
    const bool ok = bus_says_true(bus, "NameHasOwner", name.c_str()) || activatable(bus, name);
    g_object_unref(bus);
    if (!ok)
        return std::unexpected(access_error(
            "no Secret Service on the session bus (org.freedesktop.secrets has no owner and "
            "cannot be started)"));
    return {};
}

// A question the Secret Service answers itself, at once, whatever the state of its keyrings: its
// list of collections. Bounded short: a service that does not answer this does not answer at all.
constexpr int kAnswerTimeoutMs = 2500;

std::expected<void, KeychainError> service_answers() {
    if (auto r = service_reachable(); !r) return r;
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        ErrorPtr e(err);
        return std::unexpected(access_error(e && e->message ? e->message : "no session bus"));
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kSecretsName.data(), "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kAnswerTimeoutMs, nullptr, &err);
    g_object_unref(bus);
    if (reply) {
        g_variant_unref(reply);
        return {};
    }
    return std::unexpected(from_gerror(err));
}

// Why an empty search says nothing about the entry: the default (login) collection is locked, or
// there is none (a Secret Service with no keyring to keep entries in is no keychain either). None
// when the search can be believed.
std::optional<KeychainError> default_collection_unusable() {
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
    if (!service) return err ? from_gerror(err) : access_error("the Secret Service is unavailable");
    SecretCollection* login = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
    g_object_unref(service);
    if (err) {
        if (login) g_object_unref(login);
        return from_gerror(err);
    }
    if (!login) return access_error("there is no default keyring");
    const bool locked = secret_collection_get_locked(login);
    g_object_unref(login);
    if (locked) return access_error("the keyring is locked");
    return std::nullopt;
}

// The names travel as C strings: one holding a NUL would be cut short there and name another
// entry, so it is refused before anything is asked.
std::expected<void, KeychainError> check_names(std::string_view service, std::string_view account) {
    if (service.find('\0') != service.npos || account.find('\0') != account.npos)
        return std::unexpected(KeychainError::other(
            std::string(kFailurePrefix) + "service and account names cannot contain a NUL byte"));
    return {};
}

TablePtr attributes(const std::string& service, const std::string& account) {
    return TablePtr(secret_attributes_build(schema(), "service", service.c_str(), "account",
                                            account.c_str(), nullptr));
}

// Every matching item, unlocked when the keyring allows it. A match that stays locked is an
// error: reading it as "no entry" would let a caller make a new key over one it cannot see.
std::expected<ItemsPtr, KeychainError> find_items(const std::string& service,
                                                  const std::string& account, bool load_secrets) {
    if (auto r = check_names(service, account); !r) return std::unexpected(r.error());
    if (auto r = service_reachable(); !r) return std::unexpected(r.error());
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
    if (!items)
        if (auto unusable = default_collection_unusable()) return std::unexpected(*unusable);
    return items;
}

class SecretServiceStore final : public SecretStore {
  public:
    std::expected<void, KeychainError> set_password(std::string_view service,
                                                    std::string_view account,
                                                    std::string_view password) override {
        const std::string svc(service), acct(account);
        auto existing = find_items(svc, acct, false);
        if (!existing) return std::unexpected(existing.error());
        ValuePtr value(
            secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
        GError* err = nullptr;
        if (GList* first = existing->get()) {
            // The entry already exists (perhaps made by another client): its value is replaced
            // in place and any further copies go, so one item per service and account remains.
            secret_item_set_secret_sync(SECRET_ITEM(first->data), value.get(), nullptr, &err);
            if (err) return std::unexpected(from_gerror(err));
            for (GList* l = first->next; l; l = l->next) {
                secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &err);
                if (err) return std::unexpected(from_gerror(err));
            }
            return {};
        }
        const std::string label = "nuvak: " + svc + " / " + acct;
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

    std::expected<void, KeychainError> check_answering() override { return service_answers(); }
};

}  // namespace

std::shared_ptr<SecretStore> make_system_secret_store() {
    return std::make_shared<SecretServiceStore>();
}

}  // namespace nuvak::platform
