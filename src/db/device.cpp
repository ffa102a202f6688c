/*
 * Keeps the one row, with id 1, that identifies this device. ensure_device has to have run before
 * the readers, which report a missing row as a database error. device_id uses a statement kept
 * with the connection, while read_device prepares its own on each call.
 */
#include "device.h"

#include <cstdlib>

#include "../text.h"
#include "base/ids.h"

namespace tillora::db {
namespace {

std::string default_device_name() {
    for (const char* var : {"HOSTNAME", "COMPUTERNAME"}) {
        const char* value = std::getenv(var);
        // A value that is not UTF-8 is passed over, since the name ends up in JSON and the JSON
        // library by default throws on such text when it is written out.
        if (value != nullptr && is_valid_utf8(value)) return value;
    }
    return "This device";
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const Device& device) {
    out = {{"device_id", device.device_id},
           {"device_prefix", device.device_prefix},
           {"sale_seq", device.sale_seq},
           {"name", device.name}};
}

Result<std::string> device_id(Connection& conn) {
    return attempt([&]() -> Result<std::string> {
        auto query = conn.statement("SELECT device_id FROM device WHERE id = 1");
        if (!query->executeStep()) return std::unexpected(AppError::db("Query returned no rows"));
        // The text is copied out before query goes out of scope and resets the kept statement.
        return query->getColumn(0).getString();
    });
}

Result<Device> read_device(Connection& conn) {
    return attempt([&]() -> Result<Device> {
        SQLite::Statement query(
            conn, "SELECT device_id, device_prefix, sale_seq, name FROM device WHERE id = 1");
        if (!query.executeStep()) return std::unexpected(AppError::db("Query returned no rows"));
        return Device{query.getColumn(0).getString(), query.getColumn(1).getString(),
                      query.getColumn(2).getInt64(), query.getColumn(3).getString()};
    });
}

Result<void> ensure_device(Connection& conn) {
    return attempt([&]() -> Result<void> {
        SQLite::Statement query(conn, "SELECT id FROM device WHERE id = 1");
        // An existing row is left as it is, so the device id stays the same from run to run and a
        // changed host name does not rename the device.
        if (query.executeStep()) return {};
        SQLite::Statement insert(
            conn,
            "INSERT INTO device (id, device_id, device_prefix, sale_seq, name) "
            "VALUES (1, ?1, 'A', 0, ?2)");
        insert.bind(1, new_id());
        insert.bind(2, default_device_name());
        insert.exec();
        return {};
    });
}

}  // namespace tillora::db
