/*
 * Delivers feedback as one JSON payload, which is encoded once and then posted or queued as the
 * same text. With an endpoint set the post comes first; a transport failure or a status of 500 and
 * above falls back to the local queue file, while other statuses outside 2xx end as errors and
 * queue nothing. Without an endpoint the payload goes straight to the queue. Failures share one
 * error code, and the message and the retryable flag tell them apart.
 */
#include "feedback/feedback_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "util/build_info.hpp"
#include "util/log.hpp"
#include "util/os.hpp"
#include "util/text.hpp"

namespace tarnivell::feedback {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPlatform = "linux";

// The flag is false where sending the same submission again would not help: a 4xx answer or a
// failed encoding. Storage failures and unexpected statuses are retryable.
AppError submit_error(std::string message, bool retryable) {
    return AppError::make(codes::FEEDBACK_SUBMIT_FAILED, std::move(message), retryable);
}

// Encoding cannot fail for texts that came in as JSON, but the failure is kept
// as a value all the same.
std::expected<std::string, std::string> try_encode(const std::string& anonymous_id, const std::string& locale,
                                                   const FeedbackSubmission& submission) {
    // nlohmann's dump throws on strings that are not UTF-8. Catching it here lets submit choose
    // the error to return.
    try {
        return encode_payload(anonymous_id, locale, submission);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

std::string encode_payload(const std::string& anonymous_id, const std::string& locale,
                           const FeedbackSubmission& submission) {
    // nlohmann's object keeps its keys in ascending order, as the payload wants.
    nlohmann::json payload = nlohmann::json::object();
    payload["anonymous_id"] = anonymous_id;
    payload["app_version"] = build::app_version;
    payload["contact_opt_in"] = submission.contact_opt_in;
    // A contact value given without the opt-in is written as null, so it reaches neither the
    // endpoint nor the queue.
    payload["contact_value"] = submission.contact_opt_in && submission.contact_value
                                   ? nlohmann::json(*submission.contact_value)
                                   : nlohmann::json(nullptr);
    payload["domain"] = submission.domain;
    payload["feedback_type"] = submission.feedback_type;
    payload["industry"] = submission.industry;
    payload["locale"] = locale;
    payload["message"] = submission.message;
    payload["platform"] = kPlatform;
    payload["source"] = "app";
    // Without an indent argument dump puts everything on one line, and line feeds inside the
    // message are escaped. The queue relies on this to hold one entry per line.
    return payload.dump();
}

Status append_queue_line(const std::filesystem::path& folder, const std::string& payload_text) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return std::unexpected(
            submit_error(fmt::format("Unable to prepare local feedback storage. {}", ec.message()), true));

    std::filesystem::path file = folder / kQueueFileName;
    // O_APPEND places the write at the end of the file, and reading is needed as well because the
    // last byte is checked below.
    int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(
            submit_error(fmt::format("Unable to open the local feedback queue. {}", util::errno_text(errno)), true));
    }
    // For failures between the open and the final close: it releases the descriptor. Callers pass
    // the errno text as an argument, so it is made before close can change errno.
    auto write_failed = [&](const std::string& why) {
        ::close(fd);
        return std::unexpected(
            submit_error(fmt::format("Unable to write the feedback submission locally. {}", why), true));
    };

    // The size taken here serves twice: to find the last byte, and as the length to cut back to
    // after a short write.
    struct stat before{};
    if (::fstat(fd, &before) != 0) return write_failed(util::errno_text(errno));
    std::string line;
    // A last line without its line feed (a crash mid-write elsewhere) must not
    // swallow this one: finish it first, within the same write.
    if (before.st_size > 0) {
        // If the file ends in "}", the text written becomes a line feed, the payload and a line
        // feed. When the byte cannot be read, no line feed is put in front.
        char last = '\n';
        if (::pread(fd, &last, 1, before.st_size - 1) == 1 && last != '\n') line.push_back('\n');
    }
    line += payload_text;
    line.push_back('\n');

    ssize_t written;
    // An interrupted write that returns -1 has written nothing, so repeating it cannot double the
    // line. A short count ends the loop and is handled below.
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) return write_failed(util::errno_text(errno));
    // The cut goes back to the size measured before the write, so it relies on the caller's lock:
    // a line appended by another writer in between would be removed too.
    if (static_cast<std::size_t>(written) != line.size()) {
        // Undo the partial line so the queue keeps only whole lines.
        if (::ftruncate(fd, before.st_size) != 0) {
            log::write(fmt::format("[feedback] unable to undo a short queue write {}",
                                   log::kv("error", util::errno_text(errno))));
        }
        return write_failed(fmt::format("short write ({} of {} bytes)", written, line.size()));
    }
    // Does not go through write_failed, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        return std::unexpected(submit_error(
            fmt::format("Unable to write the feedback submission locally. {}", util::errno_text(errno)), true));
    }
    return {};
}

