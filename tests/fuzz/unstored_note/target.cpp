// The note of an unstored recording, as a start reads it from the recordings
// folder: what it accepts names files only in that folder, carries a
// destination only as an absolute folder and plain name parts, and writes
// back as a note that reads as the same recording.
#include <filesystem>

#include "fuzz_support.hpp"
#include "recorder/unstored.hpp"

using namespace tarnivell;

namespace {

bool plain(const std::string& part) {
    return !part.empty() && part.find('/') == std::string::npos && part != "." && part != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzz::silence_log(), true);
    (void)quiet;
    const std::filesystem::path folder = "/data/unstored-recordings";
    const std::filesystem::path note = folder / "recording-5.json";
    const auto read = recorder::unstored_from_note_text(fuzz::as_text(data, size), note);
    if (!read) return 0;
    FUZZ_CHECK(read->recording_id == "recording-5");
    FUZZ_CHECK(read->recording.file.parent_path() == folder);
    FUZZ_CHECK(!read->recording.poster || read->recording.poster->parent_path() == folder);
    FUZZ_CHECK(read->recording.duration_sec >= 1);
    FUZZ_CHECK(!read->recording.cut_to_sec || *read->recording.cut_to_sec > 0);
    if (const auto& to = read->destination) {
        FUZZ_CHECK(std::filesystem::path(to->folder).is_absolute());
        FUZZ_CHECK(plain(to->stem) && plain(to->extension));
    }
    // What a start writes back about it reads as the same note again.
    const std::string written = recorder::unstored_note_json(*read);
    const auto again = recorder::unstored_from_note_text(written, note);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(recorder::unstored_note_json(*again) == written);
    return 0;
}
