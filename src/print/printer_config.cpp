/*
 * Turns a stored JSON value into a printer record, checking type and range field by field. The two
 * public readers pass a lambda to read_config, which starts from a default record, lets the lambda
 * fill it through a FieldReader, and asks at the end whether everything fitted. A missing key
 * keeps that field's default, while a value that does not fit sets a flag that no later read
 * clears. The caller therefore gets the stored record or plain defaults, not a record with just
 * the bad field replaced.
 */
#include "printer_config.h"

#include <limits>

namespace tillora::print {
namespace {

// Reads the fields of one stored object; the first that does not fit marks the whole record
// unfit.
class FieldReader {
  public:
    explicit FieldReader(const nlohmann::json& object) : object_(object) {}

    // Ask after the last read: a later field can still turn this false.
    bool fits() const { return fits_; }

    void text(const char* key, std::string& out) {
        const auto* value = find(key);
        if (value == nullptr) return;
        if (value->is_string())
            out = value->get<std::string>();
        else
            fits_ = false;
    }

    void boolean(const char* key, bool& out) {
        const auto* value = find(key);
        if (value == nullptr) return;
        if (value->is_boolean())
            out = value->get<bool>();
        else
            fits_ = false;
    }

    // Whole numbers pass too, so a gap stored as 3 reads as 3.0. There is no range check here.
    void number(const char* key, float& out) {
        const auto* value = find(key);
        if (value == nullptr) return;
        if (value->is_number())
            out = value->get<float>();
        else
            fits_ = false;
    }

    template <class T>
    void whole(const char* key, T& out) {
        const auto* value = find(key);
        if (value == nullptr) return;
        if (const auto read = whole_number<T>(*value))
            out = *read;
        else
            fits_ = false;
    }

    // null stands for none.
    template <class T>
    void opt_whole(const char* key, std::optional<T>& out) {
        const auto* value = find(key);
        // Leaving `out` alone gives none because the record starts with empty optionals. In
        // whole() a null is a misfit instead.
        if (value == nullptr || value->is_null()) return;
        if (const auto read = whole_number<T>(*value))
            out = *read;
        else
            fits_ = false;
    }

  private:
    const nlohmann::json* find(const char* key) const {
        const auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    template <class T>
    static std::optional<T> whole_number(const nlohmann::json& value) {
        // The unsigned test comes first because is_number_integer() is true for unsigned values as
        // well. For uint8_t, 255 passes and 256 gives nothing; 80.0 is a floating-point value and
        // is refused although it is whole.
        if (value.is_number_unsigned()) {
            const auto n = value.get<uint64_t>();
            if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
        } else if (value.is_number_integer()) {
            const auto n = value.get<int64_t>();
            // The sign is tested before the cast, which would turn -1 into the largest uint64_t.
            if (n >= 0 && static_cast<uint64_t>(n) <= std::numeric_limits<T>::max())
                return static_cast<T>(n);
        }
        return std::nullopt;
    }

    // Held by reference, so the JSON object must outlive the reader.
    const nlohmann::json& object_;
    bool fits_ = true;
};

// The connection keys lie flat beside the other keys of the record, not in an object of their own.
void read_connection(FieldReader& fields, PrinterConnection& link) {
    fields.text("connection", link.connection);
    fields.text("host", link.host);
    fields.whole("port", link.port);
    fields.text("os_printer", link.os_printer);
}

// The record read by `read`, or all defaults when the stored value does not fit it.
template <class Config, class Read>
Config read_config(const std::optional<nlohmann::json>& stored, Read&& read) {
    if (!stored || !stored->is_object()) return {};
    Config config;
    FieldReader fields(*stored);
    read(fields, config);
    // One misfit discards the fields already read: paper_width 58 with port 70000 (above 65535)
    // comes back as width 80 and port 9100.
    return fields.fits() ? config : Config{};
}

}  // namespace

PrinterConfig read_printer_config(const std::optional<nlohmann::json>& stored) {
    return read_config<PrinterConfig>(stored, [](FieldReader& fields, PrinterConfig& config) {
        fields.text("kind", config.kind);
        read_connection(fields, config.link);
        fields.whole("paper_width", config.paper_width);
        fields.opt_whole("chars_per_line", config.chars_per_line);
        fields.boolean("cut", config.cut);
        fields.boolean("drawer", config.drawer);
        fields.opt_whole("code_page", config.code_page);
    });
}

LabelPrinterConfig read_label_printer_config(const std::optional<nlohmann::json>& stored) {
    return read_config<LabelPrinterConfig>(stored,
                                           [](FieldReader& fields, LabelPrinterConfig& config) {
                                               fields.text("kind", config.kind);
                                               read_connection(fields, config.link);
                                               fields.whole("dpi", config.dpi);
                                               fields.number("gap", config.gap);
                                           });
}

}  // namespace tillora::print
