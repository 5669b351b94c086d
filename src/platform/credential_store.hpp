#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/app_error.hpp"

namespace tarnivell::platform {

// The system credential store, holding one password per remembered RTSP
// camera with the camera's source id as the account. Every call is bounded in
// time so a locked or unresponsive store cannot freeze a command.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The password stored for the account; none when no item exists.
    [[nodiscard]] virtual Result<std::optional<std::string>> lookup(const std::string& account) = 0;
    // Creates or replaces the item of the account.
    [[nodiscard]] virtual Status store(const std::string& account, const std::string& password) = 0;
    // Deletes the item of the account; an absent item is success.
    [[nodiscard]] virtual Status remove(const std::string& account) = 0;
    // The accounts of every item this application keeps in the store.
    [[nodiscard]] virtual Result<std::vector<std::string>> accounts() = 0;
};

// The Secret Service (libsecret over the D-Bus session bus).
class SecretServiceCredentialStore final : public CredentialStore {
public:
    explicit SecretServiceCredentialStore(std::chrono::milliseconds call_timeout = std::chrono::seconds(3));

    [[nodiscard]] Result<std::optional<std::string>> lookup(const std::string& account) override;
    [[nodiscard]] Status store(const std::string& account, const std::string& password) override;
    [[nodiscard]] Status remove(const std::string& account) override;
    [[nodiscard]] Result<std::vector<std::string>> accounts() override;

private:
    std::chrono::milliseconds timeout_;
};

std::unique_ptr<CredentialStore> make_default_credential_store();

}  // namespace tarnivell::platform
