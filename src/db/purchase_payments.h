#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "purchases.h"

namespace tillora::db::purchases {

// One of the seven payment method ids, exactly as written; the method field error otherwise.
Result<void> check_payment_method(const std::string& method);
// Writes one payment row (negative: money back from the supplier) and marks its month; checks
// nothing. Runs inside the caller's transaction.
Result<void> insert_purchase_payment(Connection& conn, const std::string& device_id,
                                     const std::string& purchase_id, const std::string& method,
                                     int64_t amount, const std::optional<std::string>& note,
                                     int64_t paid_at, int64_t now);

struct PaymentInput {
    std::string purchase_id;
    std::string method;
    int64_t amount = 0;
    std::optional<std::string> note;
    std::optional<int64_t> paid_at;
};

struct SupplierPaymentInput {
    std::string supplier_id;
    std::string method;
    int64_t amount = 0;
    std::optional<std::string> note;
    std::optional<int64_t> paid_at;
};

// A payment to the supplier, or money back from them, within what is owed either way.
Result<PurchaseDetail> add_purchase_payment(Connection& conn, const std::string& device_id,
                                            const PaymentInput& input);
// Spreads the amount over the supplier's open purchases, oldest first; answers the supplier.
Result<suppliers::Supplier> pay_supplier(Connection& conn, const std::string& device_id,
                                         const SupplierPaymentInput& input);
// Takes a payment back; answers its purchase.
Result<PurchaseDetail> delete_purchase_payment(Connection& conn, const std::string& device_id,
                                               const std::string& id);

}  // namespace tillora::db::purchases
