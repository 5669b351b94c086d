/*
 * Walks the line's top-level object key by key with one TextReader, parsing id, command and bytes
 * into JSON values and keeping the arguments as a slice of the line. Malformed input is reported
 * with the reader's own error text.
 */
#include "shell/headless/request_line.hpp"

#include "json/text_reader.hpp"

namespace tarnivell::shell::headless {

std::expected<void, std::string> read_request(std::string_view line, Request& request) {
    json::TextReader r(line);
    if (r.peek() != '{') {
        // A line that is valid JSON but no object, such as [1], gets its own message; malformed
        // text gets the reader's.
        nlohmann::json any;
        if (!r.read_any(any) || !r.finish()) return std::unexpected(r.error());
        return std::unexpected("expected an object");
    }
    r.begin_object();
    bool first = true;
    std::string_view key;
    std::string scratch;
    int s;
    while ((s = r.next_key(first, key, scratch)) == 1) {
        const std::string name(key);
        if (!r.expect_colon()) return std::unexpected(r.error());
        bool ok = true;
        if (name == "args") {
            std::string_view text;
            ok = r.skip_value_text(text);
            request.args = text;
        } else if (name == "id" || name == "cmd" || name == "bytes") {
            // emplace() fills the optional before the read, so a repeated "cmd" or "bytes"
            // replaces the earlier value.
            nlohmann::json& slot = name == "id"    ? request.id
                                   : name == "cmd" ? request.cmd.emplace()
                                                   : request.bytes.emplace();
            ok = r.read_any(slot);
        } else {
            ok = r.skip_value();
        }
        if (!ok) return std::unexpected(r.error());
    }
    if (s < 0 || !r.finish()) return std::unexpected(r.error());
    return {};
}

const std::string* command_of(const Request& request) {
    // The pointer leads into request.cmd and lasts only as long as that value.
    return request.cmd ? request.cmd->get_ptr<const std::string*>() : nullptr;
}

}  // namespace tarnivell::shell::headless
