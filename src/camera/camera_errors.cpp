#include "camera/camera_errors.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace tarnivell::camera {

AppError map_camera_error(std::string_view context, std::string_view error_text) {
    // ASCII lower-casing finds the same keywords as full Unicode lower-casing: no
    // non-ASCII letter lower-cases to one of their letters.
    const std::string lower = util::ascii_lower(error_text);
    const bool permission = lower.find("permission") != std::string::npos ||
                            lower.find("authorize") != std::string::npos || lower.find("denied") != std::string::npos ||
                            lower.find("not permitted") != std::string::npos;
    return AppError::make(permission ? codes::CAMERA_PERMISSION_DENIED : codes::CAMERA_OPEN_FAILED,
                          fmt::format("{} {}", context, error_text),
                          true);
}

}  // namespace tarnivell::camera
