/*
 * Drives product export and import over HTTP against a running app, the way a page does: a path is
 * first obtained from a dialog endpoint, then passed to the command. It follows one product out to
 * a file and back in with two extra records, then checks that other paths and staff mode are
 * refused. The steps build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures.h"

namespace tillora {
namespace {

using testing::Page;
using testing::RunningApp;

// A file picked in the open dialog: uploaded into the session's inbox; its path there.
std::string upload(RunningApp& app, Page& page, const std::string& name, const std::string& text) {
    // The name goes into the query unescaped, so callers must pass one that needs no escaping.
    auto res = app.client().Post("/shell/dialog/open?name=" + name, page.headers(), text,
                                 "application/octet-stream");
    // A non-fatal check, because a fatal one cannot be used in a function that returns a value.
    EXPECT_TRUE(res && res->status == 200);
    return res ? nlohmann::json::parse(res->body)["path"].get<std::string>() : "";
}

TEST(ProductCsvHttp, ExportAndImportWorkOnDialogFilesOnly) {
    RunningApp app;
    Page page(app);
    const auto [saved, product] = page.call("save_product", {{"input",
                                                              {{"name", "Tea, green"},
                                                               {"price", 250},
                                                               {"track_stock", true},
                                                               {"initial_stock", 7},
                                                               {"tax_mode", "inherit"},
                                                               {"tax_rate", 1250},
                                                               {"is_active", true}}}});
    ASSERT_EQ(saved, 200) << product;

    // Export needs a path reserved by the save dialog; the command is then called with exactly
    // that path.
    const auto [reserved, target] = page.post("/shell/dialog/save", R"({"name":"products.csv"})");
    ASSERT_EQ(reserved, 200) << target;
    const auto out = nlohmann::json::parse(target)["path"].get<std::string>();
    // The command answers with the number of products written.
    EXPECT_EQ(page.call("export_products_csv", {{"path", out}}), std::pair(200, nlohmann::json(1)));
    const auto file = app.client().Get("/shell/file?path=" + out, page.headers());
    ASSERT_TRUE(file && file->status == 200);
    EXPECT_EQ(file->body,
              "code,name,sku,barcode,category,price,cost,track_stock,stock_qty,low_stock_threshold,"
              "tax_mode,tax_rate,is_active\n" +
                  product["code"].get<std::string>() +
                  ",\"Tea, green\",,,,2.50,,1,7,,inherit,12.5,1\n");

    const auto in = upload(app, page, "products.csv",
                           file->body + ",Rice,,,Food,1.20,,1,4,,inherit,0,1\n,Cake,,,,free\n");
    const auto [status, result] =
        page.post("/ipc/import_products_csv", nlohmann::json{{"path", in}}.dump());
    EXPECT_EQ(status, 200);
    // Compared as raw text, so the key order of the answer is checked too.
    EXPECT_EQ(
        result,
        R"({"created":1,"updated":1,"skipped":0,"errors":["Line 4: invalid price \"free\""]})");
    // The upload served its one command.
    EXPECT_FALSE(std::filesystem::exists(in));

    // No other path is taken, the database itself least of all.
    for (const auto& path :
         {(app.data_dir() / "tillora.db").string(), std::string("/etc/passwd")}) {
        for (const char* command : {"import_products_csv", "export_products_csv"}) {
            const auto [refused, message] = page.call(command, {{"path", path}});
            EXPECT_EQ(refused, 400) << command;
            EXPECT_EQ(message, std::string("invalid args `path` for command `") + command +
                                   "`: the file must be chosen with the program's file dialog");
        }
    }
    // Still just the green tea and Rice: neither Cake nor a refused call added anything.
    EXPECT_EQ(page.call("list_products", {{"filter", {{"status", "all"}}}}).second["total"], 2);

    // The Products page is the admin's: staff mode reaches neither command.
    ASSERT_EQ(page.call("set_pin", {{"kind", "admin"}, {"pin", "2222"}}).first, 200);
    ASSERT_EQ(page.call("exit_admin").first, 200);
    for (const char* command : {"import_products_csv", "export_products_csv"}) {
        // This path was accepted for the export above, so here the refusal comes from the access
        // check.
        EXPECT_EQ(page.call(command, {{"path", out}}).second["message"],
                  "This needs admin access. Open admin mode with the admin PIN first.")
            << command;
    }
}

}  // namespace
}  // namespace tillora
