#pragma once

#include <string>

#include "contracts/app_error.hpp"

namespace tarnivell::platform {

// The name under which captures carry their metadata record (user namespace).
inline constexpr const char* kCaptureMetadataAttribute = "user.com.tarnivell.capture-metadata";

// Sets an extended attribute on the file itself (links are not followed).
// The error's message is the operating system's error text.
[[nodiscard]] Status set_extended_attribute(const std::string& path, const std::string& name, const std::string& value);

}  // namespace tarnivell::platform
