#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/process.hpp"
#include "recorder/recorder_service.hpp"

// What the recorder's ffmpeg children share: the drain of their error output
// and the reading of how they ended.
namespace tarnivell::recorder::detail {

std::string status_text(const platform::ExitStatus& s);
std::uint64_t file_size_or_zero(const std::filesystem::path& p);
// Reads the child's error output into the tail until the pipe closes.
std::jthread start_drain(platform::Fd fd, std::shared_ptr<StderrTail> tail);
// The system's error that ffmpeg's words name, for the failures of writing a
// file (a full disk): those are answered as every other write failure is, not
// with ffmpeg's lines, which hold the file's full path.
std::optional<int> write_error_named_in(std::string_view said);
// The error output of an ended recording: the drain has reached the end of
// the pipe once it is joined.
std::string finished_stderr(RtspRecording& rec);

}  // namespace tarnivell::recorder::detail
