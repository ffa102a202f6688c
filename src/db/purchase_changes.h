#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "purchases.h"

namespace tillora::db::purchases {

struct PurchaseUpdate {
    std::string id;
    std::optional<std::string> supplier_id;
    std::optional<std::string> reference;
    int64_t purchased_at = 0;
    std::optional<std::string> note;
};

struct ReturnLineInput {
    std::string item_id;
    int64_t qty = 0;
};

struct ReturnInput {
    std::string purchase_id;
    std::vector<ReturnLineInput> lines;
    std::optional<std::string> note;
    std::optional<NewPayment> refund;
};

// Sets the supplier, bill number, date and note; lines and money never change.
Result<PurchaseDetail> update_purchase(Connection& conn, const std::string& device_id,
                                       const PurchaseUpdate& input);
// Undoes a purchase without returns: its product lines leave stock at their landed unit cost.
Result<PurchaseDetail> cancel_purchase(Connection& conn, const std::string& device_id,
                                       const std::string& id);
// Sends units back at their landed value, optionally with money back from the supplier.
Result<PurchaseDetail> return_purchase(Connection& conn, const std::string& device_id,
                                       const ReturnInput& input);

}  // namespace tillora::db::purchases