FeedbackService::FeedbackService(std::optional<std::string> endpoint, std::shared_ptr<platform::HttpClient> http)
    : endpoint_(std::move(endpoint)), http_(std::move(http)) {}

FeedbackService FeedbackService::make_default() {
    return FeedbackService(endpoint_from_environment(), platform::make_curl_http_client());
}

std::optional<std::string> FeedbackService::endpoint_from_environment() {
    const char* raw = std::getenv("TARNIVELL_FEEDBACK_ENDPOINT");
    if (raw == nullptr) return std::nullopt;
    std::string value(raw);
    // An unusable value counts as unset, and submit then goes straight to the local queue.
    if (!util::is_valid_utf8(value) || util::is_blank(value)) return std::nullopt;
    return value;
}

Result<FeedbackSubmitResult> FeedbackService::submit(const std::string& anonymous_id, const std::string& locale,
                                                     const FeedbackSubmission& submission,
                                                     const std::filesystem::path& support_folder) {
    auto encoded = try_encode(anonymous_id, locale, submission);
    if (endpoint_) {
        std::string reason;
        // With no payload there is nothing to post; the reason is logged and the encoding error is
        // returned further down.
        if (!encoded) {
            reason = encoded.error();
        } else {
            platform::HttpPost request;
            request.url = *endpoint_;
            request.content_type = "application/json";
            request.body = *encoded;
            request.connect_timeout = 10s;
            request.total_timeout = 30s;
            auto response = http_->post(request);
            if (response) {
                // The order of the checks matters: once 2xx and 4xx are gone, "below 500" means
                // the likes of 302. So 404 is a final error, 302 a retryable one, and 503 goes on
                // to the queue with the reason "remote_status_503".
                long status = response->status;
                if (status >= 200 && status <= 299) return FeedbackSubmitResult{"remote"};
                if (status >= 400 && status <= 499) {
                    return std::unexpected(submit_error(
                        fmt::format("The website feedback service rejected the submission with status code {}.",
                                    status),
                        false));
                }
                if (status < 500) {
                    return std::unexpected(submit_error(
                        fmt::format("The website feedback service returned an unexpected status code {}.", status),
                        true));
                }
                reason = fmt::format("remote_status_{}", status);
            } else {
                reason = response.error();
            }
        }
        log::write(fmt::format("[feedback] remote submit fell back to local queue {} {}",
                               log::kv("endpoint", platform::mask_url_credentials(*endpoint_)),
                               log::kv("reason", reason)));
    }
    if (!encoded) {
        // Same order of checks as a successful write: folder, file, then encoding.
        std::error_code ec;
        std::filesystem::create_directories(support_folder, ec);
        if (ec)
            return std::unexpected(
                submit_error(fmt::format("Unable to prepare local feedback storage. {}", ec.message()), true));
        return std::unexpected(
            submit_error(fmt::format("Unable to encode the feedback submission. {}", encoded.error()), false));
    }
    // Reached without an endpoint or after a fallback. An error from the append is passed on with
    // its own message and retryable flag.
    if (auto appended = append_queue_line(support_folder, *encoded); !appended) {
        return std::unexpected(appended.error());
    }
    return FeedbackSubmitResult{"local_queue"};
}

}  // namespace tarnivell::feedback
