// The table of document operations, walked: every record is reachable from
// the faces it says it has, and the enabling rule is one for both.

#include <set>

#include "app/operations.h"
#include "shell_fixture.h"

namespace shell_test {

namespace {

// The commands of a menu and its pop-ups.
void CollectCommands(const std::vector<frame::MenuItemResource>& items, std::set<int>& ids) {
    // Every id goes in, also that of an entry which only opens a pop-up. This does no harm, as the
    // set is only asked whether it has a given command. Recursion ends at an entry without items.
    for (const frame::MenuItemResource& item : items) {
        ids.insert(item.id);
        CollectCommands(item.items, ids);
    }
}

} // namespace

// A command of 0 or an empty name means that the operation lacks that face; at least one must be
// there.
TEST_F(ShellTest, EveryOperationIsReachableFromTheFacesItHas) {
    std::set<int> commands;
    std::set<std::string> names;
    std::set<int> menu;
    CollectCommands(res::MainMenu().items, menu);
    // The loop must bind by reference: the lookups below are compared by address with the record
    // in the table, and a copy would never match.
    for (const DocumentOperation& operation : DocumentOperations()) {
        const int command = operation.desktop.command;
        const std::string name = operation.cli.name;
        SCOPED_TRACE(testing::Message() << command << " " << name);
        EXPECT_TRUE(command != 0 || !name.empty()) << "an operation of no face";
        // insert reports false for a value already in the set. The test before it keeps absent
        // faces out, so many records may share 0 or an empty name.
        EXPECT_TRUE(command == 0 || commands.insert(command).second) << "two records, one command";
        EXPECT_TRUE(name.empty() || names.insert(name).second) << "two records, one name";
        EXPECT_TRUE(operation.call);
        if (command != 0) {
            // The user reaches it from the menu, and it finds its record.
            EXPECT_TRUE(menu.count(command));
            EXPECT_EQ(FindOperation(command), &operation);
        }
        if (!name.empty()) {
            EXPECT_EQ(FindOperation(name), &operation);
            EXPECT_TRUE(operation.success && operation.failure) << "kelman prints both";
        }
        const bool takesPaths = operation.asks != OperationAsks::confirmation &&
                                operation.asks != OperationAsks::nothing &&
                                operation.asks != OperationAsks::textTable;
        // A named operation must have an argument name exactly when it asks for paths. Without a
        // name both sides are false, and the argument name is not dereferenced.
        EXPECT_EQ(!name.empty() && takesPaths, !name.empty() && *operation.cli.argumentName);
    }
    // The marks of an absent face must find nothing, or a record lacking that face would be
    // returned.
    EXPECT_EQ(FindOperation(0), nullptr);
    EXPECT_EQ(FindOperation(""), nullptr);

    // The main window answers every command of the table: enabling and handler.
    Run({Typical()}, [&](CKELDlg& d) {
        fake.Idle(d);
        // Only the answer is checked, not whether the command ends up enabled.
        for (int command : commands) {
            SCOPED_TRACE(command);
            EXPECT_TRUE(d.OnCmdMsg(command, frame::CommandCode::queryHandler, nullptr));
            frame::CommandState state = frame::CommandState::ForTest(command);
            EXPECT_TRUE(d.OnCmdMsg(command, frame::CommandCode::updateUi, &state));
        }
        Exit(d);
    });
}

// What the window greys is what kelman refuses, with the cause.
TEST_F(ShellTest, TheEnablingRuleIsOneForBothFaces) {
    test::ImageBuilder b = test::TypicalImage();
    b.Mcu(0);
    CkelNokiaFlash doc;
    base::MemFile file;
    const test::Bytes image = b.Build();
    file.Write(image.data(), image.size());
    file.SeekToBegin();
    ASSERT_TRUE(doc.LoadImage(file));
    const DocumentOperation& exportMcu = *FindOperation("export-mcu");
    // The check alone and the full run must give the same cause, and the refusal has to come
    // before the output file is created.
    EXPECT_EQ(CheckNeeds(exportMcu.needs, &doc).Cause(), "the image has no MCU part");
    base::Result refused = RunOperation(exportMcu, doc, OperationArgs{{dir.File("m.fls")}});
    EXPECT_EQ(refused.Cause(), "the image has no MCU part");
    EXPECT_FALSE(test::Exists(dir.File("m.fls")));
    EXPECT_EQ(CheckNeeds(OperationNeeds::chunks, nullptr).Cause(), "no image is open");
    // With the chunks gone, the same document is refused for a different need.
    doc.ClearChunks();
    EXPECT_EQ(
        RunOperation(*FindOperation("export-po"), doc, OperationArgs{{dir.File("po")}}).Cause(),
        "the image has no TEXT chunk");
    EXPECT_FALSE(test::Exists(dir.File("po")));
}

} // namespace shell_test

namespace {

// No findings give an empty string, so there is nothing to ask. One finding takes "thing", two
// take "things"; the 60 characters compared are just the first line, without the list.
TEST(FindingsQuestion, CountsTheFindingsInWords) {
    EXPECT_EQ(FindingsQuestion({}), "");
    EXPECT_EQ(FindingsQuestion({"t.txt:2: blank line"}),
              "The files hold 1 thing the import would probably get wrong:\n"
              "t.txt:2: blank line\nImport them all the same?");
    EXPECT_EQ(FindingsQuestion({"a", "b"}).substr(0, 60),
              "The files hold 2 things the import would probably get wrong:");
}

} // namespace
