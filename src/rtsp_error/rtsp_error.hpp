#pragma once

// What every ffmpeg/ffprobe user of the RTSP side shares: the credential forms
// of the input URL, the masked forms for log lines and error messages, reading
// a child's error output, and turning that output into an AppError.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/app_error.hpp"

namespace tarnivell::rtsp_error {

// Percent-encodes every byte but the unreserved ones (letters, digits, "-",
// ".", "_", "~"), as a user name or password must be inside a URL.
std::string encode_userinfo(std::string_view text);

// Where the user part of an address ends: the position in `rest` (the text
// after "rtsp://") of the last "@" before the path, which starts at the first
// "/", "?" or "#"; npos when there is none. ffmpeg and the page split an
// address so, and every insertion, masking and split of user info here does
// too: an "@" in the path or the query ("/live?tag=a@b") is no user part.
std::size_t userinfo_end(std::string_view rest);

// Inserts user name and password (exactly as stored; an absent one counts as
// empty) after "rtsp://", each percent-encoded (encode_userinfo). The URL is
// returned unchanged when both are empty, when it does not begin with
// lower-case "rtsp://", or when it already carries a user part (userinfo_end).
std::string apply_rtsp_auth(std::string_view url, const std::optional<std::string>& username,
                            const std::optional<std::string>& password);

// The same with user name and password trimmed of white space first.
std::string apply_rtsp_auth_trimmed(std::string_view url, const std::optional<std::string>& username,
                                    const std::optional<std::string>& password);

// Overloads for any credentials record with optional `username`/`password`
// members (contracts::AuthCredentials).
template <class Auth>
std::string apply_rtsp_auth(std::string_view url, const std::optional<Auth>& auth) {
    if (!auth) return std::string(url);
    return apply_rtsp_auth(url, auth->username, auth->password);
}
template <class Auth>
std::string apply_rtsp_auth_trimmed(std::string_view url, const std::optional<Auth>& auth) {
    if (!auth) return std::string(url);
    return apply_rtsp_auth_trimmed(url, auth->username, auth->password);
}

// An RTSP address with its user part taken out, split by the page's own
// address rules: the scheme in any letter case after leading white space, the
// user part ending as userinfo_end says, the user name ending at its first
// ":". User name and password are percent-decoded (one that does not decode to
// UTF-8 is kept as written); an empty one is none. Everything else of the URL
// stays as written.
struct RtspUserinfo {
    std::string url;
    bool had_userinfo = false;
    std::optional<std::string> username;
    std::optional<std::string> password;
};
RtspUserinfo split_rtsp_userinfo(std::string_view url);

// "rtsp://***:***@{rest}" for a URL that carries credentials, else the URL.
// The credentials end at the last "@" before the path (userinfo_end): a
// password typed into the address may itself hold "@", and cutting at the
// first one would leak the rest of it; the host after them stays readable.
std::string mask_rtsp_url(std::string_view url);

// Masks every "rtsp://" URL inside free text (ffmpeg's error lines), wherever
// it starts: quoted, after "=", glued to other text. Each URL runs up to the
// next white space or the next "rtsp://"; its user part (userinfo_end)
// becomes "***:***".
std::string mask_rtsp_urls_in_text(std::string_view text);

// The credentials part of an RTSP URL as it was handed to a tool: the text
// between "rtsp://" and the end of its user part (userinfo_end; "" when there
// is none). For a URL that the credential forms built, that is exactly the
// user:password they put in.
std::string rtsp_userinfo(std::string_view input_url);

// ffmpeg keeps only this many bytes of an address's user part (user name,
// ":", password, as percent-encoded in the address) and cuts the rest, so
// longer credentials can never authenticate.
inline constexpr std::size_t kMaxUserinfoBytes = 127;
inline constexpr std::string_view kCredentialsTooLongMessage =
    "The RTSP user name and password are too long. Together they may take at most 127 characters in the camera "
    "address, and a space, a symbol or a non-English letter counts as 3 or more.";

// Refuses, with RTSP_CREDENTIALS_TOO_LONG, credentials that ffmpeg would cut:
// the user part of the address as the tools get it (the credentials inserted
// as stored, or the address's own) longer than kMaxUserinfoBytes.
Status check_userinfo_length(std::string_view url, const std::optional<std::string>& username,
                             const std::optional<std::string>& password);

// Masks the credentials of the tool's input URL wherever it is repeated in the
// text, white space inside them included ("rtsp://user:my word@..."), and
// then every other RTSP URL as mask_rtsp_urls_in_text does.
std::string mask_rtsp_secrets(std::string_view text, std::string_view input_url);

// Reads a pipe to its end (retrying interrupted reads; a read error ends the
// reading) and closes it. Returns the text when it is valid UTF-8, else "".
// Blocks until the writer closes its end, normally when the child exits.
// A negative descriptor gives "".
std::string read_child_stderr(int fd);

// Classifies ffmpeg's error output: authentication, a refused transport (a
// camera that streams over UDP only), time-out, reachability words in that order (Unicode lower-cased substring match),
// else the fallback code. The message is the trimmed output with every RTSP URL masked, or when that is empty the
// group's sentence (or the fallback message). Always retryable. `input_url` is the URL the tool was given, whose
// credentials are masked first (mask_rtsp_secrets).
AppError classify_rtsp_stderr(std::string_view error_output, std::string_view fallback_code,
                              std::string_view fallback_message, std::string_view input_url = {});

}  // namespace tarnivell::rtsp_error
