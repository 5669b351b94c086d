/*
 * Plays a camera library from a JSON script, so capture code can run without hardware. The backend
 * keeps no device state: its calls parse the script afresh, and open moves the matching entry into
 * a handle that later script edits do not reach. A handle delivers frames only after open_stream;
 * each is a stored JPEG or a generated picture packed in the active pixel format. Backend and
 * handles share one locked journal, while a handle's other state has no lock and belongs to one
 * thread at a time.
 */
#include "platform/camera_backend_fake.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/jpeg_codec.hpp"

namespace tarnivell::platform {

namespace {

using nlohmann::json;

// One camera of the script. An empty error text means the matching call does not fail for that
// reason.
struct FakeDevice {
    std::string name;
    DeviceIndex index;
    std::vector<CameraFormat> formats;
    std::optional<CameraFormat> active;
    std::string jpeg_path;
    // Makes compatible_formats succeed with an empty list while frame_rates_by_resolution still
    // answers from formats.
    bool no_compatible = false;
    std::string open_error, formats_error, set_format_error, stream_error, read_error;
    int fail_reads = 0;
    int read_delay_ms = 0;
};

struct Script {
    std::string permission = "granted";
    std::optional<std::string> list_error;
    std::vector<FakeDevice> devices;
};

// Whole file, or nothing when it cannot be opened.
std::optional<std::string> read_whole(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    std::string text;
    char chunk[8192];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
    std::fclose(file);
    return text;
}

// A value of the wrong type counts as absent here, whereas the get calls in read_script throw and
// reject the script.
std::string text_of(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A parse error, or a required value that is missing or mistyped, lands in the catch below. The
// script is therefore taken whole or not at all: one bad device also drops the good ones before
// it.
CameraResult<Script> read_script(const std::string& path) {
    Script script;
    if (path.empty()) return script;
    auto text = read_whole(path);
    if (!text) return script;  // no file: no cameras plugged in
    try {
        const json root = json::parse(*text);
        if (root.contains("permission")) script.permission = root.at("permission").get<std::string>();
        if (root.contains("listError")) script.list_error = root.at("listError").get<std::string>();
        const auto folder = std::filesystem::path(path).parent_path();
        for (const json& d : root.value("devices", json::array())) {
            FakeDevice device;
            device.name = d.at("name").get<std::string>();
            const json& index = d.at("index");
            if (index.is_string()) {
                device.index = index.get<std::string>();
            } else {
                device.index = index.get<std::uint32_t>();
            }
            auto read_format = [](const json& f, std::uint32_t fps) {
                auto pixel = parse_pixel_format(f.at("pixelFormat").get<std::string>());
                if (!pixel) throw std::runtime_error("unknown pixelFormat " + f.at("pixelFormat").get<std::string>());
                return CameraFormat{
                    f.at("width").get<std::uint32_t>(), f.at("height").get<std::uint32_t>(), fps, *pixel};
            };
            for (const json& f : d.value("formats", json::array())) {
                const json& fps = f.at("fps");
                // Each rate becomes a format of its own: 1280x720 with fps [30, 15] adds two
                // entries, in that order.
                if (fps.is_array()) {
                    for (const json& rate : fps) device.formats.push_back(read_format(f, rate.get<std::uint32_t>()));
                } else {
                    device.formats.push_back(read_format(f, fps.get<std::uint32_t>()));
                }
            }
            // Here fps must be a single number; a list makes get throw.
            if (d.contains("activeFormat")) {
                device.active = read_format(d.at("activeFormat"), d.at("activeFormat").at("fps").get<std::uint32_t>());
            }
            if (auto jpeg = text_of(d, "jpeg"); !jpeg.empty()) {
                // For a script at /demo/cams.json, "picture.jpg" becomes /demo/picture.jpg. The
                // file is not opened until a frame is made.
                std::filesystem::path p(jpeg);
                device.jpeg_path = (p.is_absolute() ? p : folder / p).string();
            }
            device.no_compatible = d.value("reportNoCompatibleFormats", false);
            device.open_error = text_of(d, "openError");
            device.formats_error = text_of(d, "formatsError");
            device.set_format_error = text_of(d, "setFormatError");
            device.stream_error = text_of(d, "streamError");
            device.read_error = text_of(d, "readError");
            device.fail_reads = d.value("failReads", 0);
            device.read_delay_ms = d.value("readDelayMs", 0);
            script.devices.push_back(std::move(device));
        }
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("The fake camera list {} is unreadable: {}", path, error.what()));
    }
    return script;
}

// Colour bars, so a picture shows where it came from.
RgbImage pattern(std::uint32_t width, std::uint32_t height) {
    static constexpr std::uint8_t kBars[8][3] = {{235, 235, 235},
                                                 {235, 235, 16},
                                                 {16, 235, 235},
                                                 {16, 235, 16},
                                                 {235, 16, 235},
                                                 {235, 16, 16},
                                                 {16, 16, 235},
                                                 {16, 16, 16}};
    RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Multiplying before dividing keeps the index within 0 to 7: at width 640 each bar is
            // 80 pixels wide, and x = 639 gives 5112 / 640 = 7.
            const auto* colour = kBars[(static_cast<std::size_t>(x) * 8) / std::max<std::uint32_t>(width, 1)];
            std::copy(colour, colour + 3, image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3);
        }
    }
    return image;
}

