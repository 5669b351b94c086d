#pragma once

#include <type_traits>

#include "contracts/app_error.hpp"
#include "json/record.hpp"

namespace tarnivell {

// The JSON form of AppError: exactly `code`, `message`, `retryable`, in that order.
constexpr auto json_record(std::type_identity<AppError>) {
    return json::record("AppError",
                        json::required("code", &AppError::code),
                        json::required("message", &AppError::message),
                        json::required("retryable", &AppError::retryable));
}

}  // namespace tarnivell
