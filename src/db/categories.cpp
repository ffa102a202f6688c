/*
 * Reads and writes the rows of categories, where a delete only sets deleted_at and both readers
 * skip such rows. The readers append their own WHERE clause to one shared select and map its
 * columns by position. Each write stamps updated_at and device_id and sets dirty to 1. An upsert
 * writes first and then reads the row back through get_category, so the caller gets the stored
 * values together with the product count. Deleting and reordering can touch several rows, so they
 * run inside a Transaction.
 */
#include "categories.h"

#include "../text.h"
#include "base/ids.h"
#include "base/rows.h"
#include "bounds.h"

namespace tillora::db::categories {
namespace {

constexpr const char* kDefaultColor = "#3160A8";

// The product counts are the kept ones (live_counts.h): counting them here reads every product.
constexpr std::string_view kCategorySelect =
    "SELECT c.id, c.name, c.color, c.sort_order, COALESCE((SELECT k.live FROM live_product_counts "
    "k WHERE k.category_id = c.id), 0), c.created_at, c.updated_at FROM categories c";

// Columns are taken by position, so the select list, these indexes and the field order of Category
// have to change together.
Category read_category_row(SQLite::Statement& row) {
    return {row.getColumn(0).getString(), row.getColumn(1).getString(),
            row.getColumn(2).getString(), row.getColumn(3).getInt64(),
            row.getColumn(4).getInt64(),  row.getColumn(5).getInt64(),
            row.getColumn(6).getInt64()};
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const Category& c) {
    out = {{"id", c.id},
           {"name", c.name},
           {"color", c.color},
           {"sort_order", c.sort_order},
           {"product_count", c.product_count},
           {"created_at", c.created_at},
           {"updated_at", c.updated_at}};
}

// Categories that share a sort_order are listed by name, without regard to ASCII case.
Result<std::vector<Category>> query_categories(Connection& conn) {
    return read_rows(conn,
                     std::string(kCategorySelect) +
                         " WHERE c.deleted_at IS NULL ORDER BY c.sort_order, c.name COLLATE NOCASE",
                     {}, read_category_row);
}

Result<Category> get_category(Connection& conn, const std::string& id) {
    return attempt([&]() -> Result<Category> {
        SQLite::Statement query(
            conn, std::string(kCategorySelect) + " WHERE c.id = ?1 AND c.deleted_at IS NULL");
        query.bind(1, id);
        if (!query.executeStep()) return std::unexpected(AppError::not_found());
        return read_category_row(query);
    });
}

Result<Category> upsert_category(Connection& conn, const std::string& device_id,
                                 const CategoryInput& input) {
    const std::string name(trim(input.name));
    if (name.empty()) return std::unexpected(validation_error("name", "Name is required"));
    const std::string trimmed(trim(input.color));
    TRY(bounds::check_lengths({{"name", "Name", name, bounds::kNameChars},
                               {"color", "Color", trimmed, bounds::kCodeChars}}));
    const auto id = TRY(attempt([&]() -> Result<std::string> {
        // Only live categories block a name: with "Drinks" stored, a new "drinks" is refused, but
        // once "Drinks" is deleted the name is free again.
        SQLite::Statement taken(conn,
                                "SELECT id FROM categories WHERE deleted_at IS NULL AND "
                                "name = ?1 COLLATE NOCASE AND id != ?2");
        taken.bind(1, name);
        // The category being edited is left out of the search, so saving it under its own name, or
        // changing only the case, is no clash.
        taken.bind(2, input.id.value_or(""));
        if (taken.executeStep()) {
            return std::unexpected(
                validation_error("name", "A category with this name already exists"));
        }
        // A blank color gives the default on an update too, so it resets the stored color instead
        // of keeping it.
        const std::string color = trimmed.empty() ? kDefaultColor : trimmed;
        const auto now = now_ms();
        if (input.id) {
            SQLite::Statement update(conn,
                                     "UPDATE categories SET name = ?2, color = ?3, updated_at = "
                                     "?4, device_id = ?5, dirty = 1 WHERE id = ?1 AND deleted_at "
                                     "IS NULL");
            update.bind(1, *input.id);
            update.bind(2, name);
            update.bind(3, color);
            update.bind(4, now);
            update.bind(5, device_id);
            // exec returns the number of changed rows. Zero means the id is unknown or deleted,
            // and no row is created under an id the caller supplied.
            if (update.exec() == 0) return std::unexpected(AppError::not_found());
            return *input.id;
        }
        // One past the highest live sort_order, gaps left as they are: 0, 1 and 4 give 5. With no
        // live category the -1 makes the first one 0.
        const auto order = conn.execAndGet(
                                   "SELECT COALESCE(MAX(sort_order), -1) + 1 FROM categories "
                                   "WHERE deleted_at IS NULL")
                               .getInt64();
        const auto created = new_id();
        SQLite::Statement insert(conn,
                                 "INSERT INTO categories (id, name, color, sort_order, created_at, "
                                 "updated_at, device_id, dirty) VALUES (?1, ?2, ?3, ?4, ?5, ?5, "
                                 "?6, 1)");
        insert.bind(1, created);
        insert.bind(2, name);
        insert.bind(3, color);
        insert.bind(4, order);
        // ?5 fills both created_at and updated_at, so a new row starts with equal times.
        insert.bind(5, now);
        insert.bind(6, device_id);
        insert.exec();
        return created;
    }));
    return get_category(conn, id);
}

Result<void> delete_category(Connection& conn, const std::string& device_id,
                             const std::string& id) {
    // Taken once, so that the category and the products it releases carry the same time.
    const auto now = now_ms();
    return attempt([&]() -> Result<void> {
        Transaction tx(conn);
        // Both statements use ?1 to ?3 in the same roles, so one loop can bind either. The changed
        // rows are not counted, so an id that matches nothing still succeeds.
        for (const char* sql :
             {"UPDATE products SET category_id = NULL, updated_at = ?2, device_id = ?3, dirty = 1 "
              "WHERE category_id = ?1 AND deleted_at IS NULL",
              "UPDATE categories SET deleted_at = ?2, updated_at = ?2, device_id = ?3, dirty = 1 "
              "WHERE id = ?1"}) {
            SQLite::Statement update(conn, sql);
            update.bind(1, id);
            update.bind(2, now);
            update.bind(3, device_id);
            update.exec();
        }
        // If either update throws, this is not reached: the Transaction rolls both back while the
        // exception leaves the lambda, before attempt turns it into an error.
        tx.commit();
        return {};
    });
}

Result<void> reorder_categories(Connection& conn, const std::string& device_id,
                                const std::vector<std::string>& ids) {
    const auto now = now_ms();
    return attempt([&]() -> Result<void> {
        Transaction tx(conn);
        // The index in ids becomes the sort_order. With a, b, c at 0, 1, 2 and the list b, a, c, b
        // gets 0, a gets 1 and c is not marked dirty. Categories left out of the list keep their
        // old number.
        SQLite::Statement update(conn,
                                 "UPDATE categories SET sort_order = ?2, updated_at = ?3, "
                                 "device_id = ?4, dirty = 1 WHERE id = ?1 AND sort_order != ?2");
        for (size_t i = 0; i < ids.size(); ++i) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // this comes before the binds.
            update.reset();
            update.bind(1, ids[i]);
            update.bind(2, static_cast<int64_t>(i));
            update.bind(3, now);
            update.bind(4, device_id);
            update.exec();
        }
        tx.commit();
        return {};
    });
}

}  // namespace tillora::db::categories