// Nearest-neighbour scaling. The division rounds down, so the source position stays inside the
// picture: from 1280 to 640 wide, x = 639 reads column 1278. A source without pixels gives a black
// picture.
RgbImage sample_to(const RgbImage& source, std::uint32_t width, std::uint32_t height) {
    if (source.width == width && source.height == height) return source;
    RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    if (source.width == 0 || source.height == 0) return image;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t sy = static_cast<std::size_t>(y) * source.height / height;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t sx = static_cast<std::size_t>(x) * source.width / width;
            std::copy_n(source.pixels.data() + (sy * source.width + sx) * 3,
                        3,
                        image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3);
        }
    }
    return image;
}

// Integer BT.601 conversion to limited range, with weights scaled by 256 and 128 added to round
// before the shift. The bar 235, 235, 235 gives y = ((51700 + 128) >> 8) + 16 = 218 and u = v =
// 128, because the chroma weights sum to zero. Negative sums need the arithmetic shift that C++20
// guarantees.
void rgb_to_yuv(const std::uint8_t* rgb, int& y, int& u, int& v) {
    const int r = rgb[0], g = rgb[1], b = rgb[2];
    y = std::clamp(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16, 0, 255);
    u = std::clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128, 0, 255);
    v = std::clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128, 0, 255);
}

std::vector<std::uint8_t> pack(const RgbImage& image, PixelFormat format) {
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    const std::uint8_t* px = image.pixels.data();
    std::vector<std::uint8_t> out;
    switch (format) {
        case PixelFormat::RawRgb: return image.pixels;
        case PixelFormat::RawBgr:
            out = image.pixels;
            for (std::size_t i = 0; i + 2 < out.size(); i += 3) std::swap(out[i], out[i + 2]);
            return out;
        case PixelFormat::Gray:
            out.resize(count);
            for (std::size_t i = 0; i < count; ++i)
                out[i] = static_cast<std::uint8_t>((px[i * 3] + px[i * 3 + 1] + px[i * 3 + 2]) / 3);
            return out;
        case PixelFormat::Yuyv:
            // Two pixels share four bytes and an odd count is rounded up: 3 pixels take 8 bytes.
            out.resize((count + 1) / 2 * 4);
            for (std::size_t i = 0; i < count; i += 2) {
                // y1 starts as black for a last pixel without a partner. The pair's colour comes
                // from its first pixel alone; u1 and v1 are dropped.
                int y0, u, v, y1 = 16, u1, v1;
                rgb_to_yuv(px + i * 3, y0, u, v);
                if (i + 1 < count) rgb_to_yuv(px + (i + 1) * 3, y1, u1, v1);
                std::uint8_t* o = out.data() + i * 2;
                o[0] = static_cast<std::uint8_t>(y0);
                o[1] = static_cast<std::uint8_t>(u);
                o[2] = static_cast<std::uint8_t>(y1);
                o[3] = static_cast<std::uint8_t>(v);
            }
            return out;
        case PixelFormat::Nv12: {
            // A full Y plane is followed by interleaved U and V, one pair per 2x2 block, taken
            // from its top-left pixel. A 4x2 picture needs 8 + 4 bytes, and the pixel at x = 2, y
            // = 0 puts its chroma in bytes 10 and 11.
            out.assign(count + count / 2, 128);
            for (std::uint32_t y = 0; y < image.height; ++y) {
                for (std::uint32_t x = 0; x < image.width; ++x) {
                    int Y, U, V;
                    rgb_to_yuv(px + (static_cast<std::size_t>(y) * image.width + x) * 3, Y, U, V);
                    out[static_cast<std::size_t>(y) * image.width + x] = static_cast<std::uint8_t>(Y);
                    if (y % 2 == 0 && x % 2 == 0) {
                        std::uint8_t* uv = out.data() + count + static_cast<std::size_t>(y / 2) * image.width + x;
                        uv[0] = static_cast<std::uint8_t>(U);
                        uv[1] = static_cast<std::uint8_t>(V);
                    }
                }
            }
            return out;
        }
        case PixelFormat::Mjpeg: {
            // A failed encode gives a frame without data, not a read error.
            auto jpeg = encode_jpeg_rgb(image, 90);
            return jpeg ? *jpeg : std::vector<std::uint8_t>{};
        }
    }
    return out;
}

