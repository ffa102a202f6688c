/*
 * Checks how Args reads the arguments of a command from JSON and how it words its errors. error_of
 * runs one reader on a fresh Args and hands back the message, and a table takes it through the
 * kinds of argument; further tests cover integer limits, file paths, the order of errors and
 * records. The messages are compared in full, so a change of wording in Args has to be made here
 * too.
 */
#include <gtest/gtest.h>

#include <functional>

#include "commands/args.h"
#include "fixtures.h"

namespace tillora::commands {
namespace {

using nlohmann::json;

// Reads key "v" of `args` as one kind; answers the argument error, or "" when it was read.
using Read = std::function<void(Args&)>;

std::string error_of(const json& args, const Read& read) {
    // The command name and the key "v" are built into the expected messages, and the one folder
    // allowed here is what makes the good path of the file path row acceptable.
    Args in(args, "cmd", {"/data/inbox"});
    read(in);
    return in.ok() ? "" : in.error();
}

// An absent key has a wording of its own; a null is reported as a value of the wrong type, through
// invalid.
constexpr const char* kMissing =
    "invalid args `v` for command `cmd`: command cmd missing required key v";

std::string invalid(const std::string& reason) {
    return "invalid args `v` for command `cmd`: " + reason;
}

// Each row is read four times: with a good value, without the key, with null and with a wrong
// value. The optional kinds must accept both the absent key and null.
TEST(Args, EveryKindAgainstAbsentNullAndWrongValues) {
    const struct {
        const char* kind;
        // The type named in the message for null, compared for the required kinds.
        const char* expected;
        Read read;
        json good;
        bool optional;
        json wrong;
        std::string wrong_reason;
    } kinds[] = {
        {"text", "a string", [](Args& a) { a.text("v"); }, "x", false, 5,
         "invalid type: integer `5`, expected a string"},
        {"text or null", "a string", [](Args& a) { a.opt_text("v"); }, "x", true, true,
         "invalid type: boolean `true`, expected a string"},
        {"boolean", "a boolean", [](Args& a) { a.boolean("v"); }, false, false, "yes",
         "invalid type: string \"yes\", expected a boolean"},
        {"boolean or null", "a boolean", [](Args& a) { a.opt_boolean("v"); }, true, true, 1,
         "invalid type: integer `1`, expected a boolean"},
        {"integer", "i64", [](Args& a) { a.integer("v"); }, -5, false, 1.5,
         "invalid type: floating point `1.5`, expected i64"},
        {"integer or null", "i64", [](Args& a) { a.opt_integer("v"); }, 7, true, "7",
         "invalid type: string \"7\", expected i64"},
        {"number", "f32", [](Args& a) { a.number("v"); }, 1.5, false, "1",
         "invalid type: string \"1\", expected f32"},
        {"list of text", "a sequence", [](Args& a) { a.text_list("v"); }, json::array({"a"}), false,
         json::array({"a", 1}), "invalid type: integer `1`, expected a string"},
        {"settings values", "a map", [](Args& a) { a.object("v"); }, json::object(), false,
         json::array(), "invalid type: sequence, expected a map"},
        {"pin kind", "a string",
         [](Args& a) {
             // The message lists the variants in the order given here.
             a.variant("v", {"staff", "admin"});
         },
         "admin", false, "owner", "unknown variant `owner`, expected `staff` or `admin`"},
        {"file path", "a string", [](Args& a) { a.path("v"); }, "/data/inbox/ab/f.csv", false,
         "/etc/passwd", "the file must be chosen with the program's file dialog"},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        EXPECT_EQ(error_of({{"v", k.good}}, k.read), "");
        EXPECT_EQ(error_of(json::object(), k.read), k.optional ? "" : kMissing);
        EXPECT_EQ(
            error_of({{"v", nullptr}}, k.read),
            k.optional ? "" : invalid(std::string("invalid type: null, expected ") + k.expected));
        EXPECT_EQ(error_of({{"v", k.wrong}}, k.read), invalid(k.wrong_reason));
    }
}

TEST(Args, IntegersOutsideTheSignedRange) {
    const Read read = [](Args& a) { a.integer("v"); };
    // The largest signed 64-bit integer is still read.
    EXPECT_EQ(error_of({{"v", 9223372036854775807LL}}, read), "");
    // One above the limit is still an integer to the JSON parser, so the message speaks of an
    // invalid value and not of an invalid type.
    EXPECT_EQ(error_of(json::parse(R"({"v": 9223372036854775808})"), read),
              invalid("invalid value: integer `9223372036854775808`, expected i64"));
    // 1e3 is a whole number, but the parser makes it a floating point value, and that is refused
    // by its type.
    EXPECT_EQ(error_of(json::parse(R"({"v": 1e3})"), read),
              invalid("invalid type: floating point `1000.0`, expected i64"));
}

TEST(Args, PathsThatLeaveTheDialogFoldersAreRefused) {
    namespace fs = std::filesystem;
    testing::TempDir data;
    const auto inbox = data.path / "inbox", outbox = data.path / "outbox";
    fs::create_directories(inbox / "a");
    fs::create_directories(outbox / "b");
    // Leads from inside the inbox back to the data directory, so a path through it looks allowed
    // by its text alone.
    fs::create_symlink(data.path, inbox / "up");
    // Here the last part of the path is itself the link, and its target lies outside.
    fs::create_symlink("/etc/passwd", outbox / "b" / "f");
    const std::vector<fs::path> dirs = {inbox, outbox};
    // Besides the links, these are the folder itself, a step up with "..", a relative path, a
    // folder whose name merely begins like an allowed one, a NUL byte and a tab. The path through
    // up/outbox is refused although it ends in an allowed folder.
    for (const std::string& bad : {
             inbox.string(),
             (inbox / ".." / "tillora.db").string(),
             std::string("relative/inbox/x"),
             data.path.string() + "/inboxx/y",
             "/etc/passwd" + std::string(1, '\0') + (outbox / "b/x").string(),
             (inbox / "a/x\ty").string(),
             (inbox / "up/tillora.db").string(),
             (inbox / "up/outbox/b/g").string(),
             (outbox / "b/f").string(),
         }) {
        Args in({{"path", bad}}, "backup_restore", dirs);
        in.path("path");
        EXPECT_FALSE(in.ok()) << bad;
        // A refused path must not be recorded either.
        EXPECT_TRUE(in.paths().empty());
    }
    // A ".." is accepted when the path it leads to is still inside the folder; the shortened form
    // is what is returned and recorded.
    Args in({{"path", (outbox / "x/../b/g").string()}}, "backup_export", dirs);
    EXPECT_EQ(in.path("path"), outbox / "b/g");
    EXPECT_EQ(in.paths(), std::vector{outbox / "b/g"});
}

// Reads may go on after a failure, so a command can read its arguments in a row and check once;
// the first message stays.
TEST(Args, OnlyTheFirstBadArgumentIsReported) {
    Args in(json::object(), "supplier_months");
    in.text("supplierId");
    in.integer("from");
    in.integer("to");
    EXPECT_EQ(
        in.error(),
        "invalid args `supplierId` for command `supplier_months`: command supplier_months missing "
        "required key supplierId");

    // The first argument is good here, so the error is that of the second, and the absent third
    // does not replace it.
    Args typed({{"supplierId", "s"}, {"from", "x"}}, "supplier_months");
    typed.text("supplierId");
    typed.integer("from");
    typed.integer("to");
    EXPECT_EQ(typed.error(),
              "invalid args `from` for command `supplier_months`: invalid type: string \"x\", "
              "expected i64");
}

struct Pair {
    std::string name;
    int64_t qty = 0;
};

TEST(Args, RecordsReportTheirFieldUnderTheArgument) {
    // The fields of a record are read with the same calls as the arguments of a command.
    const std::function<Pair(Args&)> read = [](Args& f) {
        return Pair{f.text("name"), f.integer("qty")};
    };
    // The key "extra" is not read by anyone and must not be an error.
    Args good({{"input", {{"name", "a"}, {"qty", 2}, {"extra", true}}}}, "save");
    const auto pair = good.record<Pair>("input", read);
    EXPECT_TRUE(good.ok());
    EXPECT_EQ(pair.qty, 2);

    Args missing({{"input", {{"qty", 2}}}}, "save");
    missing.record<Pair>("input", read);
    EXPECT_EQ(missing.error(), "invalid args `input` for command `save`: missing field `name`");

    Args wrong({{"input", "x"}}, "save");
    wrong.record<Pair>("input", read);
    EXPECT_EQ(
        wrong.error(),
        "invalid args `input` for command `save`: invalid type: string \"x\", expected a map");
}

}  // namespace
}  // namespace tillora::commands
