/*
 * Turns a named application event into a Matomo request and sends it in the background, with
 * failures reported only in the log. An event passes through the rule lookup, the property filter
 * and the parameter builder on the caller's thread; the finished signal then moves into a task
 * that makes the HTTP request. The service and its tasks share a gate that counts sends in flight,
 * which caps the backlog and lets the application wait for it at exit. Tasks hold the provider and
 * the gate by shared pointer, so neither depends on the service object still being there.
 */
#include "analytics/analytics_service.hpp"

#include <fmt/format.h>

#include <chrono>

#include "util/build_info.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace tarnivell::analytics {
namespace {

using namespace std::chrono_literals;

// The platform values sent are those of this build.
constexpr const char* kPlatform = "Linux";

void log_send_failure(const std::string& event_name, const std::string& error) {
    log::write(fmt::format("[analytics:matomo] failed {} {}", log::kv("event", event_name), log::kv("error", error)));
}

// Reports success whenever spawn_blocking returns; an exception from it reaches track, which
// treats it as a task that did not start.
TaskSpawner default_spawner() {
    return [](std::function<void()> task) {
        util::runtime().spawn_blocking(std::move(task));
        return true;
    };
}

}  // namespace

// Only 200 to 299 counts as success. A transport error is passed on as it is, 404 gets the HTTP
// error text, and anything else, such as 302, becomes unexpected_status_302.
std::expected<void, std::string> AnalyticsProvider::send(const MatomoSignal& signal) const {
    platform::HttpPost request;
    request.url = signal.tracking_url;
    request.content_type = "application/x-www-form-urlencoded; charset=utf-8";
    request.body = encode_form_body(signal.params);
    // These limits also bound how long a stalled endpoint can hold one of the pending slots.
    request.connect_timeout = 5s;
    request.total_timeout = 15s;
    auto response = http->post(request);
    if (!response) return std::unexpected(response.error());
    long status = response->status;
    if (status >= 200 && status <= 299) return {};
    if (status >= 400) return std::unexpected(platform::http_status_error_text(signal.tracking_url, status));
    return std::unexpected(fmt::format("unexpected_status_{}", status));
}

AnalyticsService::AnalyticsService(std::shared_ptr<const AnalyticsProvider> provider, TaskSpawner spawner)
    : provider_(std::move(provider)), spawner_(std::move(spawner)), gate_(std::make_shared<SendGate>()) {}

std::shared_ptr<const AnalyticsProvider> AnalyticsService::provider_from_environment(
    std::shared_ptr<platform::HttpClient> http) {
    auto provider = std::make_shared<AnalyticsProvider>();
    provider->identity.app_version = build::app_version;
    provider->identity.build_number = build::app_version;
    // Used untrimmed when it is not blank.
    if (auto build = config_value("TARNIVELL_BUILD_NUMBER", ""); build.has_value()) {
        provider->identity.build_number = std::getenv("TARNIVELL_BUILD_NUMBER");
    }
    provider->identity.platform = kPlatform;
    provider->identity.arch = build::arch;
    // The result is empty when both the variable and the built-in default are blank; track then
    // logs the event as skipped.
    provider->tracking_url = config_value("TARNIVELL_MATOMO_TRACKING_URL", TARNIVELL_DEFAULT_MATOMO_TRACKING_URL);
    provider->id_site = config_value("TARNIVELL_MATOMO_ID_SITE", "2");
    provider->http = std::move(http);
    return provider;
}

AnalyticsService AnalyticsService::make_default() {
    return AnalyticsService(provider_from_environment(platform::make_curl_http_client()), default_spawner());
}

void AnalyticsService::track(bool telemetry_enabled, const std::string& anonymous_id, const std::string& locale,
                             const std::string& event_name, std::map<std::string, std::string> properties) {
    if (!telemetry_enabled) return;
    const AnalyticsEventRule* rule = find_event_rule(event_name);
    if (rule == nullptr) {
        log::write(fmt::format("[analytics] skipped unsupported {}", log::kv("event", event_name)));
        return;
    }
    Properties kept = filter_event_properties(*rule, std::move(properties));
    if (!provider_->tracking_url) {
        log::write(fmt::format("[analytics:matomo] skipped {} reason=\"provider_unconfigured_missing_tracking_url\"",
                               log::kv("event", event_name)));
        return;
    }
    if (!provider_->id_site) {
        log::write(fmt::format("[analytics:matomo] skipped {} reason=\"provider_unconfigured_missing_id_site\"",
                               log::kv("event", event_name)));
        return;
    }
    // The signal holds everything the request needs, so the task reads nothing from the caller's
    // arguments.
    MatomoSignal signal{
        *provider_->tracking_url,
        event_name,
        build_matomo_params(
            provider_->identity, *provider_->id_site, anonymous_id, locale, event_name, kept, nanos_timestamp())};

    // Reserve a slot before spawning; the task gives it back when it ends.
    if (gate_->pending.fetch_add(1) >= kMaxPendingSends) {
        gate_->pending.fetch_sub(1);
        log_send_failure(event_name, "send_queue_full");
        return;
    }
    auto task = [provider = provider_, gate = gate_, signal = std::move(signal)]() mutable {
        // A standard exception ends as a log line here, so the release below still runs and the
        // slot is not lost.
        try {
            if (auto sent = provider->send(signal); !sent) log_send_failure(signal.event_name, sent.error());
        } catch (const std::exception& e) {
            log_send_failure(signal.event_name, e.what());
        }
        gate->release();
    };
    bool started = false;
    try {
        started = spawner_(std::move(task));
    } catch (const std::exception&) {
        started = false;
    }
    // The slot is given back here because the task will not do it. A spawner must therefore return
    // false only if the task never runs; otherwise the slot would be released twice and the
    // unsigned count could wrap.
    if (!started) {
        gate_->release();
        log_send_failure(event_name, "send_task_not_started");
    }
}

// release lowers the count under this same mutex, so a finishing task cannot slip between the
// check and the sleep. On timeout the result is the condition's value at that moment.
bool AnalyticsService::wait_for_sends(std::chrono::milliseconds limit) const {
    std::unique_lock lock(gate_->mutex);
    return gate_->ended.wait_for(lock, limit, [&] { return gate_->pending.load() == 0; });
}

}  // namespace tarnivell::analytics
