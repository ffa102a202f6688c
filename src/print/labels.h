#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../error.h"

namespace tillora::print::labels {

// One label as the front end rendered it: `height` rows of `row_bytes` bytes in Base64, the
// leftmost dot in the high bit, 1 black.
struct LabelImage {
    uint64_t row_bytes = 0;
    uint64_t height = 0;
    std::string bits;
    uint32_t copies = 0;
};

struct DecodedLabel {
    uint64_t row_bytes = 0;
    uint64_t height = 0;
    std::string raster;
    uint32_t copies = 0;
};

// The labels to print, in order: those with no copies are left out unread; a raster that is not
// Base64 of exactly row_bytes x height bytes fails.
Result<std::vector<DecodedLabel>> decode_label_images(const std::vector<LabelImage>& labels);

// One ZPL format per label, the raster as a hexadecimal graphic field.
std::string zpl_job(const std::vector<DecodedLabel>& labels);
// One TSPL size and gap head, then a bitmap per label (its bits inverted: 0 prints black).
std::string tspl_job(const std::vector<DecodedLabel>& labels, float width, float height, float gap);

}  // namespace tillora::print::labels
