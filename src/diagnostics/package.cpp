/*
 * Turns gathered inputs into a JSON diagnostic document and writes it to a Diagnostics folder
 * under the active media path. write_package first condenses the probes into a report, then
 * build_package reads the support files and assembles the sections, and finally the text is
 * written and its location returned. The section builders share one SupportFiles reading, so
 * figures that occur twice agree. Paths, stream URLs and feedback lines go through helpers that
 * put a reduced form in the document. Problems with the feedback queue are described in the
 * package, while folder, serialization and write failures end the export with an error.
 */
#include "diagnostics/package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <cmath>
#include <deque>

#include "diagnostics/redaction.hpp"
#include "storage/fs_ops.hpp"
#include "util/build_info.hpp"
#include "util/os.hpp"
#include "util/text.hpp"

namespace tarnivell::diagnostics {
namespace {

using nlohmann::json;

constexpr const char* kPlatform = "linux";
// Limits the summaries kept, not the lines counted.
constexpr std::size_t kRecentQueueEntries = 20;

// Everything except rtsp becomes "uvc", so a third SourceType would need its own branch here.
std::string type_text(contracts::SourceType type) {
    return type == contracts::SourceType::rtsp ? "rtsp" : "uvc";
}

// An absent value becomes an explicit null, which keeps the key in the document and its shape
// constant.
template <class T>
json optional_json(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// A value of another type is treated like a missing one: a number under the key gives null and no
// conversion is tried.
json string_or_null(const json& line, const char* key) {
    auto it = line.find(key);
    return it != line.end() && it->is_string() ? *it : json(nullptr);
}

// Counts UTF-8 characters by skipping continuation bytes, which have the form 10xxxxxx. For "é",
// stored as C3 A9, C3 is counted and A9 is not, giving 1. The text must be valid UTF-8 for the
// count to be right.
std::size_t scalar_count(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

// Gives the export's failures one shared code; the message and the retry flag tell them apart.
AppError export_error(std::string message, bool retryable) {
    return AppError::make(codes::DIAGNOSTIC_EXPORT_FAILED, std::move(message), retryable);
}

// The members of a json object are kept sorted by key, so the order of these assignments does not
// affect the output.
json probe_json(const CapabilityProbeSnapshot& p) {
    json out = json::object();
    out["errorCode"] = optional_json(p.error_code);
    out["fpsOptionCount"] = p.fps_option_count;
    out["originalPreviewFps"] = optional_json(p.original_preview_fps);
    out["originalPreviewResolution"] = optional_json(p.original_preview_resolution);
    out["resolutionCount"] = p.resolution_count;
    out["sourceId"] = p.source_id;
    out["sourceType"] = p.source_type;
    out["status"] = p.status;
    return out;
}

json media_item_json(const contracts::MediaItem& item) {
    json out = json::object();
    out["createdAt"] = item.created_at;
    // JSON has no form for NaN or infinity, so such a duration is written as null, as is a missing
    // one.
    out["durationSec"] =
        item.duration_sec && std::isfinite(*item.duration_sec) ? json(*item.duration_sec) : json(nullptr);
    out["height"] = optional_json(item.height);
    out["mediaType"] = item.media_type;
    out["path"] = redact_path(item.path);
    out["sourceBucket"] = optional_json(item.source_bucket);
    out["width"] = optional_json(item.width);
    return out;
}

json source_json(const contracts::SourceInfo& s) {
    json out = json::object();
    out["connected"] = s.connected;
    out["id"] = s.id;
    out["name"] = s.name;
    out["supportsPreview"] = s.supports_preview;
    out["supportsRecording"] = s.supports_recording;
    out["supportsSnapshot"] = s.supports_snapshot;
    out["type"] = type_text(s.type);
    return out;
}

json history_json(const contracts::RtspHistoryEntry& e) {
    // A blank string counts as absent: a password of two spaces gives hasPassword false.
    auto present = [](const std::optional<std::string>& v) { return v && !util::is_blank(*v); };
    json auth = json::object();
    // Testing e.auth first keeps the arrow from reaching into an empty optional. The credentials
    // themselves are not copied.
    auth["hasPassword"] = e.auth && present(e.auth->password);
    auth["hasUsername"] = e.auth && present(e.auth->username);
    json out = json::object();
    out["auth"] = auth;
    out["displayName"] = e.display_name;
    // The same stored URL feeds both hints; only the scheme argument differs, "rtsp" here and
    // "http" for the ONVIF hint.
    out["endpointHint"] = to_json(sanitize_endpoint(e.url, "rtsp"));
    out["lastConnectedAt"] = e.last_connected_at;
    out["onvifEndpointHint"] = to_json(sanitize_endpoint(e.url, "http"));
    out["sourceId"] = e.source_id;
    return out;
}

}  // namespace

// Keeps the number of resolutions and rates in place of the lists. error_code stays unset and is
// therefore written as null.
CapabilityProbeSnapshot CapabilityProbeSnapshot::success(std::string source_id, contracts::SourceType type,
                                                         const contracts::Capabilities& capabilities) {
    CapabilityProbeSnapshot p;
    p.source_id = std::move(source_id);
    p.source_type = type_text(type);
    p.status = "ok";
    p.resolution_count = capabilities.resolutions.size();
    p.fps_option_count = capabilities.fps_options.size();
    p.original_preview_resolution = capabilities.original_preview_resolution;
    p.original_preview_fps = capabilities.original_preview_fps;
    return p;
}

// The capability fields keep their initial values, since nothing was learned about the source.
CapabilityProbeSnapshot CapabilityProbeSnapshot::failure(std::string source_id, contracts::SourceType type,
                                                         std::string error_code) {
    CapabilityProbeSnapshot p;
    p.source_id = std::move(source_id);
    p.source_type = type_text(type);
    p.status = "failed";
    p.error_code = std::move(error_code);
    return p;
}

// Computes the totals and a readable sentence from them. Three uvc probes, two "ok" and one failed
// with code X, give "Probed 3 sources (2 successful, 1 failed). Source types: uvc:3. Failure
// signals: X(1)."
CompatibilityReportSummary summarize_probes(const std::vector<CapabilityProbeSnapshot>& probes) {
    CompatibilityReportSummary r;
    r.total_sources = probes.size();
    // An ordered map, so the failure codes come out sorted whatever the order of the probes.
    std::map<std::string, std::size_t> codes;
    for (const auto& p : probes) {
        if (p.status == "ok") ++r.successful_probes;
        ++r.source_type_breakdown[p.source_type];
        if (p.error_code) ++codes[*p.error_code];
    }
    // Derived by subtraction, so the two counts add up to the total and any status other than "ok"
    // is a failure.
    r.failed_probes = r.total_sources - r.successful_probes;
    for (const auto& [code, count] : codes) r.failure_codes.push_back(fmt::format("{}({})", code, count));

    std::string types;
    for (const auto& [type, count] : r.source_type_breakdown) {
        // The separator goes before each type except the first, which avoids a trailing comma.
        if (!types.empty()) types += ", ";
        types += fmt::format("{}:{}", type, count);
    }
    r.summary = fmt::format("Probed {} sources ({} successful, {} failed). Source types: {}.",
                            r.total_sources,
                            r.successful_probes,
                            r.failed_probes,
                            types);
    if (!r.failure_codes.empty()) {
        r.summary += fmt::format(" Failure signals: {}.", fmt::join(r.failure_codes, ", "));
    }
    return r;
}

// Reduces a queued feedback line to facts about it. The message and contact text are left out;
// their length or presence is reported instead.
json summarize_queue_entry(const json& line) {
    json empty = json::object();
    // Valid JSON that is not an object, such as an array, is read as an empty object and yields
    // nulls, false flags and length 0. The reference may point at empty, which must live as long
    // as it does.
    const json& o = line.is_object() ? line : empty;
    json out = json::object();
    out["appVersion"] = string_or_null(o, "app_version");
    auto opt_in = o.find("contact_opt_in");
    // The type is checked before get, which throws on a mismatch. A string "true" therefore counts
    // as no consent.
    out["contactOptIn"] = opt_in != o.end() && opt_in->is_boolean() && opt_in->get<bool>();
    out["domain"] = string_or_null(o, "domain");
    out["feedbackType"] = string_or_null(o, "feedback_type");
    auto contact = o.find("contact_value");
    out["hasContactValue"] = contact != o.end() && contact->is_string() && !util::is_blank(contact->get<std::string>());
    out["industry"] = string_or_null(o, "industry");
    out["locale"] = string_or_null(o, "locale");
    auto message = o.find("message");
    bool has_message = message != o.end() && message->is_string();
    // Length in characters, not bytes: "héllo" takes six bytes and gives 5.
    out["messageLength"] = has_message ? scalar_count(message->get<std::string>()) : 0;
    // Lowercasing first makes the search ignore ASCII case, so "ONVIF camera" matches.
    out["onvifMentioned"] =
        has_message && util::ascii_lower(message->get<std::string>()).find("onvif") != std::string::npos;
    out["platform"] = string_or_null(o, "platform");
    out["source"] = string_or_null(o, "source");
    return out;
}

// Reads the queue in blocks and keeps the line count and the latest summaries, so memory does not
// grow with the number of entries. Trouble is reported in the returned summary and not as an
// error.
FeedbackQueueSummary summarize_feedback_queue(const std::filesystem::path& file) {
    FeedbackQueueSummary summary;
    struct stat info{};
    // Any stat failure, not just a missing file, returns the untouched summary.
    if (::stat(file.c_str(), &info) != 0) return summary;
    summary.exists = true;
    // Non-blocking open: a FIFO in the queue's place must not hang the export.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        summary.read_error = util::errno_text(errno);
        return summary;
    }
    // A deque, because the oldest entry is dropped from the front as new ones arrive.
    std::deque<json> recent;
    // Holds the unfinished end of a block until the rest of its line is read.
    std::string pending;
    bool stop = false;
    auto take_line = [&](std::string line) {
        // Accepts lines ended by CR LF, since the split below removes just the LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line that is not UTF-8 ends the reading, without an error.
        if (!util::is_valid_utf8(line)) {
            stop = true;
            return;
        }
        std::string_view trimmed = util::trim(line);
        if (trimmed.empty()) return;
        // Counted before parsing, so a malformed line raises the count without adding an entry.
        // The test holds the count at its maximum instead of letting it wrap to zero.
        if (summary.entry_count != SIZE_MAX) ++summary.entry_count;
        // The false argument makes the parser return a discarded value on bad input instead of
        // throwing, so one broken line does not end the reading.
        json parsed = json::parse(trimmed, nullptr, false);
        if (parsed.is_discarded()) return;
        recent.push_back(summarize_queue_entry(parsed));
        // With 25 parsable lines, entries 6 to 25 remain.
        if (recent.size() > kRecentQueueEntries) recent.pop_front();
    };
    char buffer[8192];
    while (!stop) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has lost nothing and is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of file, or a read error that ends the reading
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        // Hands over each complete line. With "a\nb\nc" pending, it takes "a" and "b", leaves
        // start at 4, and the erase below keeps "c". UTF-8 is checked on whole lines, so a
        // character split between two reads is joined before the check.
        for (std::size_t nl; !stop && (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            take_line(pending.substr(start, nl - start));
        }
        pending.erase(0, start);
    }
    // The last line may lack a newline. After a stop the remainder is ignored.
    if (!stop && !pending.empty()) take_line(std::move(pending));
    ::close(fd);
    // Oldest first, in file order.
    summary.recent_entries.assign(recent.begin(), recent.end());
    return summary;
}

namespace {

// The files beside the state file that the package describes, read before
// any of the document is built.
struct SupportFiles {
    std::filesystem::path queue_path;
    FeedbackQueueSummary queue;
    std::filesystem::path state_path;
    bool state_exists = false;
    // Stays 0 when the state file is absent, so it must be read together with state_exists.
    std::uint64_t state_size = 0;
};

// Called once per package, so the log and linkage sections report the same entry count even if the
// queue grows meanwhile.
SupportFiles read_support_files(const std::filesystem::path& support_folder) {
    SupportFiles files;
    files.queue_path = support_folder / "feedback-submissions.jsonl";
    files.queue = summarize_feedback_queue(files.queue_path);
    files.state_path = support_folder / kStateFileName;
    struct stat state_info{};
    files.state_exists = ::stat(files.state_path.c_str(), &state_info) == 0;
    // state_info is meaningful only after stat has succeeded.
    if (files.state_exists) files.state_size = static_cast<std::uint64_t>(state_info.st_size);
    return files;
}

json app_section(const PackageInputs& in) {
    json app = json::object();
    app["arch"] = build::arch;
    // The stored setting as it stands, which may be "system" and not an actual language.
    app["locale"] = in.settings.locale;
    app["name"] = "Tarnivell";
    app["platform"] = kPlatform;
    app["telemetryEnabled"] = in.settings.telemetry_enabled;
    app["version"] = build::app_version;
    return app;
}

json compatibility_section(const CompatibilityReportSummary& report) {
    // Starts as an object, so with no probes it is written as {} and not null.
    json breakdown = json::object();
    for (const auto& [type, count] : report.source_type_breakdown) breakdown[type] = count;
    json compatibility = json::object();
    compatibility["failedProbes"] = report.failed_probes;
    compatibility["failureCodes"] = report.failure_codes;
    compatibility["sourceTypeBreakdown"] = breakdown;
    compatibility["successfulProbes"] = report.successful_probes;
    compatibility["summary"] = report.summary;
    compatibility["totalSources"] = report.total_sources;
    return compatibility;
}

json logs_section(const PackageInputs& in, const SupportFiles& files) {
    json feedback_queue = json::object();
    feedback_queue["entryCount"] = files.queue.entry_count;
    feedback_queue["exists"] = files.queue.exists;
    feedback_queue["path"] = redact_path_with_basename(files.queue_path.string());
    // The key appears only when the queue could not be opened, unlike optional fields elsewhere
    // that are written as null.
    if (files.queue.read_error) feedback_queue["readError"] = *files.queue.read_error;
    json entries = json::array();
    for (const auto& entry : files.queue.recent_entries) entries.push_back(entry);
    feedback_queue["recentEntries"] = entries;

    json storage_state = json::object();
    storage_state["exists"] = files.state_exists;
    storage_state["path"] = redact_path_with_basename(files.state_path.string());
    storage_state["sizeBytes"] = files.state_size;

    json logs = json::object();
    logs["feedbackQueue"] = feedback_queue;
    logs["storageState"] = storage_state;
    logs["supportDirectory"] = redact_path_with_basename(in.support_folder.string());
    return logs;
}

json media_section(const PackageInputs& in) {
    json recent = json::array();
    // Applies a limit of its own, so the section stays within 20 items whatever list the caller
    // passes.
    for (std::size_t i = 0; i < in.recent_media.size() && i < 20; ++i)
        recent.push_back(media_item_json(in.recent_media[i]));
    json media = json::object();
    media["activePath"] = redact_path(in.media_state.active_path);
    media["defaultPath"] = redact_path(in.media_state.default_path);
    media["directoryMode"] = in.media_state.mode;
    media["recentMedia"] = recent;
    // Null means that no directory was selected, which differs from an empty path.
    media["selectedPath"] =
        in.media_state.selected_path ? json(redact_path(*in.media_state.selected_path)) : json(nullptr);
    return media;
}

json sources_section(const PackageInputs& in) {
    // Explicit arrays make empty lists appear as [], where a default json value would be written
    // as null.
    json probes = json::array();
    for (const auto& p : in.probes) probes.push_back(probe_json(p));
    json inventory = json::array();
    for (const auto& s : in.inventory) inventory.push_back(source_json(s));
    json history = json::array();
    for (const auto& e : in.rtsp_history) history.push_back(history_json(e));
    json sources = json::object();
    sources["capabilityProbes"] = probes;
    sources["inventory"] = inventory;
    sources["rtspHistory"] = history;
    return sources;
}

json linkage_section(const PackageInputs& in, const SupportFiles& files) {
    // These values are fixed and do not depend on the inputs.
    json reserved = json::object();
    reserved["attachmentIds"] = json::array();
    reserved["submissionId"] = nullptr;
    reserved["supportCaseId"] = nullptr;
    reserved["syncState"] = "pending";
    json linkage = json::object();
    linkage["localFeedbackQueueEntryCount"] = files.queue.entry_count;
    linkage["remoteFeedbackEndpointConfigured"] = in.remote_feedback_endpoint_configured;
    linkage["reserved"] = reserved;
    linkage["schemaVersion"] = "support-linkage.v1";
    return linkage;
}

}  // namespace

// Reads the disk as well as its arguments, so the same inputs can give a different document once
// the support files change.
json build_package(const PackageInputs& in, const CompatibilityReportSummary& report) {
    const SupportFiles files = read_support_files(in.support_folder);
    json root = json::object();
    root["app"] = app_section(in);
    root["compatibilityReport"] = compatibility_section(report);
    root["diagnosticPackageVersion"] = "r2-free-core.v1";
    root["exportedAt"] = in.exported_at;
    root["logs"] = logs_section(in, files);
    root["media"] = media_section(in);
    root["sources"] = sources_section(in);
    root["supportLinkage"] = linkage_section(in, files);
    return root;
}

// The stages run in order and each failure returns at once, so no file is written unless the
// folder exists and the document has been serialized.
Result<contracts::DiagnosticExportResult> write_package(const PackageInputs& inputs) {
    CompatibilityReportSummary report = summarize_probes(inputs.probes);
    json document = build_package(inputs, report);

    std::filesystem::path folder = std::filesystem::path(inputs.media_state.active_path) / "Diagnostics";
    std::error_code ec;
    // The error_code overload reports failure without throwing, and a folder that already exists
    // is not an error.
    std::filesystem::create_directories(folder, ec);
    // The system's text alone: a filesystem error's own message would carry the path.
    if (ec)
        return std::unexpected(
            export_error(fmt::format("Unable to prepare the diagnostic export directory. {}", ec.message()), true));

    std::string text;
    try {
        // Indents by two spaces. dump throws when a string is not valid UTF-8, for example in a
        // camera name, hence the try block. That failure is marked as not retryable because the
        // same data would fail again.
        text = document.dump(2);
    } catch (const std::exception& e) {
        return std::unexpected(
            export_error(fmt::format("Unable to serialize the diagnostic package payload. {}", e.what()), false));
    }

    // Written whole or not at all: a failed write never leaves a partial package behind.
    const std::filesystem::path target = folder / fmt::format("tarnivell-diagnostic-{}.json", inputs.exported_at);
    // Zero means success and any other value is the system error number. The name comes from
    // exported_at, so exports with equal values share one file and the later replaces the earlier.
    if (const int err =
            storage::fs::replace_file_atomically(target.string(), text, storage::fs::FileAccess::new_file_mode);
        err != 0) {
        return std::unexpected(
            export_error(fmt::format("Unable to write the diagnostic package file. {}", util::errno_text(err)), true));
    }
    // Returns the full path, not the reduced form used inside the document, so the caller can
    // locate the file.
    return contracts::DiagnosticExportResult{target.string(), inputs.exported_at, report.summary};
}

}  // namespace tarnivell::diagnostics
