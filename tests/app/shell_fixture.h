#pragma once
// Runs the whole program against the fake ports: the session acts as the
// user while the main window is open.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/kel_app.h"
#include "app/kel_dlg.h"
#include "app/resources.h"
#include "frame/ids.h"
#include "image/flash.h"
#include "support/fake_ports.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace shell_test {

using frame::MessageButtons;
using frame::MessageIcon;
using frame::MessageResult;

inline constexpr char kAppName[] = "Nokia KEL Manager Beta 0.91";

class ShellTest : public ::testing::Test {
protected:
    ShellTest() { fake.expectedCaption = kAppName; }

    // Starts the program with these arguments; session drives the main window.
    void Run(const std::vector<std::string>& args, std::function<void(CKELDlg&)> session) {
        fake.ExpectDialog(res::IDD_KEL_DIALOG, [&](frame::Dialog& d) {
            auto* main = dynamic_cast<CKELDlg*>(&d);
            ASSERT_NE(main, nullptr);
            session(*main);
        });
        CKELApp program(fake);
        app = &program;
        program.Run(args);
        app = nullptr;
    }

    std::string WriteImage(const std::string& name, const test::Bytes& bytes) {
        std::string path = dir.File(name);
        test::WriteFile(path, bytes);
        return path;
    }
    std::string Typical(const std::string& name = "p.fls") {
        return WriteImage(name, test::TypicalImage().Build());
    }

    CkelNokiaFlash* Doc() { return app->GetDocument(); }
    std::string Caption(const CKELDlg& d) { return d.GetWindowText(); }

    // Closes the window with Exit; a modified image is expected to ask, and is not saved.
    void ExitDiscarding(CKELDlg& d, const std::string& name) {
        fake.ExpectMessage("Save changes to " + name + "?", MessageIcon::warning,
                           MessageButtons::yesNoCancel, MessageResult::no);
        fake.Click(d, frame::kIdAppExit);
        EXPECT_TRUE(d.IsEnded());
    }
    void Exit(CKELDlg& d) {
        fake.Click(d, frame::kIdAppExit);
        EXPECT_TRUE(d.IsEnded());
    }

    test::TempDir dir;
    test::FakePorts fake;
    CKELApp* app = nullptr;
};

} // namespace shell_test
