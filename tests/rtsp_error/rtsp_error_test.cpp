#include "rtsp_error/rtsp_error.hpp"
#include "rtsp_error/timeout_flags.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

namespace tarnivell::rtsp_error {
namespace {

using Opt = std::optional<std::string>;

struct AuthCase {
    const char* url;
    Opt user;
    Opt password;
    const char* plain;    // apply_rtsp_auth
    const char* trimmed;  // apply_rtsp_auth_trimmed
};

TEST(ApplyRtspAuth, CredentialForms) {
    const AuthCase cases[] = {
        {"rtsp://cam/x", std::nullopt, std::nullopt, "rtsp://cam/x", "rtsp://cam/x"},
        {"rtsp://cam/x", "", "", "rtsp://cam/x", "rtsp://cam/x"},
        {"rtsp://cam/x", "admin", std::nullopt, "rtsp://admin@cam/x", "rtsp://admin@cam/x"},
        {"rtsp://cam/x", "", "pw", "rtsp://:pw@cam/x", "rtsp://:pw@cam/x"},
        {"rtsp://cam/x", "admin", "pw", "rtsp://admin:pw@cam/x", "rtsp://admin:pw@cam/x"},
        {"rtsp://u@cam/x", "admin", "pw", "rtsp://u@cam/x", "rtsp://u@cam/x"},
        {"RTSP://cam/x", "admin", "pw", "RTSP://cam/x", "RTSP://cam/x"},
        {"rtsp:/", "admin", "pw", "rtsp:/", "rtsp:/"},
        {"rtsp://cam/x", " admin ", " pw ", "rtsp://%20admin%20:%20pw%20@cam/x", "rtsp://admin:pw@cam/x"},
        {"rtsp://cam/x", "admin", "   ", "rtsp://admin:%20%20%20@cam/x", "rtsp://admin@cam/x"},
        {"rtsp://cam/x", "  ", "   ", "rtsp://%20%20:%20%20%20@cam/x", "rtsp://cam/x"},
        {"rtsp://cam/x", "a\xe2\x80\x83", "p@ss", "rtsp://a%E2%80%83:p%40ss@cam/x", "rtsp://a:p%40ss@cam/x"},
        // Everything but the unreserved characters is encoded, "%" first of all.
        {"rtsp://cam/x", "a.b-c_d~", "a%41b", "rtsp://a.b-c_d~:a%2541b@cam/x", "rtsp://a.b-c_d~:a%2541b@cam/x"},
        // An "@" in the path, the query or the fragment is no user part.
        {"rtsp://cam:554/live?tag=a@b",
         "admin",
         "pw",
         "rtsp://admin:pw@cam:554/live?tag=a@b",
         "rtsp://admin:pw@cam:554/live?tag=a@b"},
        {"rtsp://cam/s@t", "admin", "pw", "rtsp://admin:pw@cam/s@t", "rtsp://admin:pw@cam/s@t"},
        {"rtsp://cam#a@b", "admin", "", "rtsp://admin@cam#a@b", "rtsp://admin@cam#a@b"},
        {"rtsp://u@cam/s?t=a@b", "admin", "pw", "rtsp://u@cam/s?t=a@b", "rtsp://u@cam/s?t=a@b"},
        {"rtsp://cam/x",
         "u:s/r",
         "s3 cr@t:p%41ss#?/",
         "rtsp://u%3As%2Fr:s3%20cr%40t%3Ap%2541ss%23%3F%2F@cam/x",
         "rtsp://u%3As%2Fr:s3%20cr%40t%3Ap%2541ss%23%3F%2F@cam/x"},
    };
    for (const AuthCase& c : cases) {
        EXPECT_EQ(apply_rtsp_auth(c.url, c.user, c.password), c.plain) << c.url;
        EXPECT_EQ(apply_rtsp_auth_trimmed(c.url, c.user, c.password), c.trimmed) << c.url;
    }
}

TEST(ApplyRtspAuth, RecordOverloadTreatsAbsentRecordAsNoCredentials) {
    struct Creds {
        Opt username;
        Opt password;
    };
    EXPECT_EQ(apply_rtsp_auth("rtsp://cam/x", std::optional<Creds>{}), "rtsp://cam/x");
    EXPECT_EQ(apply_rtsp_auth_trimmed("rtsp://cam/x", std::optional<Creds>{Creds{" u ", std::nullopt}}),
              "rtsp://u@cam/x");
}

TEST(MaskRtspUrl, HidesEverythingUpToTheLastAtBeforeThePath) {
    const std::pair<const char*, const char*> cases[] = {
        {"rtsp://admin:secret@10.0.0.5:554/stream1", "rtsp://***:***@10.0.0.5:554/stream1"},
        {"rtsp://cam.local/live", "rtsp://cam.local/live"},
        {"rtsp://admin@cam/x", "rtsp://***:***@cam/x"},
        // a password holding "@" must not leak its tail
        {"rtsp://admin:p@ss@cam:554/x", "rtsp://***:***@cam:554/x"},
        // the host stays readable when the path or the query holds an "@"
        {"rtsp://cam:554/stream?tag=a@b", "rtsp://cam:554/stream?tag=a@b"},
        {"rtsp://u:p@cam:554/stream?tag=a@b", "rtsp://***:***@cam:554/stream?tag=a@b"},
        {"rtsp://cam/s@t#x@y", "rtsp://cam/s@t#x@y"},
        // a "/" typed into a password starts the path, for ffmpeg too (host "admin")
        {"rtsp://admin:p/ss@cam/x", "rtsp://admin:p/ss@cam/x"},
        {"RTSP://a:b@cam/x", "RTSP://a:b@cam/x"},
        {"rtsp:/", "rtsp:/"},
        {"http://a:b@cam/x", "http://a:b@cam/x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mask_rtsp_url(in), out) << in;
}

TEST(MaskRtspUrl, FreeTextMasksEveryOccurrenceWhereverItStarts) {
    const std::pair<const char*, const char*> cases[] = {
        {"rtsp://u:p@h:554/x: Connection refused", "rtsp://***:***@h:554/x: Connection refused"},
        {"[rtsp @ 0x55] url='rtsp://u:p@h/x' failed", "[rtsp @ 0x55] url='rtsp://***:***@h/x' failed"},
        {"input=rtsp://u:p@h/x", "input=rtsp://***:***@h/x"},
        {"a rtsp://u:p@h/1 and rtsp://v:q@@h/2\nrtsp://w:r@h/3",
         "a rtsp://***:***@h/1 and rtsp://***:***@h/2\nrtsp://***:***@h/3"},
        {"rtsp://h/x: 404 Not Found", "rtsp://h/x: 404 Not Found"},
        {"glued:rtsp://a:b@h/x,rtsp://c:d@h2/y", "glued:rtsp://***:***@h/x,rtsp://***:***@h2/y"},
        {"rtsp://u:p@h:554/s?tag=a@b: 401 Unauthorized", "rtsp://***:***@h:554/s?tag=a@b: 401 Unauthorized"},
        {"rtsp://h:554/s?tag=a@b: 401 Unauthorized", "rtsp://h:554/s?tag=a@b: 401 Unauthorized"},
        {"no url here @ all", "no url here @ all"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mask_rtsp_urls_in_text(in), out) << in;
}

// ffmpeg keeps 127 bytes of the user part as written into the address, the
// ":" and the percent-encoding included; one byte more is refused.
TEST(CheckUserinfoLength, CountsTheUserPartAsTheToolsGetIt) {
    const std::string p125(125, 'p');
    struct Case {
        std::string url;
        Opt user;
        Opt password;
        bool fits;
    };
    const Case cases[] = {
        {"rtsp://cam/x", "u", p125, true},                  // u:ppp... 127 bytes
        {"rtsp://cam/x", "uu", p125, false},                // 128
        {"rtsp://cam/x", std::string(127, 'u'), "", true},  // no password, no ":"
        {"rtsp://cam/x", std::string(128, 'u'), std::nullopt, false},
        {"rtsp://cam/x", "", std::string(126, 'p'), true},           // ":" and 126
        {"rtsp://cam/x", "x", std::string(41, ' ') + "ab", true},    // "%20" forty-one times: 127
        {"rtsp://cam/x", "x", std::string(41, ' ') + "abc", false},  // 128 encoded, 46 typed
        {"rtsp://cam/x", "u", std::string(42, '\xe5'), false},       // 42 bytes typed, 126 encoded + "u:"
        {"rtsp://cam/x", " u ", std::string(122, 'p'), false},       // untrimmed: "%20u%20:" and 122 = 130
        {"rtsp://cam/x", std::nullopt, std::nullopt, true},
        // credentials in the address itself count as written, and given ones are then not inserted
        {"rtsp://u:" + p125 + "@cam/x", std::nullopt, std::nullopt, true},
        {"rtsp://uu:" + p125 + "@cam/x", "a", "b", false},
        {"rtsp://cam/x?tag=" + std::string(200, 'a') + "@b", "u", "p", true},
    };
    for (const Case& c : cases) {
        const Status checked = check_userinfo_length(c.url, c.user, c.password);
        EXPECT_EQ(checked.has_value(), c.fits)
            << c.url << " " << c.user.value_or("-") << " " << c.password.value_or("-");
        if (!checked) {
            EXPECT_EQ(checked.error(),
                      AppError::make("RTSP_CREDENTIALS_TOO_LONG",
                                     "The RTSP user name and password are too long. Together they may take at most "
                                     "127 characters in the camera address, and a space, a symbol or a non-English "
                                     "letter counts as 3 or more."));
        }
    }
}

struct ClassifyCase {
    const char* output;
    const char* code;
    const char* message;
};

// The credentials the core put into the tool's URL are masked wherever the
// tool repeats them, white space inside included, before the general masking.
TEST(MaskRtspSecrets, TheInsertedCredentialsGoEvenWithWhiteSpace) {
    const std::string input = "rtsp://user:my word@home@cam:554/x";
    EXPECT_EQ(rtsp_userinfo(input), "user:my word@home");
    EXPECT_EQ(rtsp_userinfo("rtsp://cam/x"), "");
    EXPECT_EQ(rtsp_userinfo("rtsp://cam:554/x?tag=a@b"), "");
    EXPECT_EQ(mask_rtsp_secrets("rtsp://cam:554/x?tag=a@b: 401 Unauthorized", "rtsp://u:p@cam:554/x?tag=a@b"),
              "rtsp://cam:554/x?tag=a@b: 401 Unauthorized");
    const std::string said = "[tcp] " + input + ": Connection refused\n" + input + ": again";
    EXPECT_EQ(mask_rtsp_secrets(said, input),
              "[tcp] rtsp://***:***@cam:554/x: Connection refused\nrtsp://***:***@cam:554/x: again");
    // Without them (or for other URLs in the text) the general masking holds.
    EXPECT_EQ(mask_rtsp_secrets("rtsp://a:b@cam/x failed", "rtsp://cam/x"), "rtsp://***:***@cam/x failed");
    EXPECT_NE(mask_rtsp_urls_in_text(said).find("my word"),
              std::string::npos);  // what the general masking alone leaves
    const AppError e = classify_rtsp_stderr(said, "CAMERA_OPEN_FAILED", "x", input);
    EXPECT_EQ(e.code, "RTSP_CONNECTION_FAILED");
    EXPECT_EQ(e.message.find("word"), std::string::npos) << e.message;
}

TEST(TimeoutFlags, AFlagIsRejectedOnlyByNameWithOptionNotFound) {
    struct Case {
        const char* said;
        const char* flag;
        bool rejected;
    };
    const Case cases[] = {
        {"Unrecognized option 'stimeout'.\nError splitting the argument list: Option not found", "-stimeout", true},
        {"Option rw_timeout not found.", "-rw_timeout", false},  // "not found" apart from "option"
        {"OPTION NOT FOUND: TIMEOUT", "-timeout", true},
        {"Option not found", "-timeout", false},  // another option
        {"rtsp://cam/x: Connection timed out", "-timeout", false},
    };
    for (const Case& c : cases) EXPECT_EQ(rejects_timeout_flag(c.said, c.flag), c.rejected) << c.said;
}

TEST(ClassifyRtspStderr, GroupsInOrderWithTrimmedMaskedMessage) {
    const char* fb_code = "CAMERA_OPEN_FAILED";
    const char* fb_msg = "Unable to capture an RTSP snapshot frame.";
    const ClassifyCase cases[] = {
        {"  [rtsp @ 0x1] method DESCRIBE failed: 401 Unauthorized\n",
         "RTSP_AUTH_FAILED",
         "[rtsp @ 0x1] method DESCRIBE failed: 401 Unauthorized"},
        {"rtsp://admin:pw@127.0.0.1:8554/t: Server returned 401 Unauthorized (authorization failed)\n",
         "RTSP_AUTH_FAILED",
         "rtsp://***:***@127.0.0.1:8554/t: Server returned 401 Unauthorized (authorization failed)"},
        {"Connection timed out", "RTSP_TIMEOUT", "Connection timed out"},
        {"Forbidden\nConnection refused", "RTSP_AUTH_FAILED", "Forbidden\nConnection refused"},
        {"Server returned 404 Not Found", "RTSP_CONNECTION_FAILED", "Server returned 404 Not Found"},
        {"CONNECTION REFUSED", "RTSP_CONNECTION_FAILED", "CONNECTION REFUSED"},
        // A camera that streams over UDP only, asked for TCP; ffmpeg ends with a
        // generic "Protocol not supported" that names no cause.
        {"[rtsp @ 0x2] method SETUP failed: 461 Unsupported transport\nrtsp://127.0.0.1:1/t: Protocol not supported",
         "RTSP_TRANSPORT_UNSUPPORTED",
         "[rtsp @ 0x2] method SETUP failed: 461 Unsupported transport\nrtsp://127.0.0.1:1/t: Protocol not supported"},
        {"Invalid data found when processing input", fb_code, "Invalid data found when processing input"},
        {"", fb_code, fb_msg},
        {" \n\t ", fb_code, fb_msg},
    };
    for (const ClassifyCase& c : cases) {
        AppError e = classify_rtsp_stderr(c.output, fb_code, fb_msg);
        EXPECT_EQ(e.code, c.code) << c.output;
        EXPECT_EQ(e.message, c.message) << c.output;
        EXPECT_TRUE(e.retryable);
    }
}

TEST(ClassifyRtspStderr, GenericIoErrorYieldsToUnreachableWords) {
    struct Case {
        const char* output;
        const char* code;
    };
    const Case cases[] = {
        // ffmpeg 5.1 on a name that does not resolve
        {"[tcp @ 0x1] Failed to resolve hostname nosuchhost.invalid: Name or service not known\n"
         "rtsp://nosuchhost.invalid/stream: Input/output error",
         "RTSP_CONNECTION_FAILED"},
        // the same on a machine that has no name server to ask (offline)
        {"[tcp @ 0x1] Failed to resolve hostname cam.example: Temporary failure in name resolution\n"
         "rtsp://cam.example/stream: Input/output error",
         "RTSP_CONNECTION_FAILED"},
        {"Connection refused\nrtsp://127.0.0.1:1/stream: Input/output error", "RTSP_CONNECTION_FAILED"},
        {"No route to host\nInput/output error", "RTSP_CONNECTION_FAILED"},
        {"Server returned 404 Not Found\nInput/output error", "RTSP_CONNECTION_FAILED"},
        {"rtsp://127.0.0.1:8554/t: Input/output error", "RTSP_TIMEOUT"},
        // a real time-out still wins over the unreachable words, as the order says
        {"Connection timed out\nConnection refused\nInput/output error", "RTSP_TIMEOUT"},
        {"401 Unauthorized\nInput/output error", "RTSP_AUTH_FAILED"},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_rtsp_stderr(c.output, "X", "y").code, c.code) << c.output;
}

TEST(ClassifyRtspStderr, UnicodeLowerCasingAndGroupSentenceOnlyForEmptyOutput) {
    // Kelvin sign lower-cases to "k": only Unicode lower-casing finds the phrase.
    EXPECT_EQ(classify_rtsp_stderr("Networ\xe2\x84\xaa is unreachable", "X", "y").code, "RTSP_CONNECTION_FAILED");
    // A non-empty match keeps the output as message, never the group text.
    EXPECT_EQ(classify_rtsp_stderr("unauthorized", "X", "y").message, "unauthorized");
}

std::string through_pipe(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The writer runs beside the reader, as a child would: a large output
    // would fill the pipe otherwise.
    std::thread writer([&] {
        EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fds[1]);
    });
    std::string text = read_child_stderr(fds[0]);
    writer.join();
    return text;
}

TEST(ReadChildStderr, ReadsToEndAndRefusesInvalidUtf8) {
    EXPECT_EQ(through_pipe("line one\nline \xc3\xa9\n"), "line one\nline \xc3\xa9\n");
    EXPECT_EQ(through_pipe(std::string(100000, 'x')).size(), 100000u);
    EXPECT_EQ(through_pipe("401 Unauthorized \xff\xfe"), "");
    EXPECT_EQ(read_child_stderr(-1), "");
    // invalid output classifies as the fallback
    AppError e = classify_rtsp_stderr(
        through_pipe("401 \xff"), "RECORDING_WRITE_FAILED", "RTSP recording could not be finalized.");
    EXPECT_EQ(e.code, "RECORDING_WRITE_FAILED");
    EXPECT_EQ(e.message, "RTSP recording could not be finalized.");
}

}  // namespace
}  // namespace tarnivell::rtsp_error
