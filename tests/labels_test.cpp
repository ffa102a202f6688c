/*
 * Checks how label pictures become printer jobs in two languages, ZPL and TSPL. A raster goes in
 * as Base64 with its row width in bytes, its height and a number of copies; decode_label_images()
 * checks and unpacks it, and zpl_job() and tspl_job() turn the decoded list into one job text. The
 * last test covers what decoding refuses and what it drops.
 */
#include <gtest/gtest.h>

#include "data_url.h"
#include "print/labels.h"

namespace tillora::print::labels {
namespace {

using namespace std::string_view_literals;

LabelImage label(uint64_t row_bytes, uint64_t height, std::string_view raster, uint32_t copies) {
    return {row_bytes, height, encode_base64(raster), copies};
}

TEST(Labels, ZplAndTsplOfOneLabel) {
    const auto decoded = decode_label_images({label(2, 1, "\x0f\xf0", 3)}).value();
    // Two bytes a row make 16 dots, hence PW16. ZPL takes the bits as hex with 1 for black; TSPL
    // takes raw bytes with 0 for black, so 0F F0 goes out inverted as F0 0F.
    EXPECT_EQ(zpl_job(decoded), "^XA^PW16^LL1^LH0,0^FO0,0^GFA,2,2,2,0FF0^FS^PQ3^XZ\n");
    EXPECT_EQ(tspl_job(decoded, 50, 30, 2),
              "SIZE 50 mm,30 mm\r\nGAP 2 mm,0 mm\r\nCLS\r\nBITMAP 0,0,2,1,0,\xf0\x0f\r\n"
              "PRINT 1,3\r\n");
}

TEST(Labels, TwoLabelsMakeOneJob) {
    // The sv suffix keeps the zero byte, at which a plain C string would end.
    const auto decoded =
        decode_label_images({label(1, 1, "\xff", 1), label(1, 2, "\x00\x80"sv, 1)}).value();
    EXPECT_EQ(zpl_job(decoded),
              "^XA^PW8^LL1^LH0,0^FO0,0^GFA,1,1,1,FF^FS^PQ1^XZ\n"
              "^XA^PW8^LL2^LH0,0^FO0,0^GFA,2,2,1,0080^FS^PQ1^XZ\n");
    EXPECT_EQ(tspl_job(decoded, 25.4f, 12.5f, 2.5f),
              "SIZE 25.4 mm,12.5 mm\r\nGAP 2.5 mm,0 mm\r\n"
              "CLS\r\nBITMAP 0,0,1,1,0,\x00\r\nPRINT 1,1\r\n"
              "CLS\r\nBITMAP 0,0,1,2,0,\xff\x7f\r\nPRINT 1,1\r\n"sv);
}

TEST(Labels, GapAndEmptyRasters) {
    const auto empty = decode_label_images({label(1, 0, "", 1)}).value();
    EXPECT_EQ(zpl_job(empty), "^XA^PW8^LL0^LH0,0^FO0,0^GFA,0,0,1,^FS^PQ1^XZ\n");
    // A negative gap is written as 0.
    EXPECT_TRUE(tspl_job(empty, 40, 20, -1).starts_with("SIZE 40 mm,20 mm\r\nGAP 0 mm,0 mm\r\n"));
    EXPECT_TRUE(
        tspl_job(empty, 0.1f, 100, 0).starts_with("SIZE 0.1 mm,100 mm\r\nGAP 0 mm,0 mm\r\n"));
}

TEST(Labels, DecodingChecks) {
    // The 0 x 0 label agrees with its empty raster in length, and "AA" holds the one byte needed,
    // so only the zero row width and the strict padding rule refuse them.
    const struct {
        LabelImage image;
        bool damaged;
    } cases[] = {
        {label(2, 1, "\x0f\xf0", 1), false},
        {label(2, 2, "\x0f\xf0", 1), true},  // too short
        {label(0, 0, "", 1), true},          // no bytes per row
        {{1, 1, "AA", 1}, true},             // padding missing
        {{1, 1, "!!!!", 1}, true},           // not Base64
        {{1, 1, "!!!!", 0}, false},          // no copies: never looked at
        {label(1, UINT64_MAX, "\x01", 1), true},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_label_images({c.image});
        EXPECT_EQ(!decoded, c.damaged) << c.image.bits;
        if (!decoded) {
            EXPECT_EQ(decoded.error().display(), "The label image is damaged");
        }
    }
    EXPECT_TRUE(decode_label_images({{1, 1, "!!!!", 0}})->empty());
}

}  // namespace
}  // namespace tillora::print::labels
