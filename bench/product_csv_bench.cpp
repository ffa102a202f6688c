// The product CSV commands on the seed's 100,000 products through the HTTP bridge, against their
// floors: the export against writing the same bytes to a file line by line in a bare loop; the
// import of that file with a value changed in every record (100,000 updates) against reading the
// same bytes and splitting them into cells in a bare loop, and the longest a bootstrap waits
// meanwhile.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "served.h"
#include "timing.h"

namespace fs = std::filesystem;

namespace {

void line(const char* what, double ms, const char* floor_name, double floor) {
    std::printf("%-34s %9.3f ms  %-26s %9.3f ms  ratio %.2f\n", what, ms, floor_name, floor,
                ms / floor);
}

// A dialog route's answer: the path the command is to be given.
std::string dialog_path(const Served& served, const std::string& route, const std::string& body,
                        const char* type) {
    auto res = served.client().Post(route, served.headers(), body, type);
    if (!res || res->status != 200) throw std::runtime_error(route + " failed");
    return nlohmann::json::parse(res->body)["path"].get<std::string>();
}

std::string read_all(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_lines(const fs::path& path, const std::vector<std::string>& lines) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    for (const auto& record : lines) std::fwrite(record.data(), 1, record.size(), file);
    std::fclose(file);
}

// Every cell of the text, quotes honoured; answers how many, so that nothing is optimised away.
size_t split_cells(const std::string& text) {
    std::vector<std::vector<std::string>> records(1);
    std::string cell;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ',' || c == '\n')) {
            records.back().push_back(std::move(cell));
            cell.clear();
            if (c == '\n') records.emplace_back();
        } else {
            cell += c;
        }
    }
    size_t cells = 0;
    for (const auto& record : records) cells += record.size();
    return cells;
}

// The low-stock threshold's place in the export's header.
constexpr size_t kThresholdColumn = 9;

// The text with one cell of every record after the header set to value, quotes honoured.
std::string with_cell(const std::string& text, size_t column, const std::string& value) {
    std::string out;
    out.reserve(text.size());
    size_t cell = 0;
    bool quoted = false, header = true;
    for (const char c : text) {
        if (c == '"') quoted = !quoted;
        const bool ends_cell = !quoted && (c == ',' || c == '\n');
        if (ends_cell && cell == column && !header) out += value;
        if (cell != column || header || ends_cell) out += c;
        if (ends_cell) {
            ++cell;
            if (c == '\n') {
                cell = 0;
                header = false;
            }
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: product_csv_bench TILLORA_BIN WORK_DIR SEED_DB\n");
        return 2;
    }
    const fs::path work = argv[2];
    const Served served(argv[1], seeded_home(work, "csv", argv[3]));
    Bridge bridge(served);

    const auto out =
        dialog_path(served, "/shell/dialog/save", R"({"name":"products.csv"})", "application/json");
    int64_t exported = 0;
    const double export_ms = median_ms(3, [&] {
        exported = bridge.call("export_products_csv", {{"path", out}}).get<int64_t>();
    });
    const auto text = read_all(out);
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    const auto bare_file = work / "bare.csv";
    const double write_ms = median_ms(3, [&] { write_lines(bare_file, lines); });
    std::printf("export: %lld products, %zu bytes\n", static_cast<long long>(exported),
                text.size());
    line("export_products_csv", export_ms, "write the bytes by line", write_ms);

    // Each run imports its own upload, made before the clock starts: a picked file serves one
    // command. Each changes every product's low-stock threshold, to a value the last one did not
    // leave, so that every record is written.
    std::vector<std::string> uploads;
    for (int i = 3; i > 0; --i) {
        uploads.push_back(dialog_path(served, "/shell/dialog/open?name=products.csv",
                                      with_cell(text, kThresholdColumn, std::to_string(10 + i)),
                                      "application/octet-stream"));
    }
    Bridge watcher(served);
    const auto bootstrap = [&] { watcher.send("bootstrap", nlohmann::json::object()); };
    const double idle = median_ms(21, bootstrap);
    nlohmann::json result;
    std::vector<double> imports, waits;
    for (int i = 0; i < 3; ++i) {
        waits.push_back(longest_wait_ms(bootstrap, [&] {
            imports.push_back(elapsed_ms([&] {
                result = bridge.call("import_products_csv", {{"path", uploads.back()}});
            }));
        }));
        uploads.pop_back();
    }
    const double import_ms = median(imports);
    std::printf("import: %s\n", result.dump().substr(0, 120).c_str());
    size_t cells = 0;
    const double split_ms = median_ms(3, [&] { cells = split_cells(read_all(bare_file)); });
    std::printf("split: %zu cells\n", cells);
    line("import_products_csv", import_ms, "read and split into cells", split_ms);
    time_row("bootstrap's longest wait during a CSV import", median(waits), "idle", idle, 50);
    return 0;
}
