#pragma once

#include <string>
#include <string_view>

#include "contracts/app_error.hpp"

namespace tarnivell::camera {

// A camera-library failure as an AppError: CAMERA_PERMISSION_DENIED when the text
// speaks of permission ("permission", "authorize", "denied", "not permitted", any
// letter case), else CAMERA_OPEN_FAILED; the message is the context sentence, a space
// and the library's text as received.
AppError map_camera_error(std::string_view context, std::string_view error_text);

}  // namespace tarnivell::camera