// One opened camera, playing its own script entry. It shares ownership of the journal, so it can
// still log its release after the backend is gone.
class FakeHandle : public CameraHandle {
public:
    FakeHandle(FakeDevice device, std::vector<PixelFormat> allowed, CameraFormat active,
               std::shared_ptr<FakeCameraBackend::Journal> journal)
        : device_(std::move(device)), allowed_(std::move(allowed)), active_(active), journal_(std::move(journal)) {}

    ~FakeHandle() override { journal_->add("release"); }

    CameraResult<std::vector<CameraFormat>> compatible_formats() override {
        journal_->add("compatible_formats");
        if (!device_.formats_error.empty()) return std::unexpected(device_.formats_error);
        std::vector<CameraFormat> out;
        if (device_.no_compatible) return out;
        for (const auto& f : device_.formats) {
            if (is_allowed(f.pixel_format)) out.push_back(f);
        }
        return out;
    }

    CameraResult<FrameRatesByResolution> frame_rates_by_resolution(PixelFormat format) override {
        journal_->add(fmt::format("frame_rates_by_resolution {}", pixel_format_name(format)));
        FrameRatesByResolution out;
        // The allowed list plays no part here, unlike in compatible_formats. Rates gather under
        // their size in script order: 1280x720 with fps [30, 15] gives one key holding {30, 15}.
        for (const auto& f : device_.formats) {
            if (f.pixel_format == format) out[{f.width, f.height}].push_back(f.frame_rate);
        }
        if (out.empty())
            return std::unexpected(fmt::format("The camera does not offer {}.", pixel_format_name(format)));
        return out;
    }

    CameraFormat active_format() override { return active_; }

    CameraStatus set_exact_format(const CameraFormat& format) override {
        journal_->add("set_exact_format " + describe_format(format));
        if (!device_.set_format_error.empty()) return std::unexpected(device_.set_format_error);
        // All four fields must match a listed format: 1280x720 at 25 fails when only 30 and 15 are
        // listed. On failure active_ stays as it was; on success the next frame uses the new
        // format, even in a running stream.
        if (std::find(device_.formats.begin(), device_.formats.end(), format) == device_.formats.end()) {
            return std::unexpected("The camera does not offer the format " + describe_format(format) + ".");
        }
        active_ = format;
        return {};
    }

    CameraStatus open_stream() override {
        journal_->add("open_stream");
        if (!device_.stream_error.empty()) return std::unexpected(device_.stream_error);
        streaming_ = true;
        return {};
    }

    CameraResult<Frame> read_frame() override {
        if (device_.read_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(device_.read_delay_ms));
        // Reads made before open_stream count too, and stop_stream does not reset the number, so
        // scripted failures are not repeated after a restart.
        ++reads_;
        if (!streaming_) return std::unexpected(std::string("The camera stream is not open."));
        // With readError set, failReads 0 makes every read fail, while 3 fails reads 1 to 3 and
        // lets read 4 through. Without readError, those first reads fail with the general text
        // below.
        if (!device_.read_error.empty() && (device_.fail_reads == 0 || reads_ <= device_.fail_reads)) {
            return std::unexpected(device_.read_error);
        }
        if (reads_ <= device_.fail_reads) return std::unexpected(std::string("No frame is available yet."));
        return make_frame();
    }

    CameraStatus stop_stream() override {
        journal_->add("stop_stream");
        streaming_ = false;
        return {};
    }

private:
    bool is_allowed(PixelFormat format) const {
        return std::find(allowed_.begin(), allowed_.end(), format) != allowed_.end();
    }

