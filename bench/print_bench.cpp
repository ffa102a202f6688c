// Printing's own work against its floors: laying out a receipt of 100 lines against copying as
// many bytes, and rasterising a 1000 x 1000 PNG logo against copying its decoded pixels.
#include <benchmark/benchmark.h>
#include <stb_image_write.h>

#include <cstring>
#include <string>
#include <vector>

#include "data_url.h"
#include "print/logo.h"
#include "print/receipt.h"

using namespace tillora;

namespace {

db::sales::SaleDetail hundred_line_sale() {
    db::sales::SaleDetail sale;
    sale.row.number = "A-000042";
    sale.row.status = "completed";
    sale.row.completed_at = 1789381800000;
    for (int i = 0; i < 100; ++i) {
        db::sales::SaleItem item;
        item.name = "Product number " + std::to_string(i) + " with a longer name";
        item.unit_price = 1250 + i;
        item.qty = 1 + i % 3;
        item.discount = i % 4 == 0 ? 50 : 0;
        item.tax_rate = 750;
        item.line_total = item.unit_price * item.qty - item.discount;
        sale.row.subtotal += item.line_total;
        sale.items.push_back(item);
    }
    // The total is copied only after the loop has summed every line, and the single cash payment
    // below takes the same amount, so the sale is paid exactly.
    sale.row.total = sale.row.subtotal;
    db::sales::Payment cash;
    cash.method = "cash";
    cash.amount = sale.row.total;
    sale.payments.push_back(cash);
    return sale;
}

print::PrinterConfig thermal() {
    print::PrinterConfig config;
    config.kind = "thermal";
    return config;
}

const nlohmann::json kShop = {{"store_name", "Corner Shop"},
                              {"store_address", "12 Main St"},
                              {"receipt_footer", "Come again"}};

// A 1000 x 1000 picture with ink in a pattern, and its data URL.
std::vector<unsigned char> logo_pixels() {
    std::vector<unsigned char> pixels;
    for (int y = 0; y < 1000; ++y) {
        for (int x = 0; x < 1000; ++x) {
            // The value wraps at 256, and green is its inverse: at x = 100, y = 10 it is 830 % 256
            // = 62, giving red 62, green 193, blue 62, fully opaque.
            const auto v = static_cast<unsigned char>((x * 7 + y * 13) % 256);
            pixels.insert(pixels.end(), {v, static_cast<unsigned char>(255 - v), v, 255});
        }
    }
    return pixels;
}

std::string logo_url(const std::vector<unsigned char>& pixels) {
    std::string png;
    // The encoder hands its output to the callback, which appends it to `png` through the context
    // pointer, so no file is written. The last argument is the row stride: 1000 pixels of 4 bytes.
    stbi_write_png_to_func(
        [](void* out, void* data, int size) {
            static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
        },
        &png, 1000, 1000, 4, pixels.data(), 4000);
    return "data:image/png;base64," + encode_base64(png);
}

}  // namespace

static void BM_ReceiptDoc100Lines(benchmark::State& state) {
    const auto sale = hundred_line_sale();
    const db::settings::CurrencySettings currency{"USD", "$", "before", ",", ".", 2};
    size_t bytes = 0;
    for (auto _ : state) {
        // The document is built anew on each pass, so its allocation and release are timed along
        // with the layout; the sale and currency are made once, outside the loop.
        auto doc =
            print::receipt::receipt_doc(thermal(), sale, kShop, currency, std::nullopt, true);
        bytes = doc.bytes().size();
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReceiptDoc100Lines);

// The floor: copying as many bytes as the receipt holds.
static void BM_ReceiptDocFloorMemcpy(benchmark::State& state) {
    const auto sale = hundred_line_sale();
    const db::settings::CurrencySettings currency{"USD", "$", "before", ",", ".", 2};
    // The receipt is laid out once before timing, and `copy` already has its full size, so the
    // loop measures the memcpy alone.
    const auto source =
        print::receipt::receipt_doc(thermal(), sale, kShop, currency, std::nullopt, true).take();
    std::string copy(source.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_ReceiptDocFloorMemcpy);

static void BM_LogoToThermal1000(benchmark::State& state) {
    // Making the picture, its PNG and its base64 text stays outside the timed loop; each pass
    // starts from the finished data URL.
    const auto url = logo_url(logo_pixels());
    for (auto _ : state) benchmark::DoNotOptimize(print::logo::logo_to_thermal(url));
}
BENCHMARK(BM_LogoToThermal1000)->Unit(benchmark::kMillisecond);

// The floor: copying the decoded pixels once.
static void BM_LogoFloorMemcpy(benchmark::State& state) {
    const auto pixels = logo_pixels();
    // Sized up front to the 4,000,000 bytes of 1000 x 1000 RGBA pixels, so no pass allocates.
    std::vector<unsigned char> copy(pixels.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), pixels.data(), pixels.size());
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_LogoFloorMemcpy)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
