/*
 * Writes one extended attribute by path and turns a failure into an error.
 */
#include "platform/xattr.hpp"

#include <sys/xattr.h>

#include <cerrno>

#include "util/os.hpp"

namespace tarnivell::platform {

Status set_extended_attribute(const std::string& path, const std::string& name, const std::string& value) {
    // A NUL inside the path would silently name another file.
    if (path.find('\0') != std::string::npos || name.find('\0') != std::string::npos) {
        return fail(codes::CAMERA_OPEN_FAILED, util::errno_text(EINVAL));
    }
    // Flags 0 creates the attribute or replaces its value. The length is passed, so the value may
    // contain NUL bytes.
    if (::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
        return fail(codes::CAMERA_OPEN_FAILED, util::errno_text(errno));
    }
    return {};
}

}  // namespace tarnivell::platform
