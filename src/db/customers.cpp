/*
 * Reads, lists, saves and deletes customers, with the customer readers sharing one select and one
 * row mapper. Single reads go through query_customer, which reports a missing row as an empty
 * optional; get_customer turns that into NotFound. A save trims and checks the input before it
 * touches the database, then updates or inserts depending on whether an id was given, and ends by
 * reading the row back. Lists return one page along with the total number of matches.
 */
#include "customers.h"

#include "../text.h"
#include "base/ids.h"
#include "base/rows.h"
#include "base/text.h"
#include "bounds.h"

namespace tillora::db::customers {
namespace {

// The indexes follow the column order of kCustomerSelect and the field order of Customer. Email,
// phone and address go through opt_text because those fields are optional.
Customer read_customer_row(SQLite::Statement& row) {
    return {row.getColumn(0).getString(), row.getColumn(1).getString(), opt_text(row.getColumn(2)),
            opt_text(row.getColumn(3)),   opt_text(row.getColumn(4)),   row.getColumn(5).getInt64(),
            row.getColumn(6).getInt64(),  row.getColumn(7).getInt64()};
}

}  // namespace

// Clauses appended to this text must use the alias c. The sales are counted anew for every
// customer read, so the count follows a voided or deleted sale without any upkeep.
const std::string_view kCustomerSelect =
    "SELECT c.id, c.name, c.email, c.phone, c.address, (SELECT COUNT(*) FROM sales s WHERE "
    "s.customer_id = c.id AND s.deleted_at IS NULL AND s.status != 'voided'), c.created_at, "
    "c.updated_at FROM customers c";

void to_json(nlohmann::ordered_json& out, const Customer& c) {
    out = {{"id", c.id},
           {"name", c.name},
           {"email", nullable(c.email)},
           {"phone", nullable(c.phone)},
           {"address", nullable(c.address)},
           {"sale_count", c.sale_count},
           {"created_at", c.created_at},
           {"updated_at", c.updated_at}};
}

void to_json(nlohmann::ordered_json& out, const CustomerList& list) {
    out = {{"items", list.items}, {"total", list.total}};
}

// The first "@" splits the text. As the domain, "y.z" passes, while "yz", ".z" and "y." do not.
bool is_customer_email(std::string_view email) {
    const auto at = email.find('@');
    // npos has to be ruled out before at + 1 is used: it would wrap to 0 and take the whole text
    // as the domain.
    if (at == std::string_view::npos || at == 0) return false;
    const auto domain = email.substr(at + 1);
    return domain.find('.') != std::string_view::npos && !domain.starts_with('.') &&
           !email.ends_with('.') && !has_white_space(email);
}

// The sql must yield the columns of kCustomerSelect in their order, since read_customer_row maps
// them by position.
Result<std::optional<Customer>> query_customer(Connection& conn, const std::string& sql,
                                               const std::string& id) {
    return attempt([&]() -> Result<std::optional<Customer>> {
        SQLite::Statement query(conn, sql);
        query.bind(1, id);
        // No row is a success here, so that each caller can decide what a missing customer means.
        if (!query.executeStep()) return std::nullopt;
        return read_customer_row(query);
    });
}

Result<Customer> get_customer(Connection& conn, const std::string& id) {
    const auto found = TRY(query_customer(
        conn, std::string(kCustomerSelect) + " WHERE c.id = ?1 AND c.deleted_at IS NULL", id));
    if (!found) return std::unexpected(AppError::not_found());
    return *found;
}

// The count and the page use the same condition and parameters, so total covers every match and
// not just the page returned.
Result<CustomerList> query_customers(Connection& conn, const CustomerFilter& filter) {
    std::string where = "c.deleted_at IS NULL";
    std::vector<Param> params;
    if (const auto search = non_blank(filter.search)) {
        where += " AND (c.name LIKE ?1 OR c.phone LIKE ?1 OR c.email LIKE ?1)";
        // One value serves all three uses of ?1. Without a search neither the placeholder nor the
        // value is added, which keeps the two in step.
        params.emplace_back("%" + *search + "%");
    }
    CustomerList list;
    list.total = TRY(count_rows(conn, "SELECT COUNT(*) FROM customers c WHERE " + where, params));
    // The id breaks ties between equal names. Without it their order could differ between queries,
    // and a customer could show up on two pages or on none.
    list.items = TRY(read_rows(
        conn,
        std::string(kCustomerSelect) + " WHERE " + where + " ORDER BY c.name COLLATE NOCASE, c.id" +
            limit_clause(page_limit(filter.limit, 100, 1000), page_offset(filter.offset)),
        params, read_customer_row));
    return list;
}

Result<Customer> save_customer(Connection& conn, const std::string& device_id,
                               const CustomerInput& input) {
    const std::string name(trim(input.name));
    if (name.empty()) return std::unexpected(validation_error("name", "Name is required"));
    const auto email = non_blank(input.email);
    // A customer may have no email; only one that is present has to pass the form check.
    if (email && !is_customer_email(*email)) {
        return std::unexpected(validation_error("email", "Enter a valid email address"));
    }
    const auto phone = non_blank(input.phone);
    const auto address = non_blank(input.address);
    TRY(bounds::check_lengths({{"name", "Name", name, bounds::kNameChars},
                               {"email", "Email", email.value_or(""), bounds::kEmailChars},
                               {"phone", "Phone", phone.value_or(""), bounds::kCodeChars},
                               {"address", "Address", address.value_or(""), bounds::kTextChars}}));
    const auto now = now_ms();
    const auto id = TRY(attempt([&]() -> Result<std::string> {
        const auto id = input.id.value_or(new_id());
        // The update and the insert number their placeholders alike, so one set of binds serves
        // both. The insert uses ?6 twice, for created_at and updated_at.
        SQLite::Statement write(
            conn, input.id
                      ? "UPDATE customers SET name = ?2, email = ?3, phone = ?4, address = ?5, "
                        "updated_at = ?6, device_id = ?7, dirty = 1 WHERE id = ?1 AND "
                        "deleted_at IS NULL"
                      : "INSERT INTO customers (id, name, email, phone, address, created_at, "
                        "updated_at, device_id, dirty) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, "
                        "?7, 1)");
        write.bind(1, id);
        write.bind(2, name);
        bind_opt(write, 3, email);
        bind_opt(write, 4, phone);
        bind_opt(write, 5, address);
        write.bind(6, now);
        write.bind(7, device_id);
        // An insert that succeeds changes one row, so zero can only come from an update whose id
        // is unknown or deleted.
        if (write.exec() == 0) return std::unexpected(AppError::not_found());
        return id;
    }));
    // Read back so that the answer also carries created_at and the sale count, which the input
    // does not have.
    return get_customer(conn, id);
}

Result<void> delete_customer(Connection& conn, const std::string& device_id,
                             const std::string& id) {
    return soft_delete(conn, "customers", device_id, id);
}

}  // namespace tillora::db::customers
