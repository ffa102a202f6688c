#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/connection.h"

namespace tillora::db {

// This device: the single row of the table device.
struct Device {
    std::string device_id;
    std::string device_prefix;
    int64_t sale_seq = 0;
    std::string name;
};

void to_json(nlohmann::ordered_json& out, const Device& device);

Result<std::string> device_id(Connection& conn);
Result<Device> read_device(Connection& conn);
// Creates the device row with a new id when there is none.
Result<void> ensure_device(Connection& conn);

}  // namespace tillora::db
