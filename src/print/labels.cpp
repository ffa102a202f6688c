/*
 * Turns rendered label pictures into a complete ZPL or TSPL print job. decode_label_images comes
 * first and checks each raster against its stated size; the two job builders rely on that and do
 * not check again. Copies are left to the printer: each raster is sent once, with a count.
 */
#include "labels.h"

#include <charconv>

#include "../data_url.h"

namespace tillora::print::labels {
namespace {

// The shortest decimal text that reads back as the same single-precision value, never with an
// exponent.
std::string number_text(float value) {
    // to_chars ignores the locale, so the decimal sign is a point: 2.5 gives "2.5" and 40 gives
    // "40". Even the longest fixed forms of a float fit in 64 characters.
    char text[64];
    const auto end =
        std::to_chars(std::begin(text), std::end(text), value, std::chars_format::fixed);
    return std::string(text, end.ptr);
}

}  // namespace

Result<std::vector<DecodedLabel>> decode_label_images(const std::vector<LabelImage>& labels) {
    std::vector<DecodedLabel> decoded;
    for (const auto& label : labels) {
        if (label.copies == 0) continue;
        const auto bytes = decode_base64(label.bits);
        const auto damaged = [] {
            return std::unexpected(AppError::msg("The label image is damaged"));
        };
        // A row width of zero has to be refused here, before it serves as a divisor.
        if (!bytes || label.row_bytes == 0) return damaged();
        // Compared by division, so that a huge height cannot overflow the product.
        if (bytes->size() % label.row_bytes != 0 || bytes->size() / label.row_bytes != label.height)
            return damaged();
        decoded.push_back({label.row_bytes, label.height, std::string(bytes->begin(), bytes->end()),
                           label.copies});
    }
    return decoded;
}

std::string zpl_job(const std::vector<DecodedLabel>& labels) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string job;
    for (const auto& label : labels) {
        // The number of raster bytes, not of the hexadecimal digits, which are twice as many.
        const auto n = std::to_string(label.raster.size());
        job += "^XA^PW" + std::to_string(label.row_bytes * 8) + "^LL" +
               std::to_string(label.height) + "^LH0,0^FO0,0^GFA," + n + "," + n + "," +
               std::to_string(label.row_bytes) + ",";
        job.reserve(job.size() + 2 * label.raster.size() + 32);
        for (const char byte : label.raster) {
            // Unsigned, so that both halves index kHex within 0 to 15: 0xA5 gives "A5".
            const auto b = static_cast<unsigned char>(byte);
            job += kHex[b >> 4];
            job += kHex[b & 0x0F];
        }
        job += "^FS^PQ" + std::to_string(label.copies) + "^XZ\n";
    }
    return job;
}

std::string tspl_job(const std::vector<DecodedLabel>& labels, float width, float height,
                     float gap) {
    std::string job = "SIZE " + number_text(width) + " mm," + number_text(height) + " mm\r\n" +
                      "GAP " + number_text(gap > 0 ? gap : 0.0f) + " mm,0 mm\r\n";
    for (const auto& label : labels) {
        // CLS empties the printer's image buffer, so the label before does not show through. The
        // raster follows as raw bytes, zeros included, so the job must be handled by its length.
        job += "CLS\r\nBITMAP 0,0," + std::to_string(label.row_bytes) + "," +
               std::to_string(label.height) + ",0,";
        for (const char byte : label.raster) job += static_cast<char>(~byte);
        job += "\r\nPRINT 1," + std::to_string(label.copies) + "\r\n";
    }
    return job;
}

}  // namespace tillora::print::labels
