#pragma once

#include "analytics/analytics_service.hpp"
#include "camera/camera_service.hpp"
#include "feedback/feedback_service.hpp"
#include "json/json.hpp"
#include "json/record.hpp"
#include "notifications/notification_service.hpp"
#include "platform/desktop.hpp"
#include "preview/preview_service.hpp"
#include "recorder/recorder_service.hpp"
#include "shell/event_sink.hpp"
#include "snapshot/snapshot_service.hpp"
#include "storage/storage_service.hpp"
#include "util/locked.hpp"

namespace tarnivell::commands {

// How each service of the application state is built. Start-up uses these
// defaults; a test may pass a type that derives from it and hides one of the
// functions to build that service its own way.
struct DefaultServices {
    static analytics::AnalyticsService analytics() { return analytics::AnalyticsService::make_default(); }
    static camera::CameraService camera() { return camera::CameraService::make_default(); }
    static feedback::FeedbackService feedback() { return feedback::FeedbackService::make_default(); }
    static notifications::NotificationService notification() {
        return notifications::NotificationService::make_default();
    }
    static preview::PreviewService preview() { return preview::PreviewService::make_default(); }
    static recorder::RecorderService recorder() { return recorder::RecorderService::make_default(); }
    static snapshot::SnapshotService snapshot() { return snapshot::SnapshotService::make_default(); }
    static storage::StorageService storage() { return storage::StorageService::make_default(); }
};

// The payload of "recording/stopped" as the page's handlers read it.
struct RecordingListed {
    std::string state;
    std::string path;
};

constexpr auto json_record(std::type_identity<RecordingListed>) {
    return json::record("RecordingListed",
                        json::required("state", &RecordingListed::state),
                        json::required("path", &RecordingListed::path));
}

// Where the core tells the page what it did on its own. The shell hands its
// sink over once the window is up; what happens before is dropped, and the
// page's own first reads come after it subscribed.
class CoreEvents {
public:
    void attach(std::shared_ptr<shell::EventSink> sink) {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
    }
    // A recording the core stored and listed: "recording/stopped" with its path.
    void recording_listed(const std::string& path) const {
        std::shared_ptr<shell::EventSink> sink;
        {
            std::lock_guard lock(mutex_);
            sink = sink_;
        }
        if (sink) sink->emit("recording/stopped", json::to_compact(RecordingListed{"stopped", path}));
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<shell::EventSink> sink_;
};

// The application state: one lock around each service. Members are built in
// declared order, which is the start-up order; built once, never moved.
struct AppState {
    util::Locked<analytics::AnalyticsService> analytics;
    util::Locked<camera::CameraService> camera;
    util::Locked<feedback::FeedbackService> feedback;
    util::Locked<notifications::NotificationService> notification;
    util::Locked<preview::PreviewService> preview;
    util::Locked<recorder::RecorderService> recorder;
    util::Locked<snapshot::SnapshotService> snapshot;
    util::Locked<storage::StorageService> storage;
    CoreEvents events;
    // The desktop's tools (the file manager, the folder chooser, the camera settings),
    // the storage service's own: commands call them with no lock held.
    std::shared_ptr<platform::DesktopTools> desktop;

    AppState() : AppState(DefaultServices{}) {}

    template <class Services>
    explicit AppState(Services services)
        : analytics("analytics", [&] { return services.analytics(); }),
          camera("camera", [&] { return services.camera(); }),
          feedback("feedback", [&] { return services.feedback(); }),
          notification("notification", [&] { return services.notification(); }),
          preview("preview", [&] { return services.preview(); }),
          recorder("recorder", [&] { return services.recorder(); }),
          snapshot("snapshot", [&] { return services.snapshot(); }),
          storage("storage", [&] { return services.storage(); }) {
        // The history's commands make the credential store's calls with the lock let go.
        auto stored = this->storage.lock();
        stored->leave_credentials_to_caller();
        desktop = stored->desktop_tools();
    }

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
};

}  // namespace tarnivell::commands
