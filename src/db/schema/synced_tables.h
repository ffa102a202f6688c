#pragma once

#include <array>
#include <string_view>

namespace tillora::db {

// The 14 synced tables; walked backwards, children come before their parents.
inline constexpr std::array<std::string_view, 14> kSyncedTables = {"settings",
                                                                   "categories",
                                                                   "products",
                                                                   "stock_movements",
                                                                   "customers",
                                                                   "suppliers",
                                                                   "sales",
                                                                   "sale_items",
                                                                   "payments",
                                                                   "purchases",
                                                                   "purchase_items",
                                                                   "purchase_payments",
                                                                   "monthly_summaries",
                                                                   "monthly_supplier_summaries"};

}  // namespace tillora::db
