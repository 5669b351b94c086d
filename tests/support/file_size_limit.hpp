#pragma once

// Caps the size of files this process writes while it lives, as a full disk
// would, so writes come back short with EFBIG instead of killing the test
// with SIGXFSZ.
#include <sys/resource.h>

#include <csignal>

namespace tarnivell::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previous_action_);
        getrlimit(RLIMIT_FSIZE, &previous_limit_);
        rlimit small = previous_limit_;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_limit_);
        sigaction(SIGXFSZ, &previous_action_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_limit_{};
    struct sigaction previous_action_{};
};

}  // namespace tarnivell::test
