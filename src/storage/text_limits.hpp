#pragma once

// The longest texts a caller may hand over for the state file. The state file
// is read whole at every start and written whole at every change, so a text of
// megabytes there costs every later save; the bounds sit far above anything
// the page writes. Texts the storage cuts or replaces itself (a preset's name,
// the naming template, the appearance, the archive rule) are handled as
// before, not refused.

#include <cstddef>

#include "contracts/app_error.hpp"
#include "contracts/history.hpp"
#include "contracts/settings.hpp"

namespace tarnivell::storage {

// In characters (Unicode scalar values, as the cuts count them). An address
// may be as long as the longest one ffmpeg takes.
inline constexpr std::size_t kMaxAddressChars = 4096;
inline constexpr std::size_t kMaxTextChars = 1024;

// CAMERA_OPEN_FAILED naming the first text that is too long, in key order.
[[nodiscard]] Status check_text_lengths(const contracts::RtspHistoryEntry& entry);
[[nodiscard]] Status check_text_lengths(const contracts::WorkspacePreset& preset);
[[nodiscard]] Status check_text_lengths(const contracts::AppSettingsPatch& patch);

}  // namespace tarnivell::storage
