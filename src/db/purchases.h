#pragma once

namespace tillora::db::purchases {

// The paid amount of one purchase (alias pu): the sum of its live payments, money back from the
// supplier (negative payments) included. Dues everywhere are worked out with this same text.
inline constexpr const char* PURCHASE_PAID_EXPR =
    "(SELECT COALESCE(SUM(pp.amount), 0) FROM purchase_payments pp\n"
    "    WHERE pp.purchase_id = pu.id AND pp.deleted_at IS NULL)";

}  // namespace tillora::db::purchases
