// Images kept read-only, as firmware archives keep them: every command that
// only reads works on them for a normal user; a change in place is refused
// before any work, by root too; details speaks the terminal's UTF-8.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/run_kelman.h"
#include "support/test_files.h"

namespace {

using test::Bytes;
using test::KelmanResult;
using test::KelmanSandbox;

class ReadOnlyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(box.Run({"demo", "demo.fls"}).status, 0);
        demo = test::ReadFile(box.File("demo.fls"));
        ASSERT_EQ(test::SetMode(box.File("demo.fls"), 0444), 0);
    }

    // As nobody where the tests run as root; otherwise as the user running them.
    KelmanResult RunAsUser(const std::vector<std::string>& args) {
        return box.Run(args, KelmanSandbox::CanRunAsNobody()
                                 ? std::optional<KelmanSandbox::UserId>(KelmanSandbox::kNobody)
                                 : std::nullopt);
    }

    void ExpectImageUnchanged() {
        EXPECT_EQ(test::ReadFile(box.File("demo.fls")), demo);
        EXPECT_EQ(test::ModeOf(box.File("demo.fls")), 0444u);
    }

    KelmanSandbox box;
    Bytes demo;
};

TEST_F(ReadOnlyTest, ANormalUserInspectsAndExportsAReadOnlyImage) {
    if (!KelmanSandbox::CanRunAsNobody())
        std::fprintf(stderr, "note: not root, so the commands run as this user\n");
    ASSERT_EQ(test::MakeDir(box.File("out"), 0777), 0);
    ASSERT_EQ(test::SetMode(box.File("out"), 0777), 0);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"info", "demo.fls"}, "Model: "},
        {{"list", "--json", "demo.fls"}, "{"},
        {{"details", "demo.fls", "TEXT"}, "Total count of languages: 3\n"},
        {{"verify", "demo.fls"}, "0\tTEXT\tok\n"},
        {{"diff", "demo.fls", "demo.fls"}, "--- demo.fls\n"},
        {{"export-text", "demo.fls", "out/t.txt"}, "TEXT chunk was successfully exported!\n"},
        {{"check-text", "out/t.txt"}, ""},
        {{"export-po", "demo.fls", "out/po"}, ""},
        {{"export-csv", "demo.fls", "out/t.csv"}, ""},
        {{"export-tones", "demo.fls", "out/tones"}, "TONE chunk was successfully exported!\n"},
        {{"export-mcu", "demo.fls", "out/mcu.bin"}, ""},
        {{"export-kel", "demo.fls", "out/kel.bin"}, ""},
        {{"explode", "demo.fls", "out/parts.fls"}, ""},
        {{"update-crcs", "demo.fls", "-o", "out/copy.fls"}, ""},
    };
    for (const auto& [args, begins] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        KelmanResult r = RunAsUser(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(begins, 0), 0u) << r.out;
    }
    EXPECT_EQ(test::ReadFile(box.File("out/copy.fls")), demo);
    ExpectImageUnchanged();
}

TEST_F(ReadOnlyTest, AChangeInPlaceIsRefusedBeforeAnyWorkByEveryUser) {
    const std::string refused = "Failed to open document. demo.fls: is read-only\n";
    ASSERT_EQ(box.Run({"export-text", "demo.fls", "t.txt"}).status, 0);
    ASSERT_EQ(box.Run({"export-tones", "demo.fls", "tones"}).status, 0);
    const std::vector<std::vector<std::string>> changes = {
        {"update-crcs", "demo.fls"},
        {"remove-mcu", "demo.fls", "--update-crcs"},
        {"import-text", "demo.fls", "t.txt"},
        {"add-tones", "demo.fls", "tones.Morning Bell.000"},
    };
    for (const auto& args : changes) {
        SCOPED_TRACE(testing::PrintToString(args));
        // Root may write any file, yet a file without a write bit is read-only
        // to kelman as it is to the desktop program's Open.
        for (bool asUser : {false, true}) {
            KelmanResult r = asUser ? RunAsUser(args) : box.Run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, ""); // no success line before the refusal
            EXPECT_EQ(r.err, refused);
        }
    }
    // A save to OUT is checked before the work as well: in a folder without
    // write bits, which only POSIX has (a Windows folder's read-only
    // attribute does not keep files out).
    if (!test::kWindows) {
        ASSERT_EQ(test::MakeDir(box.File("ro"), 0555), 0);
        KelmanResult folder = RunAsUser({"update-crcs", "demo.fls", "-o", "ro/x.fls"});
        EXPECT_EQ(folder.status, 1);
        EXPECT_EQ(folder.out, "");
        EXPECT_EQ(folder.err, "Failed to save document. ro/x.fls: the folder is not writable\n");
    }
    ExpectImageUnchanged();
}

TEST_F(ReadOnlyTest, DetailsPrintUtf8AndJsonRowsUnderTheirHeadings) {
    KelmanResult text = box.Run({"details", "demo.fls", "plmn"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\tR\xC3\xA9seau Azur (01)\t208-01\r\n"), std::string::npos);
    EXPECT_EQ(box.Run({"details", "demo.fls", "PlMn"}).out, text.out);

    KelmanResult json = box.Run({"details", "--json", "demo.fls", "plmn"});
    ASSERT_EQ(json.status, 0);
    nlohmann::json object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["columns"], nlohmann::json({"Country", "Operator", "MCC-MNC"}));
    bool found = false;
    for (const nlohmann::json& row : object["rows"]) {
        EXPECT_EQ(row.size(), 3u);
        if (row["MCC-MNC"] == "208-01") {
            EXPECT_EQ(row["Operator"], "R\xC3\xA9seau Azur (01)");
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

} // namespace
