#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "analytics/matomo.hpp"
#include "platform/http_client.hpp"

namespace tarnivell::analytics {

// One ready-to-send tracking request, moved whole into its send task.
struct MatomoSignal {
    std::string tracking_url;
    std::string event_name;
    Params params;
};

// The Matomo configuration, read once at start-up and never changed.
struct AnalyticsProvider {
    ProviderIdentity identity;
    std::optional<std::string> tracking_url;
    std::optional<std::string> id_site;
    std::shared_ptr<platform::HttpClient> http;

    // Success, or the failure text of the "failed" log line.
    std::expected<void, std::string> send(const MatomoSignal& signal) const;
};

// Runs one detached send task; false when it could not be started.
using TaskSpawner = std::function<bool(std::function<void()> task)>;

class AnalyticsService {
public:
    // Pending sends beyond this are dropped: a dead endpoint must not pile up
    // tasks (and blocked threads) without bound.
    static constexpr std::size_t kMaxPendingSends = 64;

    AnalyticsService(std::shared_ptr<const AnalyticsProvider> provider, TaskSpawner spawner);

    // From the environment: TARNIVELL_MATOMO_TRACKING_URL, TARNIVELL_MATOMO_ID_SITE,
    // TARNIVELL_BUILD_NUMBER; sends on the runtime's blocking pool.
    static AnalyticsService make_default();

    // The provider as make_default builds it, with the given HTTP client.
    static std::shared_ptr<const AnalyticsProvider> provider_from_environment(
        std::shared_ptr<platform::HttpClient> http);

    // Filters the event and starts its send; never blocks on the network and
    // never fails. The caller holds the analytics and storage locks.
    void track(bool telemetry_enabled, const std::string& anonymous_id, const std::string& locale,
               const std::string& event_name, std::map<std::string, std::string> properties);

    // Both a tracking address and a site id are known.
    bool configured() const { return provider_->tracking_url.has_value() && provider_->id_site.has_value(); }
    const AnalyticsProvider& provider() const { return *provider_; }
    std::size_t pending_sends() const { return gate_->pending.load(); }

    // Waits until every send in flight has ended or `limit` has passed
    // (application exit, so the events sent at quit still go out); true when
    // none is left.
    bool wait_for_sends(std::chrono::milliseconds limit) const;

private:
    struct SendGate {
        std::atomic<std::size_t> pending{0};
        std::mutex mutex;
        std::condition_variable ended;
        void release() {
            {
                std::lock_guard lock(mutex);
                pending.fetch_sub(1);
            }
            ended.notify_all();
        }
    };

    std::shared_ptr<const AnalyticsProvider> provider_;
    TaskSpawner spawner_;
    std::shared_ptr<SendGate> gate_;
};

}  // namespace tarnivell::analytics
