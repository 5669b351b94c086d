#pragma once

#include <optional>
#include <string>

#include "contracts/history.hpp"

// How addresses and the names beside them lose their passwords before they are
// stored: the state file is written as it is kept, and loading and every change
// of the history and the presets apply the same rules.
namespace tarnivell::storage {

// An address written into an id or a name loses its user part by the URL's
// own rule: either would otherwise carry a password into the state file (and
// an id into the credential store's account names).
void strip_userinfo(std::string& text);
void strip_userinfo(std::optional<std::string>& text);

// A password never stays inside a stored URL: the user part moves into the
// entry's credentials (the password then lives in the credential store),
// where the entry has none of its own.
void move_url_credentials(contracts::RtspHistoryEntry& entry);

// The ids and names of a preset, which match those of the history.
void strip_preset_userinfo(contracts::WorkspacePreset& preset);

// A profile has a field for the user name only; the password is dropped.
void drop_url_credentials(contracts::WorkspacePresetSourceProfile& profile);

}  // namespace tarnivell::storage
