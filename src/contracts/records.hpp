#pragma once

// Every record that crosses the command boundary or lives in the state file.
// Include json/json.hpp as well to read or write them.

#include "contracts/app_error.hpp"
#include "contracts/app_error_json.hpp"
#include "contracts/capture.hpp"
#include "contracts/history.hpp"
#include "contracts/media.hpp"
#include "contracts/settings.hpp"
#include "contracts/source.hpp"
#include "contracts/telemetry.hpp"