    Frame make_frame() {
        Frame frame{active_.width, active_.height, active_.pixel_format, {}};
        std::vector<std::uint8_t> jpeg;
        if (!device_.jpeg_path.empty()) {
            // Read again for each frame, so replacing the file changes the next picture.
            if (auto bytes = read_whole(device_.jpeg_path)) jpeg.assign(bytes->begin(), bytes->end());
        }
        // If the file cannot be read, the data is empty, with no fallback to the bars. Width and
        // height come from the active format, not from the JPEG.
        if (active_.pixel_format == PixelFormat::Mjpeg && !device_.jpeg_path.empty()) {
            frame.data = std::move(jpeg);  // handed out as stored, broken or not
            return frame;
        }
        // The bars remain when no JPEG was read or it does not decode. A decoded picture is
        // resized because pack takes its size from the picture, and the frame already states the
        // active one.
        RgbImage picture = pattern(active_.width, active_.height);
        if (!jpeg.empty()) {
            if (auto decoded = decode_jpeg_rgb(jpeg)) picture = sample_to(*decoded, active_.width, active_.height);
        }
        frame.data = pack(picture, active_.pixel_format);
        return frame;
    }

    FakeDevice device_;
    std::vector<PixelFormat> allowed_;
    CameraFormat active_;
    std::shared_ptr<FakeCameraBackend::Journal> journal_;
    bool streaming_ = false;
    int reads_ = 0;
};

}  // namespace

void FakeCameraBackend::Journal::add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
}

FakeCameraBackend::FakeCameraBackend(std::string script_path)
    : script_path_(std::move(script_path)), journal_(std::make_shared<Journal>()) {}

// Only "granted" counts, so "ask-grant" stays unauthorized even after a granted request. An
// unreadable script counts as allowed; its error then comes from list_devices or open.
bool FakeCameraBackend::authorized() {
    auto script = read_script(script_path_);
    return !script || script->permission == "granted";
}

void FakeCameraBackend::request_permission(std::function<void(bool granted)> done) {
    auto script = read_script(script_path_);
    const std::string answer = script ? script->permission : "granted";
    journal_->add("request_permission");
    // done is dropped uncalled, like a prompt nobody answers.
    if (answer == "ask-never") return;
    const bool granted = answer == "granted" || answer == "ask-grant";
    // done runs on a detached thread, possibly after this call has returned or the backend is
    // gone, so whatever it uses must still be alive then.
    std::thread([done = std::move(done), granted] { done(granted); }).detach();
}

// Listing leaves no journal line, and a device with an openError is still listed.
CameraResult<std::vector<CameraDevice>> FakeCameraBackend::list_devices() {
    auto script = read_script(script_path_);
    if (!script) return std::unexpected(script.error());
    if (script->list_error) return std::unexpected(*script->list_error);
    std::vector<CameraDevice> out;
    for (const auto& device : script->devices) out.push_back(CameraDevice{device.name, device.index});
    return out;
}

CameraResult<std::unique_ptr<CameraHandle>> FakeCameraBackend::open(const DeviceIndex& index,
                                                                    std::span<const PixelFormat> allowed) {
    auto script = read_script(script_path_);
    if (!script) return std::unexpected(script.error());
    // Logged before the lookup, so an open that finds no camera shows in the journal too.
    journal_->add("open " + index_text(index));
    for (auto& device : script->devices) {
        // The variant compares kind before value: number 0 does not match text "0". Of devices
        // with equal indexes, the first is used.
        if (device.index != index) continue;
        if (!device.open_error.empty()) return std::unexpected(device.open_error);
        std::vector<PixelFormat> allowed_list(allowed.begin(), allowed.end());
        // A scripted activeFormat is taken as it stands; otherwise the first listed format with an
        // allowed pixel format is used.
        std::optional<CameraFormat> active = device.active;
        if (!active) {
            for (const auto& f : device.formats) {
                if (std::find(allowed_list.begin(), allowed_list.end(), f.pixel_format) != allowed_list.end()) {
                    active = f;
                    break;
                }
            }
        }
        if (!active) return std::unexpected(std::string("The camera offers none of the requested pixel formats."));
        return std::unique_ptr<CameraHandle>(
            std::make_unique<FakeHandle>(std::move(device), std::move(allowed_list), *active, journal_));
    }
    return std::unexpected(fmt::format("No camera is connected at index {}.", index_text(index)));
}

// Returns a copy made under the lock, so a caller can read it while handles keep logging.
std::vector<std::string> FakeCameraBackend::journal() const {
    std::lock_guard lock(journal_->mutex);
    return journal_->lines;
}

}  // namespace tarnivell::platform
