/*
 * Converts between JPEG bytes and RGB pixels in memory. The public functions check their input and
 * own all results; the inner ones do the libjpeg work inside with_error_jump(), which turns the
 * library's fatal errors into a false return. The error text travels back in the ErrorManager that
 * the public function holds.
 */
#include "platform/jpeg_codec.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace tarnivell::platform {

namespace {

// `base` must stay the first member: libjpeg knows only its address, and on_error_exit casts that
// back to the whole struct.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this handler does not return. The text is saved first, since the jump
// leads to the object's destruction.
void on_error_exit(j_common_ptr info) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void on_output_message(j_common_ptr) {}  // warnings stay silent

// Runs `work` on a compressor or decompressor with libjpeg's errors caught:
// an error jumps back here, the object is destroyed and the answer is false.
// `work` is kept free of C++ objects with destructors, as longjmp skips them.
template <class Info, class Work>
bool with_error_jump(Info& info, ErrorManager& errors, Work work) {
    // Must be set before `work` creates the object, as creation can already fail and reports
    // through this pointer.
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error_exit;
    errors.base.output_message = on_output_message;
    // Gives 0 when first passed and 1 when on_error_exit jumps back. The jump is valid only while
    // this function is still running, so `work` has to be called from here.
    if (setjmp(errors.jump)) {
        jpeg_destroy(reinterpret_cast<j_common_ptr>(&info));
        return false;
    }
    const bool done = work();
    jpeg_destroy(reinterpret_cast<j_common_ptr>(&info));
    return done;
}

bool decode_into(const std::uint8_t* data, unsigned long size, ErrorManager& errors, RgbImage& out, bool& no_image) {
    jpeg_decompress_struct info;
    return with_error_jump(info, errors, [&] {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, data, size);
        // With FALSE, a file that holds only tables is a normal return value instead of an error.
        // No message is written then, hence the separate flag.
        if (jpeg_read_header(&info, FALSE) != JPEG_HEADER_OK) {
            no_image = true;
            return false;
        }
        // Must come after the header is read, which sets the defaults, and before decompression
        // starts. The row arithmetic below relies on three bytes per pixel.
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        out.width = info.output_width;
        out.height = info.output_height;
        // Widened before multiplying, as the product can pass 32 bits; 640 by 480 takes 921600
        // bytes.
        out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 3);
        while (info.output_scanline < info.output_height) {
            // output_scanline counts the rows already read, and each read advances it: at width
            // 640, row 2 starts at byte 3840.
            JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 3;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        return true;
    });
}

bool encode_into(const RgbImage& image, int quality, ErrorManager& errors, unsigned char*& buffer,
                 unsigned long& size) {
    jpeg_compress_struct info;
    return with_error_jump(info, errors, [&] {
        jpeg_create_compress(&info);
        // Given a null buffer and size 0, libjpeg allocates the memory itself and hands it to the
        // caller to free.
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = image.width;
        info.image_height = image.height;
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        // Derives its settings from the input colour space, so that must be set before, and the
        // quality after, or it would be overwritten.
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, quality, TRUE);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            // libjpeg's API takes non-const rows; the encoder only reads them.
            auto* row = const_cast<JSAMPLE*>(image.pixels.data() +
                                             static_cast<std::size_t>(info.next_scanline) * image.width * 3);
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        return true;
    });
}

}  // namespace

std::expected<RgbImage, std::string> decode_jpeg_rgb(std::span<const std::uint8_t> jpeg) {
    if (jpeg.empty()) return std::unexpected(std::string("no image in the JPEG file"));
    ErrorManager errors{};
    RgbImage out;
    bool no_image = false;
    if (!decode_into(jpeg.data(), static_cast<unsigned long>(jpeg.size()), errors, out, no_image)) {
        if (no_image) return std::unexpected(std::string("no image in the JPEG file"));
        return std::unexpected(std::string(errors.message));
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgb(const RgbImage& image, int quality) {
    if (image.width == 0 || image.height == 0) {
        return std::unexpected(std::string("the picture has no pixels"));
    }
    // The encoder computes row addresses from width and height alone, so a short buffer would be
    // read past its end. A 2 by 2 picture needs 12 bytes; extra bytes are ignored.
    if (image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 3) {
        return std::unexpected(std::string("the picture holds fewer bytes than its size needs"));
    }
    ErrorManager errors{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (!encode_into(image, quality, errors, buffer, size)) {
        std::free(buffer);
        return std::unexpected(std::string(errors.message));
    }
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace tarnivell::platform
