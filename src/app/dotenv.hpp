#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnivell::app {

// A small `.env` reader: one KEY=VALUE per line; blank lines and lines
// starting with "#" are skipped; an optional "export " prefix; values may be
// double-quoted (with \n, \t, \", \\ escapes), single-quoted (literal) or bare
// (trimmed, a " #" starts a comment). Reading stops at the first malformed
// line; the lines before it count. `ok` is false when it stopped early.
struct DotenvParse {
    std::vector<std::pair<std::string, std::string>> entries;
    bool ok = true;
};
DotenvParse parse_dotenv(std::string_view text);

// Sets each entry that is not already set in the environment.
void apply_dotenv(const DotenvParse& parsed);

}  // namespace tarnivell::app
