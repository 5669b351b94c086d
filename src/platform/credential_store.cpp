/*
 * Keeps passwords in the desktop's Secret Service through libsecret's blocking calls, each under a
 * time limit. Every store method first creates a Deadline, whose watchdog thread cancels the call
 * when time runs out, and passes its cancellable to libsecret. A failure goes through store_error,
 * which frees the GError and tells a time-out from other errors. All methods share one schema,
 * with the account name as the attribute that tells the items apart.
 */
#include "platform/credential_store.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <libsecret/secret.h>

namespace tarnivell::platform {
namespace {

// The schema's name takes part in matching because no flag turns that off, so changing it or the
// attribute name would leave items already stored unfound. The null entry ends the attribute list.
const SecretSchema* rtsp_schema() {
    static const SecretSchema schema = {"com.tarnivell.rtsp-password",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Cancels the libsecret call in flight once the time-out passes; the sync
// calls honour the cancellable, so the caller returns promptly.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
        // Started in the constructor body, when the mutex, condition variable and flags it uses
        // are already initialised.
        watchdog_ = std::thread([this, timeout] {
            std::unique_lock lock(mutex_);
            // The predicate covers both a spurious wake-up and a call that finishes before this
            // thread begins to wait: in either case done_ decides, not the notification.
            if (!cv_.wait_for(lock, timeout, [this] { return done_; })) {
                // Set before the cancel and under the lock, so a caller whose call returns because
                // of the cancellation finds expired() true.
                expired_ = true;
                g_cancellable_cancel(cancellable_);
            }
        });
    }
    // Wakes the watchdog at once, so a call that takes 20 ms doesn't wait out the rest of a 3 s
    // limit. The join must come before the unref, as the thread may still be using the
    // cancellable.
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        watchdog_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool expired() {
        std::lock_guard lock(mutex_);
        return expired_;
    }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool expired_ = false;
    std::thread watchdog_;
};

// Takes ownership of the error and frees it, so callers must not touch it afterwards. The message
// is copied first. An expired deadline replaces libsecret's text, which would only speak of a
// cancelled operation.
AppError store_error(Deadline& deadline, GError* error, std::string_view what) {
    std::string detail = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (deadline.expired()) detail = "the credential store did not answer in time";
    if (error != nullptr) g_error_free(error);
    return AppError::make(codes::CAMERA_OPEN_FAILED,
                          fmt::format("Unable to {} the credential store item. {}", what, detail));
}

}  // namespace

SecretServiceCredentialStore::SecretServiceCredentialStore(std::chrono::milliseconds call_timeout)
    : timeout_(call_timeout) {}

Result<std::optional<std::string>> SecretServiceCredentialStore::lookup(const std::string& account) {
    Deadline deadline(timeout_);
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(rtsp_schema(), deadline.cancellable(), &error, "account", account.c_str(), nullptr);
    // The error is checked before the null result, because a null secret alone means that no item
    // exists and is reported as an empty optional.
    if (error != nullptr) return std::unexpected(store_error(deadline, error, "read"));
    if (secret == nullptr) return std::optional<std::string>{};
    std::string value(secret);
    // Memory from libsecret has to go back through its own free function, after the copy into
    // value.
    secret_password_free(secret);
    return std::optional<std::string>(std::move(value));
}

Status SecretServiceCredentialStore::store(const std::string& account, const std::string& password) {
    Deadline deadline(timeout_);
    GError* error = nullptr;
    // The label is what a keyring program shows to the user; lookups go by the account attribute
    // and ignore it.
    const std::string label = fmt::format("Tarnivell RTSP camera {}", account);
    const gboolean ok = secret_password_store_sync(rtsp_schema(),
                                                   SECRET_COLLECTION_DEFAULT,
                                                   label.c_str(),
                                                   password.c_str(),
                                                   deadline.cancellable(),
                                                   &error,
                                                   "account",
                                                   account.c_str(),
                                                   nullptr);
    if (!ok || error != nullptr) return std::unexpected(store_error(deadline, error, "write"));
    return {};
}

Status SecretServiceCredentialStore::remove(const std::string& account) {
    Deadline deadline(timeout_);
    GError* error = nullptr;
    // FALSE without an error means there was no item to delete.
    secret_password_clear_sync(rtsp_schema(), deadline.cancellable(), &error, "account", account.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(store_error(deadline, error, "delete"));
    return {};
}

Result<std::vector<std::string>> SecretServiceCredentialStore::accounts() {
    Deadline deadline(timeout_);
    GError* error = nullptr;
    // With no attributes given, the schema alone selects the items. SECRET_SEARCH_ALL is needed
    // because the search otherwise stops at one match. Secrets are not loaded, as only the
    // attributes are read.
    GList* items =
        secret_password_search_sync(rtsp_schema(), SECRET_SEARCH_ALL, deadline.cancellable(), &error, nullptr);
    if (error != nullptr) {
        g_list_free_full(items, g_object_unref);
        return std::unexpected(store_error(deadline, error, "list"));
    }
    std::vector<std::string> out;
    for (GList* it = items; it != nullptr; it = it->next) {
        auto* retrievable = static_cast<SecretRetrievable*>(it->data);
        GHashTable* attributes = secret_retrievable_get_attributes(retrievable);
        if (attributes == nullptr) continue;
        const auto* value = static_cast<const gchar*>(g_hash_table_lookup(attributes, "account"));
        // The value belongs to the hash table, so it is copied into the result before the table is
        // released.
        if (value != nullptr) out.emplace_back(value);
        g_hash_table_unref(attributes);
    }
    // Frees the list together with the reference it holds on each item.
    g_list_free_full(items, g_object_unref);
    return out;
}

std::unique_ptr<CredentialStore> make_default_credential_store() {
    return std::make_unique<SecretServiceCredentialStore>();
}

}  // namespace tarnivell::platform
